// Entry point: the start-up steps, the terms gate and the main window. The program takes no
// arguments; every exit it takes itself uses exit code 0.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTranslator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "app/demo_hook.h"
#include "app/startup.h"
#include "app/terminal_backend.h"
#include "app/terms_gate.h"
#include "card/alerts.h"
#include "card/engine.h"
#include "core/layout.h"
#include "platform/platform.h"
#include "server/curl_http_client.h"
#include "server/heartbeat.h"
#include "ui/engine_cards.h"
#include "ui/main_window.h"
#include "ui/prop_firms_editor.h"
#include "ui/qt_language.h"
#include "ui/theme.h"

namespace {

// Ends the process at once: the log is flushed, no thread is waited for.
[[noreturn]] void end_now() {
    if (auto logger = korvel::installed_logger()) logger->flush();
    std::fflush(nullptr);
    korvel::platform::end_process_now(0);
}

int screen_width() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvel;
    // Sizes are drawn in pixels; the toolkit must not scale them again.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // Under Wine, Qt's GDI font engine crashes reading a font's character map through Wine's GDI
    // (a button's size hint is enough); FreeType draws there instead. A real Windows keeps the
    // native engine.
    if (platform::running_under_wine() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
    QApplication qt(argc, argv);
    const QStringList bundled = ui::theme::add_bundled_fonts(
        QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    ui::theme::install(qt);
    const QTranslator* italian = ui::install_qt_italian(qt, ui::qt_translation_folders());
    const CardSize card_size = card_size_for_screen(screen_width());

    Clock& clock = system_clock();
    app::Process process;
    try {
        process = app::prepare_process(executable_dir(), default_data_root(), clock);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Korvel: cannot prepare the data folder: %s\n", e.what());
        return 0;
    }
    if (italian)
        log("Qt's texts in Italian from " + italian->filePath().toStdString(), LogLevel::info);
    else
        log("Qt's Italian texts (qtbase_it.qm) not found: its own dialogs stay English",
            LogLevel::warning);
    if (!bundled.isEmpty())
        log("fonts from the program's folder: " + bundled.join(QStringLiteral(", ")).toStdString(),
            LogLevel::info);
    std::unique_ptr<platform::SingleInstance> guard;
    if (app::guard_single_instance(process, platform::own_image_name(), guard) ==
        app::StartOutcome::already_running)
        return 0;
    clock.sleep_for(std::chrono::milliseconds(500));

    std::shared_ptr<Settings> settings(std::move(process.settings));
    if (app::run_terms_gate(*settings, [] { platform::allow_sleep(); }) ==
        app::TermsOutcome::refused) {
        process.logger->flush();
        return 0;
    }

    app::TerminalBackend backend;
    const std::string backend_name = settings->terminal_backend();
    try {
        mt5::BridgeOptions bridge;
        bridge.python = settings->python_interpreter();  // empty: looked for
        bridge.log_dir = process.paths.log_dir;
        std::string missing;
        backend = app::make_backend(backend_name, process.paths.data_root,
                                    process.paths.diag_file(), clock, bridge, &missing);
        if (backend.gateway) backend.gateway->set_deviation_points(settings->deviation_points());
        // The terminals stay offline; the operator is told why, and what to install.
        if (!missing.empty() && !app::known_terminal_backend(backend_name))
            QMessageBox::critical(nullptr, QStringLiteral("Errore"),
                                  QString::fromStdString(missing));
        else if (!missing.empty())
            QMessageBox::critical(nullptr, QStringLiteral("Errore"),
                                  QStringLiteral("MetaTrader 5 non disponibile:\n") +
                                      QString::fromStdString(missing) +
                                      QStringLiteral("\n\nSoluzione: ") +
                                      QString::fromUtf8(mt5::WORKER_PROBLEM_HINT));
    } catch (const std::exception& e) {
        log(fmt::format("terminali non disponibili: {}", e.what()), LogLevel::critical);
        QMessageBox::critical(nullptr, QStringLiteral("Errore"),
                              QStringLiteral("Impossibile avviare i terminali:\n") +
                                  QString::fromStdString(e.what()));
        end_now();
    }

    std::shared_ptr<mt5::TradingApi> trading = backend.trading;
    auto config = std::shared_ptr<store::ConfigStore>(std::move(process.config));
    auto state = std::shared_ptr<store::StateFiles>(std::move(process.state));
    auto workers = std::make_shared<card::DetachedWorkers>();
    const std::string client_id = settings->client_id();

    // The execution journal's writer thread: the cards and PANIC ALL only queue their lines.
    auto journal = std::make_shared<card::JournalWriter>(process.paths.journal_dir());

    card::EngineServices engine;
    engine.gateway = trading;
    engine.state = state;
    engine.config = config;
    auto http = std::make_shared<server::CurlHttpClient>();
    engine.http = http;  // sends only while a server URL is set
    engine.workers = workers;
    engine.clock = &clock;
    engine.server_url = [settings] { return settings->server_url(); };
    engine.client_id = [client_id] { return client_id; };
    engine.archive_file = process.paths.archive_file();
    engine.journal = journal;
    engine.accounts = std::make_shared<card::AccountRegistry>();
    // Desktop alerts; the mute switch is kept in the settings file.
    auto alerts = std::make_shared<card::AlertCenter>(
        clock, settings->alerts_muted(),
        [settings](bool muted) { settings->set_alerts_muted(muted); });
    engine.alerts = alerts;
    // The card measures from the floors of the trader's firm as the rules table holds it now.
    engine.firm_rules = [firms = process.prop_firms](const std::string& firm,
                                                     const card::FirmPercentages& record) {
        return config::firm_rules_for(firms->table(), firm, record.daily, record.total,
                                      record.target);
    };

    ui::AppServices services;
    services.config = config;
    services.trading = trading;
    services.journal = journal;
    services.workers = workers;
    services.cards = std::make_shared<ui::EngineCardFactory>(engine);
    services.state = state;
    services.paths = process.paths;
    services.clock = &clock;
    services.client_id = client_id;
    services.card_size = card_size;
    // Lines still queued get a moment to reach the disk; no thread is waited for beyond it.
    services.end_process = [journal] {
        journal->flush(std::chrono::milliseconds(500));
        end_now();
    };
    services.server.link =
        std::make_shared<server::HeartbeatLink>(http, clock, process.paths.archive_file());
    services.server.http = http;
    services.server.server_url = [settings] { return settings->server_url(); };
    services.server.client_password = [settings] { return settings->client_password(); };
    services.server.support_email = [settings] { return settings->support_email(); };
    services.panel.check_password = [settings](const std::string& password) {
        const bool had_password = settings->has_params_password();
        if (!settings->check_params_password(password)) return config::UnlockAnswer::wrong;
        return had_password ? config::UnlockAnswer::right : config::UnlockAnswer::first_set;
    };
    services.panel.has_password = [settings] { return settings->has_params_password(); };
    services.panel.server_url = [settings] { return settings->server_url(); };
    services.prop_firms = process.prop_firms;
    services.terminal_search = app::terminal_search(backend);
    services.alerts = alerts;

    ui::KorvelApp window(services);
    window.show();
    ui::report_prop_firms_problems(&window, *process.prop_firms);
    app::install_demo_hook(window);
    qt.exec();
    journal->flush(std::chrono::milliseconds(500));
    end_now();
}
