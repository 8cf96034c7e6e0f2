// A trader's history window over a small journal in a temporary data root: the chart's three
// series, the economics and execution texts, the empty state, the load on a worker (dropped when
// the window is gone), the CSV export, and the entry in the card title's context menu.
#include <gtest/gtest.h>
#include <QAction>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineF>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include "card/history_csv.h"
#include "store/first_run.h"
#include "store/journal.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "ui/history_chart.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/trader_card.h"
#include "ui/widget_test_util.h"

QT_BEGIN_NAMESPACE
// Failures name the texts instead of their bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}
QT_END_NAMESPACE

namespace korvel::ui {
namespace {

using test::wait_until;

class InlineWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override { task(); }
};

// Keeps the tasks until the test runs them.
class HeldWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void run_all() {
        auto now = std::move(tasks);
        tasks.clear();
        for (auto& t : now) t();
    }
    std::vector<std::function<void()>> tasks;
};

Json trader_fields(const std::string& id) {
    Json t = store::make_default_trader();
    t["id"] = id;
    t["prop_firm"] = "FTMO";
    t["size"] = 100000;
    t["dd_totale_pct"] = 10.0;
    t["target_pct"] = 10.0;
    t["stop_prop"] = 1000;
    t["target_hedge"] = 100;
    t["costo_prop"] = 500;
    t["fase"] = "Fase 1";
    t["broker_prop_path"] = "prop1";
    t["broker_hedge_path"] = "hedge1";
    return t;
}

store::JournalEntry day_row(const std::string& trader, const std::string& day, double prop,
                            std::optional<double> cum) {
    store::JournalEntry e;
    e.ts_ms = 1772452800000;
    e.local = day + "T23:00:00";
    e.trader = trader;
    e.action = "day";
    e.day = day;
    e.prop_balance = prop;
    e.hedge_balance = 5000.0;
    e.hedge_cum = cum;
    return e;
}

store::JournalEntry leg(const std::string& trader, const std::string& which,
                        const std::string& result, std::optional<double> slip,
                        std::optional<double> money, int refusals = 0,
                        std::optional<std::int64_t> delay = std::nullopt) {
    store::JournalEntry e;
    e.ts_ms = 1772452800000;
    e.local = "2026-03-03T10:00:00";
    e.trader = trader;
    e.action = "order";
    e.leg = which;
    e.ref = "KV1";
    e.symbol = "XAUUSD";
    e.side = which == "prop" ? "buy" : "sell";
    e.result = result;
    e.slip_points = slip;
    e.slip_money = money;
    e.refusals = refusals;
    e.delay_ms = delay;
    return e;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

QString text_of(QWidget* root, const QString& name) {
    auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

class HistoryWindowTest : public ::testing::Test {
  protected:
    HistoryWindowTest() {
        MessageBoxes::clear_history();
        paths_ = make_paths(dir_.path(), dir_.path() / "root");
        ensure_dirs(paths_);
        store::mark_first_run_done(paths_.first_run_file(), clock_);
        config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
        state_ = std::make_shared<store::StateFiles>(paths_, clock_);
    }
    ~HistoryWindowTest() override {
        delete window_.data();
        app_.reset();
        QCoreApplication::processEvents();
        MessageBoxes::clear_history();
    }

    // Three days (the last without its hedge result), four order legs and a close of the
    // trader, and a line of another trader.
    void write_journal(const std::string& trader) {
        std::vector<store::JournalEntry> entries = {
            day_row(trader, "2026-03-02", 100000.0, 0.0),
            leg(trader, "prop", "filled", 0.5, 1.25),
            leg(trader, "hedge", "filled", 1.0, 0.5, 0, 200),
            day_row(trader, "2026-03-03", 99500.0, 50.0),
            leg(trader, "prop", "filled", 1.5, 3.75),
            leg(trader, "hedge", "unknown", std::nullopt, std::nullopt, 1),
            day_row(trader, "2026-03-04", 99000.0, std::nullopt),
            day_row("t_other", "2026-03-04", 1.0, 1.0),
        };
        store::JournalEntry close;
        close.ts_ms = 1772452800000;
        close.local = "2026-03-04T12:00:00";
        close.trader = trader;
        close.action = "panic";
        close.leg = "prop";
        close.result = "closed";
        entries.push_back(close);
        std::vector<std::string> lines;
        for (const auto& e : entries) lines.push_back(store::journal_line(e));
        ASSERT_TRUE(store::append_journal_lines(paths_.journal_dir() / journal_file_name("2026-03"),
                                                lines));
    }

    store::RecordPtr record(const std::string& id = "t_hist01") {
        return config_->make_record(trader_fields(id));
    }

    HistoryWindow* open_window(store::RecordPtr rec, std::shared_ptr<card::Workers> workers,
                               card::LiveFigures live = {}) {
        auto state = state_;
        const auto journal_dir = paths_.journal_dir();
        window_ = new HistoryWindow(
            QStringLiteral("FTMO  $100K"),
            [rec, state, journal_dir, live] {
                ++loads_;
                return card::load_trader_history(journal_dir, *rec, *state, live);
            },
            std::move(workers));
        window_->set_export_folder(qpath(dir_.path()));
        window_->show();
        return window_;
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    Paths paths_;
    std::shared_ptr<store::ConfigStore> config_;
    std::shared_ptr<store::StateFiles> state_;
    QPointer<HistoryWindow> window_;
    std::unique_ptr<KorvelApp> app_;
    static inline std::atomic<int> loads_{0};
};

TEST_F(HistoryWindowTest, ShowsTheChartTheEconomicsAndTheExecution) {
    write_journal("t_hist01");
    HistoryWindow* w = open_window(record(), std::make_shared<InlineWorkers>());
    ASSERT_TRUE(wait_until([&] { return w->history() != nullptr; }));

    HistoryChart* chart = w->chart();
    ASSERT_NE(chart, nullptr);
    const card::ChartModel& m = chart->model();
    std::map<QString, int> counts;
    for (const card::ChartLine* line : {&m.prop, &m.hedge})
        counts[QString::fromStdString(line->name)] = static_cast<int>(line->points.size());
    // The third day has no hedge result: no point for it. Dollars and euros are drawn apart,
    // never added into one line.
    EXPECT_EQ(counts, (std::map<QString, int>{{QStringLiteral("Saldo prop ($)"), 3},
                                              {QStringLiteral("Risultato hedge (€)"), 2}}));

    // Every known day is painted where the chart puts it, in its line's colour (where no line
    // drawn later covers it), inside the axes.
    const QImage image = chart->grab().toImage();
    const card::ChartLine* order[] = {&m.prop, &m.hedge};
    int checked = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        for (const auto& point : order[i]->points) {
            const QPointF at = chart->position(*order[i], point);
            EXPECT_TRUE(chart->plot_area().contains(at));
            bool covered = false;
            for (std::size_t j = i + 1; j < 2; ++j)
                for (const auto& later : order[j]->points)
                    covered = covered || QLineF(at, chart->position(*order[j], later)).length() < 8;
            if (covered) continue;
            SCOPED_TRACE(order[i]->name + " " + card::day_label(point.day));
            EXPECT_EQ(image.pixelColor(at.toPoint()).rgb(), chart->colour_of(*order[i]).rgb());
            ++checked;
        }
    }
    EXPECT_GE(checked, 4);

    const std::vector<QString> economics = {
        QStringLiteral("€500.00"),     // cost
        QStringLiteral("+€0.00"),      // hedge result (stored: none yet)
        QStringLiteral("€-500.00"),    // net now
        QStringLiteral("$99,000.00"),  // last prop balance journaled
        QStringLiteral("$11,000.00"),  // to the target
        QStringLiteral("$9,000.00"),   // to the total limit
        QStringLiteral("€-1,600.00"),  // net if passed now
        QStringLiteral("+€400.00"),    // net if failed now
    };
    for (std::size_t i = 0; i < economics.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text_of(w, QStringLiteral("econ_%1").arg(i)), economics[i]);
    }
    const std::vector<std::pair<QString, QString>> execution = {
        {QStringLiteral("exec_0_0"), QStringLiteral("1.0 pt · $2.50")},
        {QStringLiteral("exec_0_1"), QStringLiteral("1.5 pt · $3.75")},
        {QStringLiteral("exec_0_2"), QStringLiteral("2 eseguiti")},
        {QStringLiteral("exec_1_0"), QStringLiteral("1.0 pt · €0.50")},
        {QStringLiteral("exec_1_2"), QStringLiteral("1 eseguito")},
        {QStringLiteral("exec_2_0"), QStringLiteral("200 ms")},
        {QStringLiteral("exec_2_1"), QStringLiteral("200 ms")},
        {QStringLiteral("count_0"), QStringLiteral("4")},  // legs sent
        {QStringLiteral("count_1"), QStringLiteral("1")},  // refusals
        {QStringLiteral("count_2"), QStringLiteral("1")},  // unknown outcomes
        {QStringLiteral("count_3"), QStringLiteral("1")},  // closes
    };
    for (const auto& [name, text] : execution) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(text_of(w, name), text);
    }
    EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("lbl_empty")), nullptr);
    EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("lbl_no_orders")), nullptr);
}

TEST_F(HistoryWindowTest, TheCardsLiveFiguresWinOverTheFiles) {
    write_journal("t_hist01");
    card::LiveFigures live;
    live.hedge_result = 250.0;
    live.prop_balance = 99500.0;
    live.prop_equity = 99500.0;
    HistoryWindow* w = open_window(record(), std::make_shared<InlineWorkers>(), live);
    ASSERT_TRUE(wait_until([&] { return w->history() != nullptr; }));
    EXPECT_EQ(text_of(w, QStringLiteral("econ_1")), QStringLiteral("+€250.00"));
    EXPECT_EQ(text_of(w, QStringLiteral("econ_2")), QStringLiteral("€-250.00"));
    EXPECT_EQ(text_of(w, QStringLiteral("econ_3")), QStringLiteral("$99,500.00"));
}

TEST_F(HistoryWindowTest, EscClosesTheWindow) {
    HistoryWindow* w = open_window(record(), std::make_shared<InlineWorkers>());
    ASSERT_TRUE(wait_until([&] { return w->history() != nullptr; }));
    QPointer<HistoryWindow> alive(w);
    w->activateWindow();
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return alive.isNull(); }));
}

TEST_F(HistoryWindowTest, ANewTraderShowsNoDataYetAndNoAxes) {
    HistoryWindow* w = open_window(record(), std::make_shared<InlineWorkers>());
    ASSERT_TRUE(wait_until([&] { return w->history() != nullptr; }));
    EXPECT_EQ(w->chart(), nullptr);
    auto* empty = w->findChild<QLabel*>(QStringLiteral("lbl_empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("Nessun dato ancora"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_NE(w->findChild<QLabel*>(QStringLiteral("lbl_no_orders")), nullptr);
    EXPECT_EQ(text_of(w, QStringLiteral("econ_0")), QStringLiteral("€500.00"));
    EXPECT_EQ(text_of(w, QStringLiteral("econ_3")), QStringLiteral("—"));
    EXPECT_EQ(text_of(w, QStringLiteral("exec_0_0")), QStringLiteral("—"));
}

TEST_F(HistoryWindowTest, LoadsOnAWorkerShowingLoadingUntilTheDataArrives) {
    write_journal("t_hist01");
    auto workers = std::make_shared<HeldWorkers>();
    loads_ = 0;
    HistoryWindow* w = open_window(record(), workers);
    // Nothing is read on the window's thread: the load waits on the worker.
    EXPECT_EQ(loads_.load(), 0);
    ASSERT_EQ(workers->tasks.size(), 1u);
    EXPECT_EQ(text_of(w, QStringLiteral("lbl_loading")), QStringLiteral("Caricamento…"));
    EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("lbl_loading"))->isVisible());
    auto* export_button = w->findChild<QPushButton*>(QStringLiteral("btn_export_csv"));
    EXPECT_FALSE(export_button->isEnabled());
    workers->run_all();
    EXPECT_EQ(loads_.load(), 1);
    ASSERT_TRUE(wait_until([&] { return w->history() != nullptr; }));
    EXPECT_FALSE(w->findChild<QLabel*>(QStringLiteral("lbl_loading"))->isVisible());
    EXPECT_TRUE(export_button->isEnabled());
}

TEST_F(HistoryWindowTest, AWindowClosedWhileLoadingDropsTheResult) {
    write_journal("t_hist01");
    auto workers = std::make_shared<HeldWorkers>();
    HistoryWindow* w = open_window(record(), workers);
    w->close();  // deletes itself
    ASSERT_TRUE(wait_until([&] { return window_.isNull(); }));
    workers->run_all();
    QCoreApplication::processEvents();
    QTest::qWait(20);
    SUCCEED();
}

TEST_F(HistoryWindowTest, ALoaderThatThrowsSaysWhy) {
    window_ = new HistoryWindow(
        QStringLiteral("FTMO"), []() -> card::TraderHistory { throw std::runtime_error("disco"); },
        std::make_shared<InlineWorkers>());
    ASSERT_TRUE(wait_until([&] {
        return text_of(window_, QStringLiteral("lbl_loading")).startsWith(QStringLiteral("❌"));
    }));
    EXPECT_EQ(text_of(window_, QStringLiteral("lbl_loading")),
              QStringLiteral("❌ Storico non leggibile: disco"));
    EXPECT_FALSE(window_->findChild<QPushButton*>(QStringLiteral("btn_export_csv"))->isEnabled());
}

TEST_F(HistoryWindowTest, ExportWritesBothFilesWhereTheOperatorChose) {
    write_journal("t_hist01");
    HistoryWindow* w = open_window(record(), std::make_shared<InlineWorkers>());
    ASSERT_TRUE(wait_until([&] { return w->history() != nullptr; }));
    QString suggested;
    const auto file = dir_.path() / "FTMO_storico.csv";
    w->set_file_chooser([&](QWidget*, const QString& s) {
        suggested = s;
        return qpath(file);
    });
    w->findChild<QPushButton*>(QStringLiteral("btn_export_csv"))->click();
    ASSERT_TRUE(wait_until(
        [&] { return text_of(w, QStringLiteral("lbl_export")).startsWith(QStringLiteral("✅")); }));
    EXPECT_EQ(suggested, qpath(dir_.path() / "FTMO_storico.csv"));
    EXPECT_EQ(text_of(w, QStringLiteral("lbl_export")),
              QStringLiteral("✅ Esportato: FTMO_storico.csv e FTMO_storico_giorni.csv"));
    EXPECT_EQ(read_text(file), card::journal_csv(*w->history()));
    EXPECT_EQ(read_text(dir_.path() / "FTMO_storico_giorni.csv"), card::days_csv(*w->history()));
    EXPECT_NE(read_text(file).find("XAUUSD"), std::string::npos);
}

TEST_F(HistoryWindowTest, ACancelledDialogWritesNothing) {
    HistoryWindow* w = open_window(record(), std::make_shared<InlineWorkers>());
    ASSERT_TRUE(wait_until([&] { return w->history() != nullptr; }));
    w->set_file_chooser([](QWidget*, const QString&) { return QString(); });
    w->export_csv();
    QTest::qWait(20);
    EXPECT_EQ(text_of(w, QStringLiteral("lbl_export")), QString());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "FTMO_storico.csv"));
}

TEST_F(HistoryWindowTest, AnUnwritablePlaceShowsTheErrorAndKeepsWhatWasThere) {
    write_journal("t_hist01");
    HistoryWindow* w = open_window(record(), std::make_shared<InlineWorkers>());
    ASSERT_TRUE(wait_until([&] { return w->history() != nullptr; }));
    // A "folder" that is a file: nothing can be written inside it.
    const auto blocker = dir_.path() / "not_a_folder";
    std::ofstream(blocker) << "keep";
    w->set_file_chooser([&](QWidget*, const QString&) { return qpath(blocker / "out.csv"); });
    w->export_csv();
    ASSERT_TRUE(wait_until(
        [&] { return text_of(w, QStringLiteral("lbl_export")).startsWith(QStringLiteral("❌")); }));
    EXPECT_TRUE(text_of(w, QStringLiteral("lbl_export"))
                    .startsWith(QStringLiteral("❌ Esportazione non riuscita: ")));
    EXPECT_EQ(read_text(blocker), "keep");
    EXPECT_TRUE(w->findChild<QPushButton*>(QStringLiteral("btn_export_csv"))->isEnabled());
}

TEST_F(HistoryWindowTest, TheDaysFileAlreadyThereIsReplacedOnlyWhenTheOperatorSaysSo) {
    write_journal("t_hist01");
    HistoryWindow* w = open_window(record(), std::make_shared<InlineWorkers>());
    ASSERT_TRUE(wait_until([&] { return w->history() != nullptr; }));
    const auto file = dir_.path() / "storico.csv";
    const auto days = dir_.path() / "storico_giorni.csv";
    std::ofstream(days) << "mine";
    w->set_file_chooser([&](QWidget*, const QString&) { return qpath(file); });

    MessageBoxes::set_next_answer(MessageBoxes::Answer::no);
    w->export_csv();
    ASSERT_TRUE(wait_until([&] {
        return text_of(w, QStringLiteral("lbl_export")) == QStringLiteral("Esportazione annullata");
    }));
    ASSERT_EQ(MessageBoxes::history().size(), 1u);
    EXPECT_TRUE(MessageBoxes::history()[0].text.contains(QStringLiteral("storico_giorni.csv")));
    EXPECT_EQ(read_text(days), "mine");
    EXPECT_FALSE(std::filesystem::exists(file));

    MessageBoxes::set_next_answer(MessageBoxes::Answer::yes);
    w->export_csv();
    ASSERT_TRUE(wait_until(
        [&] { return text_of(w, QStringLiteral("lbl_export")).startsWith(QStringLiteral("✅")); }));
    EXPECT_EQ(read_text(days), card::days_csv(*w->history()));
}

// ----- opened from the card ---------------------------------------------------------------------

class LiveCard final : public CardHandle {
  public:
    explicit LiveCard(store::RecordPtr record) : record_(std::move(record)) {}
    store::RecordPtr record() const override { return record_; }
    double hedge_result() const override { return 0.0; }
    std::optional<card::CarriedState> carried() const override { return std::nullopt; }
    void stop() override {}
    card::LiveFigures live_figures() const override {
        card::LiveFigures live;
        live.hedge_result = 777.0;
        return live;
    }

  private:
    store::RecordPtr record_;
};

class LiveFactory final : public CardFactory {
  public:
    std::shared_ptr<CardHandle> attach(TraderCardWidget&, store::RecordPtr record,
                                       const std::optional<card::CarriedState>&) override {
        return std::make_shared<LiveCard>(record);
    }
};

TEST_F(HistoryWindowTest, TheCardTitlesContextMenuOpensTheTradersHistory) {
    write_journal("t_hist01");
    config_->save_traders({record()});
    AppServices s;
    s.config = config_;
    s.workers = std::make_shared<InlineWorkers>();
    s.cards = std::make_shared<LiveFactory>();
    s.state = state_;
    s.paths = paths_;
    s.clock = &clock_;
    s.client_id = "ABCDEFGHJKLM";
    s.screen = ScreenSize{1920, 1080};
    app_ = std::make_unique<KorvelApp>(s);
    app_->show();
    ASSERT_TRUE(wait_until([&] { return app_->cards().size() == 1; }));
    // Nothing of the history is read before it is asked for.
    EXPECT_EQ(app_->history_window("t_hist01"), nullptr);

    TraderCardWidget* card = app_->cards()[0].widget;
    auto* bar = card->findChild<QWidget*>(QStringLiteral("titleBar"));
    ASSERT_NE(bar, nullptr);
    // A right click on the title (the label passes it to its bar).
    auto* title = card->findChild<QLabel*>(QStringLiteral("lbl_title"));
    const QPoint at = title->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, title->mapToGlobal(at));
    QCoreApplication::sendEvent(title, &event);
    QMenu* menu = nullptr;
    ASSERT_TRUE(wait_until([&] {
        menu = card->findChild<QMenu*>(QStringLiteral("titleMenu"));
        return menu && menu->isVisible();
    }));
    auto* entry = menu->findChild<QAction*>(QStringLiteral("act_history"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QStringLiteral("📊 Storico"));
    entry->trigger();
    menu->close();

    HistoryWindow* w = nullptr;
    ASSERT_TRUE(wait_until([&] {
        w = app_->history_window("t_hist01");
        return w && w->history();
    }));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(),
              QStringLiteral("Storico — ") + card_header(*app_->cards()[0].record).title);
    ASSERT_NE(w->chart(), nullptr);
    EXPECT_EQ(w->chart()->model().prop.points.size(), 3u);
    // The card's live hedge result, not the files' (none).
    EXPECT_EQ(text_of(w, QStringLiteral("econ_1")), QStringLiteral("+€777.00"));
    // Asked again: the same window.
    EXPECT_EQ(app_->open_history("t_hist01"), w);
    EXPECT_EQ(app_->open_history("t_nobody"), nullptr);
}

}  // namespace
}  // namespace korvel::ui
