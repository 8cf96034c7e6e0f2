// The main window with fake card logic: grid positions, window size, net profit, rebuilds.
#include <gtest/gtest.h>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include <set>

#include <map>

#include "core/palette.h"
#include "store/first_run.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "ui/config_panel.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/trader_card.h"
#include "ui/widget_test_util.h"

namespace korvel::ui {
namespace {

using test::find_top_level;
using test::wait_until;

constexpr CardSize CARD{425, 615};
constexpr ScreenSize SCREEN{1920, 1080};

class FakeCard final : public CardHandle {
  public:
    FakeCard(store::RecordPtr record, double hedge) : record_(std::move(record)), hedge_(hedge) {}
    store::RecordPtr record() const override { return record_; }
    double hedge_result() const override { return hedge_; }
    std::optional<card::CarriedState> carried() const override {
        card::CarriedState c;
        c.hedge_pnl_cum = hedge_;
        c.trading_days = std::set<std::string>{"2025-03-07"};
        return c;
    }
    void stop() override { stopped = true; }
    void stop_orders() override { orders_stopped = true; }
    int open_positions() const override { return positions; }
    bool stopped = false;
    bool orders_stopped = false;
    int positions = 0;

  private:
    store::RecordPtr record_;
    double hedge_;
};

class FakeFactory final : public CardFactory {
  public:
    std::shared_ptr<CardHandle> attach(TraderCardWidget&, store::RecordPtr record,
                                       const std::optional<card::CarriedState>& carried) override {
        const std::string id = record->id();
        carried_by_id[id] = carried;
        auto card =
            std::make_shared<FakeCard>(record, hedge_by_id.count(id) ? hedge_by_id[id] : 0.0);
        made.push_back(card);
        return card;
    }
    std::map<std::string, double> hedge_by_id;
    std::map<std::string, std::optional<card::CarriedState>> carried_by_id;
    std::vector<std::shared_ptr<FakeCard>> made;
};

// Runs each task on the calling thread: results still come back through the event loop.
class InlineWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override { task(); }
};

// Keeps the tasks until the test runs them, in the order it chooses.
class HeldWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void run(size_t index) {
        auto t = std::move(tasks.at(index));
        tasks.at(index) = [] {};
        t();
    }
    void run_all() {
        for (size_t i = 0; i < tasks.size(); ++i) run(i);
    }
    std::vector<std::function<void()>> tasks;
};

class CountingTrading final : public mt5::TradingApi {
  public:
    mt5::LotResult calcola_lotto(const std::string&, const std::string&, double, double, double,
                                 bool) override {
        return {};
    }
    bool lotto_spec_cached(const std::string&, const std::string&) const override { return false; }
    // Accounts read back flat, except those named in `still_open` (one position) or `silent`.
    std::optional<mt5::AccountSnapshot> get_account_info(const std::string& path) override {
        if (silent.count(path)) return std::nullopt;
        mt5::AccountSnapshot s;
        s.positions = still_open.count(path) ? 1 : 0;
        return s;
    }
    std::set<std::string> still_open, silent;
    int conta_posizioni_live(const std::string&) override { return 0; }
    std::optional<int> get_spread(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::vector<mt5::ClosedTrade> get_closed_trades(const std::string&, double) override {
        return {};
    }
    std::optional<double> get_daily_pnl(const std::string&) override { return std::nullopt; }
    std::optional<double> get_daily_closed_pnl(const std::string&) override { return std::nullopt; }
    mt5::OrderResult invia_ordine(const std::string&, const std::string&, int, double, double, bool,
                                  double, double) override {
        return {};
    }
    // Two positions at the first close of an account, none after.
    int chiudi_posizioni(const std::string& path) override {
        closed.push_back(path);
        return std::count(closed.begin(), closed.end(), path) == 1 ? 2 : 0;
    }
    std::vector<std::string> closed;
};

class MainWindow : public ::testing::Test {
  protected:
    MainWindow() {
        MessageBoxes::clear_history();
        paths_ = make_paths(dir_.path(), dir_.path() / "root");
        ensure_dirs(paths_);
        store::mark_first_run_done(paths_.first_run_file(), clock_);
        config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
    }
    ~MainWindow() override {
        app_.reset();
        QCoreApplication::processEvents();
        MessageBoxes::clear_history();
    }

    // Traders with the given slots and (firm, fase, cost) figures, saved.
    std::vector<std::string> save_traders(
        const std::vector<std::optional<long long>>& wanted_slots) {
        std::vector<store::RecordPtr> traders;
        std::vector<std::string> ids;
        int n = 0;
        for (const auto& slot : wanted_slots) {
            Json t = store::make_default_trader();
            t["prop_firm"] = "Firm " + std::to_string(++n);
            t["broker_prop_path"] = "prop" + std::to_string(n);
            t["broker_hedge_path"] = n == 2 ? "" : "hedge" + std::to_string(n);
            if (slot) t["slot"] = *slot;
            auto r = config_->make_record(t);
            ids.push_back(r->id());
            traders.push_back(r);
        }
        config_->save_traders(traders);
        return ids;
    }

    KorvelApp& open(std::shared_ptr<card::Workers> workers = std::make_shared<InlineWorkers>()) {
        AppServices s;
        s.config = config_;
        s.trading = trading_;
        s.workers = std::move(workers);
        s.cards = factory_;
        s.paths = paths_;
        s.clock = &clock_;
        s.client_id = "ABCDEFGHJKLM";
        s.card_size = CARD;
        s.screen = SCREEN;
        s.end_process = [this] { ++ended_; };
        app_ = std::make_unique<KorvelApp>(s);
        app_->show();
        return *app_;
    }

    bool wait_for_cards(size_t n) {
        return wait_until([&] { return app_->cards().size() == n; });
    }

    GridCell cell_of(QWidget* w) const {
        int row = -1, col = -1, rs = 0, cs = 0;
        const int index = app_->card_grid()->indexOf(w);
        if (index >= 0) app_->card_grid()->getItemPosition(index, &row, &col, &rs, &cs);
        return {row, col};
    }

    korvel::test::TempDir dir_;
    korvel::test::FakeClock clock_;
    Paths paths_;
    std::shared_ptr<store::ConfigStore> config_;
    std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>();
    std::shared_ptr<CountingTrading> trading_ = std::make_shared<CountingTrading>();
    std::unique_ptr<KorvelApp> app_;
    int ended_ = 0;  // times the window ended the process
};

// The cards' guards end with the program: closing the window while an account holds positions
// asks first, naming the cards, and Enter keeps the program running; "Sì" ends it. With nothing
// open it ends at once.
TEST_F(MainWindow, ClosingWithPositionsOpenAsksFirst) {
    save_traders({0, 1});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(2));
    w.close();
    EXPECT_EQ(ended_, 1);
    EXPECT_TRUE(MessageBoxes::history().empty() ||
                MessageBoxes::history().back().title != QStringLiteral("Chiudi Korvel"));

    w.show();
    const std::string id = w.cards()[1].record->id();
    for (const auto& card : factory_->made)
        if (card->record()->id() == id) card->positions = 2;
    const QString name = card_header(*w.cards()[1].record).title;
    w.close();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(wait_until([&] {
        box = find_top_level<QMessageBox>(QStringLiteral("messageBox"));
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Chiudi Korvel"));
    EXPECT_NE(box->text().indexOf(name), -1) << box->text().toStdString();
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("No"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_EQ(ended_, 1);
    EXPECT_TRUE(w.isVisible());

    MessageBoxes::set_next_answer(MessageBoxes::Answer::yes);
    w.close();
    EXPECT_TRUE(wait_until([&] { return ended_ == 2; }));
}

TEST_F(MainWindow, CardsSitAtTheirSlotsWithHolesAndTheAddTileAfterThem) {
    save_traders({0, 1, 5});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(3));
    EXPECT_EQ(cell_of(w.cards()[0].widget), (GridCell{0, 0}));
    EXPECT_EQ(cell_of(w.cards()[1].widget), (GridCell{0, 1}));
    EXPECT_EQ(cell_of(w.cards()[2].widget), (GridCell{1, 2}));
    EXPECT_EQ(cell_of(w.add_tile()), (GridCell{2, 0}));
    EXPECT_EQ(w.add_tile()->size(), QSize(CARD.width, CARD.height));
    for (const auto& c : w.cards()) EXPECT_EQ(c.widget->size(), QSize(CARD.width, CARD.height));
}

TEST_F(MainWindow, WindowIsSizedForTheSlots150MsAfterTheRebuild) {
    save_traders({0, 1, 5});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(3));
    // Seven slots in three columns and three rows; the height stops at 85 % of the screen.
    const QRect wanted(246, 81, 3 * (CARD.width + 24) + 80, 918);
    ASSERT_TRUE(wait_until([&] { return w.geometry() == wanted; }, 2000))
        << w.geometry().x() << "," << w.geometry().width();
}

TEST_F(MainWindow, OneCardGetsTwoColumns) {
    save_traders({0});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(1));
    EXPECT_EQ(cell_of(w.add_tile()), (GridCell{0, 1}));
    ASSERT_TRUE(wait_until([&] { return w.width() == 2 * (CARD.width + 24) + 80; }, 2000))
        << w.width();
}

TEST_F(MainWindow, RecordsWithoutSlotGetTheLowestFreeOnesAndAreSaved) {
    save_traders({std::nullopt, 0, std::nullopt});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(3));
    EXPECT_EQ(w.cards()[0].record->slot(), 1);
    EXPECT_EQ(w.cards()[2].record->slot(), 2);
    const std::string saved = korvel::test::read_text(paths_.config_file());
    EXPECT_NE(saved.find("\"slot\": 2"), std::string::npos);
}

TEST_F(MainWindow, NetProfitIsHedgeResultsLessCosts) {
    const auto ids = save_traders({0, 1});
    {
        auto traders = config_->get_traders();
        traders[0]->set("costo_prop", 500);
        traders[0]->set("fase", "Fase 2");
        traders[0]->set("perdita_hedge_f1", 300);
        traders[1]->set("costo_prop", 100);
        config_->save_traders(traders);
    }
    factory_->hedge_by_id[ids[0]] = 1000.0;
    factory_->hedge_by_id[ids[1]] = -112.5;
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(2));
    w.update_totals();
    // 1000 - 112.5 - (500 + 300) - 100 = -12.5
    ASSERT_TRUE(wait_until([&] { return w.net_label()->text() == QStringLiteral("€-12.50"); }))
        << w.net_label()->text().toStdString();
    EXPECT_EQ(w.net_label()->palette().color(QPalette::WindowText), theme::hex(palette::RED));
}

TEST_F(MainWindow, ZeroNetProfitShowsAPlusInGreen) {
    save_traders({0});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(1));
    w.update_totals();
    ASSERT_TRUE(wait_until([&] { return w.net_label()->text() == QStringLiteral("+€0.00"); }));
    EXPECT_EQ(w.net_label()->palette().color(QPalette::WindowText), theme::hex(palette::GREEN));
}

TEST_F(MainWindow, RebuildCarriesTheCardStateOfTradersThatRemain) {
    const auto ids = save_traders({0, 1});
    factory_->hedge_by_id[ids[0]] = 42.0;
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(2));
    EXPECT_FALSE(factory_->carried_by_id[ids[0]].has_value());
    auto first = factory_->made;
    bool rebuilt = false;
    QObject::connect(&w, &KorvelApp::cardsRebuilt, &w, [&] { rebuilt = true; });
    w.reload_all_cards();
    ASSERT_TRUE(wait_until([&] { return rebuilt; }));
    ASSERT_TRUE(factory_->carried_by_id[ids[0]].has_value());
    EXPECT_EQ(factory_->carried_by_id[ids[0]]->hedge_pnl_cum, 42.0);
    EXPECT_EQ(factory_->carried_by_id[ids[0]]->trading_days, (std::set<std::string>{"2025-03-07"}));
    for (const auto& c : first) EXPECT_TRUE(c->stopped);
}

// Saving one trader replaces that trader's record only: its card is rebuilt (carrying its state),
// the other cards keep running as they are, and the window keeps the size the operator gave it.
TEST_F(MainWindow, SavingOneTraderRebuildsThatCardOnly) {
    const auto ids = save_traders({0, 1, 2});
    factory_->hedge_by_id[ids[1]] = 42.0;
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(3));
    QTest::qWait(250);  // the first fitting of the window
    w.resize(w.width() + 37, w.height() + 23);
    const QSize size = w.size();
    const auto before = w.cards();
    const std::size_t made = factory_->made.size();
    bool rebuilt = false;
    QObject::connect(&w, &KorvelApp::cardsRebuilt, &w, [&] { rebuilt = true; });
    config_->update_traders([&](std::vector<store::RecordPtr>& list) {
        Json edited = store::ConfigStore::fields_locked(*list[1]);
        edited["distanza"] = 350;
        list[1] = config_->make_record(edited);
        return true;
    });
    w.load_cards();
    ASSERT_TRUE(wait_until([&] { return rebuilt; }));
    ASSERT_EQ(w.cards().size(), 3u);
    EXPECT_EQ(factory_->made.size(), made + 1);
    for (const std::size_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w.cards()[i].widget, before[i].widget);
        EXPECT_EQ(w.cards()[i].handle, before[i].handle);
    }
    EXPECT_NE(w.cards()[1].widget, before[1].widget);
    ASSERT_TRUE(factory_->carried_by_id[ids[1]].has_value());
    EXPECT_EQ(factory_->carried_by_id[ids[1]]->hedge_pnl_cum, 42.0);
    for (std::size_t k = 0; k < made; ++k) {
        const bool edited_card = factory_->made[k]->record()->id() == ids[1];
        EXPECT_EQ(factory_->made[k]->stopped, edited_card) << k;
    }
    QTest::qWait(250);
    EXPECT_EQ(w.size(), size);
}

// Changing a symbol or a terminal path of a trader with positions open asks first, on "No", and
// says what becomes of them; "No" saves nothing and keeps the panel, "Sì" saves. Without
// positions, or for another field, the save goes on without a question.
TEST_F(MainWindow, ChangingASymbolWithPositionsOpenAsksFirst) {
    save_traders({0});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(1));
    factory_->made.back()->positions = 2;
    const std::string before = korvel::test::read_text(paths_.config_file());
    const auto edit_symbol = [&](const char* symbol) {
        w.show_edit_panel(w.cards()[0].record);
        ConfigPanel* panel = w.overlay();
        EXPECT_NE(panel, nullptr);
        if (!panel) return;
        auto* entry = panel->findChild<QLineEdit*>(QStringLiteral("e_simbolo_h"));
        EXPECT_NE(entry, nullptr);
        if (!entry) return;
        entry->setText(QString::fromLatin1(symbol));
        panel->findChild<QPushButton*>(QStringLiteral("btn_salva"))->click();
    };

    MessageBoxes::set_next_answer(MessageBoxes::Answer::no);
    edit_symbol("XAUUSD.x");
    QTest::qWait(50);
    ASSERT_FALSE(MessageBoxes::history().empty());
    const auto asked = MessageBoxes::history().back();
    EXPECT_EQ(asked.kind, BoxKind::question);
    EXPECT_EQ(asked.title, QStringLiteral("Modifica con posizioni aperte"));
    EXPECT_TRUE(asked.text.contains(QStringLiteral("2 posizioni aperte")))
        << asked.text.toStdString();
    EXPECT_TRUE(asked.text.contains(QStringLiteral("Stai cambiando: simbolo HEDGE.")));
    EXPECT_EQ(korvel::test::read_text(paths_.config_file()), before);
    EXPECT_NE(w.overlay(), nullptr);  // the panel stays with what was typed

    MessageBoxes::set_next_answer(MessageBoxes::Answer::yes);
    w.overlay()->findChild<QPushButton*>(QStringLiteral("btn_salva"))->click();
    ASSERT_TRUE(wait_until([&] {
        return korvel::test::read_text(paths_.config_file()).find("XAUUSD.x") != std::string::npos;
    }));

    // Flat: no question.
    ASSERT_TRUE(wait_for_cards(1));
    factory_->made.back()->positions = 0;
    const std::size_t questions = MessageBoxes::history().size();
    edit_symbol("XAUUSD");
    ASSERT_TRUE(wait_until([&] {
        return korvel::test::read_text(paths_.config_file()).find("XAUUSD.x") == std::string::npos;
    }));
    EXPECT_EQ(MessageBoxes::history().size(), questions);
}

TEST_F(MainWindow, DeleteAsksThenKeepsTheHole) {
    const auto ids = save_traders({0, 1, 2});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(3));

    MessageBoxes::set_next_answer(MessageBoxes::Answer::no);
    w.del_trader(ids[1]);
    QTest::qWait(50);
    EXPECT_EQ(w.cards().size(), 3u);

    // The question names the card and starts on "No": Enter keeps the card.
    const QString name = card_header(*w.cards()[1].record).title;
    w.del_trader(ids[1]);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(wait_until([&] {
        box = find_top_level<QMessageBox>(QStringLiteral("messageBox"));
        return box && box->isVisible();
    }));
    const QString asked =
        QStringLiteral(
            "Eliminare la scheda %1?\n\nPANIC ALL non chiuderà più i conti di questa "
            "scheda.")
            .arg(name);
    EXPECT_EQ(box->text(), asked);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("No"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_EQ(w.cards().size(), 3u);

    MessageBoxes::set_next_answer(MessageBoxes::Answer::yes);
    w.del_trader(ids[1]);
    ASSERT_TRUE(wait_for_cards(2));
    const auto& last = MessageBoxes::history().back();
    EXPECT_EQ(last.title, QStringLiteral("Elimina"));
    EXPECT_EQ(last.text, asked);
    EXPECT_EQ(cell_of(w.cards()[1].widget), (GridCell{0, 2}));
    EXPECT_EQ(cell_of(w.add_tile()), (GridCell{1, 0}));
    EXPECT_EQ(korvel::test::read_text(paths_.config_file()).find(ids[1]), std::string::npos);
}

// A card with positions open: the question names them and says nothing watches them afterwards;
// "No" (the default) keeps the card and its file.
TEST_F(MainWindow, DeletingACardWithPositionsOpenSaysWhatIsLeftUnwatched) {
    const auto ids = save_traders({0, 1});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(2));
    for (const auto& card : factory_->made)
        if (card->record()->id() == ids[1]) card->positions = 3;
    const std::string before = korvel::test::read_text(paths_.config_file());
    MessageBoxes::set_next_answer(MessageBoxes::Answer::no);
    w.del_trader(ids[1]);
    QTest::qWait(50);
    ASSERT_FALSE(MessageBoxes::history().empty());
    const auto asked = MessageBoxes::history().back();
    EXPECT_EQ(asked.title, QStringLiteral("Elimina"));
    EXPECT_TRUE(
        asked.text.contains(QStringLiteral("La scheda ha 3 posizioni aperte sui suoi conti")))
        << asked.text.toStdString();
    EXPECT_TRUE(asked.text.contains(QStringLiteral("nessun watchdog")));
    EXPECT_TRUE(asked.text.contains(QStringLiteral("PANIC ALL non chiuderà più")));
    EXPECT_EQ(w.cards().size(), 2u);
    EXPECT_EQ(korvel::test::read_text(paths_.config_file()), before);
}

TEST_F(MainWindow, OverlappingReloadsDrawOnlyTheNewestList) {
    save_traders({0, 1});
    auto workers = std::make_shared<HeldWorkers>();
    KorvelApp& w = open(workers);
    workers->run_all();
    ASSERT_TRUE(wait_for_cards(2));
    const size_t made_before = factory_->made.size();
    int rebuilds = 0;
    QObject::connect(&w, &KorvelApp::cardsRebuilt, &w, [&] { ++rebuilds; });

    const size_t first = workers->tasks.size();
    w.load_cards();
    w.load_cards();
    workers->run(first);  // the older request reads two traders
    save_traders({0, 1, 2});
    workers->run(first + 1);  // the newer one reads three
    ASSERT_TRUE(wait_for_cards(3));
    QTest::qWait(50);
    EXPECT_EQ(rebuilds, 1);
    // No card was started for the list that was already out of date.
    EXPECT_EQ(factory_->made.size(), made_before + 3);
}

TEST_F(MainWindow, FolderThatCannotBeOpenedShowsTheErrorBox) {
    // A plain file where the folder's parent should be: the folder cannot be created.
    const fs::path blocker = dir_.path() / "blocker";
    korvel::test::write_text(blocker, "x");
    struct Case {
        const char* name;
        void (KorvelApp::*open_folder)();
        fs::path Paths::*folder;
        const char* prefix;
    };
    const Case cases[] = {
        {"log", &KorvelApp::open_logs_folder, &Paths::log_dir,
         "Impossibile aprire la cartella log:\n"},
        {"data", &KorvelApp::open_data_folder, &Paths::data_dir,
         "Impossibile aprire la cartella dati:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxes::clear_history();
        const Paths kept = paths_;
        paths_.*c.folder = blocker / "sub";
        KorvelApp& w = open();
        paths_ = kept;
        MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
        (w.*c.open_folder)();
        ASSERT_TRUE(wait_until([&] { return !MessageBoxes::history().empty(); }));
        const BoxRecord& box = MessageBoxes::history().back();
        EXPECT_EQ(box.kind, BoxKind::error);
        EXPECT_EQ(box.title, QStringLiteral("Errore"));
        EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(c.prefix))) << box.text.toStdString();
        EXPECT_GT(box.text.size(), QString::fromUtf8(c.prefix).size()) << "the error text follows";
        app_.reset();
        QCoreApplication::processEvents();
    }
}

TEST_F(MainWindow, DeletingTheLastCardShowsANewDefaultOne) {
    const auto ids = save_traders({0});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(1));
    MessageBoxes::set_next_answer(MessageBoxes::Answer::yes);
    w.del_trader(ids[0]);
    ASSERT_TRUE(
        wait_until([&] { return w.cards().size() == 1 && w.cards()[0].record->id() != ids[0]; }));
    EXPECT_EQ(w.cards()[0].record->slot(), 0);
}

TEST_F(MainWindow, PanicAllClosesEveryTraderAndReportsTheCount) {
    save_traders({0, 1, 2});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(3));
    w.panic_all();
    ASSERT_TRUE(wait_until([&] {
        return w.status_label()->text() == QStringLiteral("PANIC: 10 chiuse!");
    })) << w.status_label()->text().toStdString();
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), theme::hex(palette::RED));
    // Prop before hedge; an empty path closes nothing.
    EXPECT_EQ(trading_->closed,
              (std::vector<std::string>{"prop1", "hedge1", "prop2", "prop3", "hedge3"}));
    // Orders in flight were told to stop first.
    for (const auto& c : w.cards())
        EXPECT_TRUE(std::static_pointer_cast<FakeCard>(c.handle)->orders_stopped);
}

TEST_F(MainWindow, PanicAllSaysChiuseOnlyWhenEveryAccountReadsBackFlat) {
    save_traders({0, 1, 2});
    trading_->still_open = {"hedge1"};
    trading_->silent = {"prop3"};
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(3));
    w.panic_all();
    ASSERT_TRUE(wait_until([&] {
        return w.status_label()->text() ==
               QStringLiteral("⚠ PANIC: 10 chiuse, 2 conti ancora aperti o senza risposta!");
    })) << w.status_label()->text().toStdString();
    // The accounts not read back flat were closed again; the others once.
    const auto times = [&](const std::string& p) {
        return std::count(trading_->closed.begin(), trading_->closed.end(), p);
    };
    EXPECT_EQ(times("hedge1"), 5);
    EXPECT_EQ(times("prop3"), 5);
    EXPECT_EQ(times("prop1"), 1);
}

// From the press to the outcome the top bar says PANIC ALL is running (a silent terminal can
// keep it 25 s and more); an account left open keeps the warning until a card reads it flat.
TEST_F(MainWindow, PanicAllSaysItIsRunningUntilTheOutcomeIsKnown) {
    save_traders({0, 1});
    auto workers = std::make_shared<HeldWorkers>();
    KorvelApp& w = open(workers);
    workers->run_all();
    ASSERT_TRUE(wait_for_cards(2));
    trading_->still_open = {"hedge1"};
    w.panic_all();
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("🔥 PANIC ALL in corso…"));
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), theme::hex(palette::RED));
    workers->run_all();
    ASSERT_TRUE(wait_until([&] {
        return w.status_label()->text().endsWith(
            QStringLiteral("1 conto ancora aperto o senza risposta!"));
    })) << w.status_label()->text().toStdString();
    const QString warning = w.status_label()->text();
    w.update_totals();  // no card has read the account flat: the warning stays
    EXPECT_EQ(w.status_label()->text(), warning);
}

TEST_F(MainWindow, TopBarStartsReady) {
    KorvelApp& w = open();
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("SISTEMA PRONTO"));
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), theme::hex(palette::GREEN));
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("lbl_version"))->text(),
              QStringLiteral("v5.0.0"));
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("lbl_client_id"))->text(),
              QStringLiteral("ABCDEFGHJKLM"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvel"));
}

TEST_F(MainWindow, CopyPutsTheIdOnTheClipboardAndTheTextComesBack) {
    KorvelApp& w = open();
    w.copy_button()->click();
    EXPECT_EQ(w.copy_button()->text(), QStringLiteral("✓ COPIATO"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ABCDEFGHJKLM"));
    QTest::qWait(1000);
    EXPECT_EQ(w.copy_button()->text(), QStringLiteral("✓ COPIATO"));
    ASSERT_TRUE(
        wait_until([&] { return w.copy_button()->text() == QStringLiteral("📋 COPIA"); }, 2000));
}

TEST_F(MainWindow, FirstRunGreetsOnceThenOpensTheAddPanel) {
    std::filesystem::remove(paths_.first_run_file());
    save_traders({0});
    int opened = 0;
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    KorvelApp& w = open();
    w.set_overlay_opener([&](const store::RecordPtr& trader, const QString& tab) {
        EXPECT_EQ(trader, nullptr);
        EXPECT_EQ(tab, QStringLiteral("config"));
        ++opened;
    });
    QTest::qWait(400);
    EXPECT_EQ(opened, 0);
    ASSERT_TRUE(wait_until([&] { return opened == 1; }, 2000));
    ASSERT_FALSE(MessageBoxes::history().empty());
    EXPECT_EQ(MessageBoxes::history().back().title, QStringLiteral("Benvenuto in KORVEL"));
    EXPECT_TRUE(MessageBoxes::history().back().text.startsWith(
        QStringLiteral("Benvenuto!\n\nPer iniziare")));
    EXPECT_TRUE(wait_until([&] { return !store::is_first_run(paths_.first_run_file()); }));
}

TEST_F(MainWindow, EditFromACardOpensTheParametersSeam) {
    save_traders({0});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(1));
    store::RecordPtr edited;
    w.set_overlay_opener([&](const store::RecordPtr& trader, const QString&) { edited = trader; });
    w.cards()[0].widget->findChild<QPushButton*>(QStringLiteral("btn_parametri"))->click();
    EXPECT_EQ(edited, w.cards()[0].record);
}

TEST_F(MainWindow, CardAskingForAReloadIsRebuilt) {
    save_traders({0});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(1));
    QPointer<TraderCardWidget> old = w.cards()[0].widget;
    old->view_port()->post([](card::CardView& v) { v.request_reload(); });
    ASSERT_TRUE(wait_until([&] { return old.isNull(); }));
    ASSERT_TRUE(wait_for_cards(1));
}

TEST_F(MainWindow, DeletionWhoseSaveFailsShowsAnErrorAndKeepsTheCard) {
    const auto ids = save_traders({0, 1});
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(2));
    // The file cannot be replaced any more: a folder, not empty, stands at its name.
    std::filesystem::remove(paths_.config_file());
    std::filesystem::create_directories(paths_.config_file() / "keep");
    MessageBoxes::set_next_answer(MessageBoxes::Answer::yes);
    w.del_trader(ids[1]);
    ASSERT_TRUE(wait_until([] {
        return !MessageBoxes::history().empty() &&
               MessageBoxes::history().back().kind == BoxKind::error;
    }));
    const auto& box = MessageBoxes::history().back();
    EXPECT_EQ(box.title, QStringLiteral("Errore"));
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Impossibile eliminare la scheda:\n")));
    QTest::qWait(50);
    EXPECT_EQ(w.cards().size(), 2u);
    const auto traders = config_->get_traders();
    ASSERT_EQ(traders.size(), 2u);  // the list in memory was put back too
    EXPECT_EQ(traders[1]->id(), ids[1]);
}

TEST_F(MainWindow, UnusableSlotsCountAsMissingAndGetTheLowestFreeOnes) {
    const auto ids = save_traders({0, std::nullopt, std::nullopt, std::nullopt});
    for (const auto& [index, value] :
         std::vector<std::pair<int, Json>>{{1, 3000000000LL}, {2, -4}, {3, 1.5}})
        config_->get_traders()[static_cast<std::size_t>(index)]->set("slot", value);
    KorvelApp& w = open();
    ASSERT_TRUE(wait_for_cards(4));
    EXPECT_EQ(cell_of(w.cards()[1].widget), (GridCell{0, 1}));
    EXPECT_EQ(cell_of(w.cards()[2].widget), (GridCell{0, 2}));
    EXPECT_EQ(cell_of(w.cards()[3].widget), (GridCell{1, 0}));
    const Json saved = Json::parse(korvel::test::read_text(paths_.config_file()));
    EXPECT_EQ(saved["traders"][1]["slot"], 1);
    EXPECT_EQ(saved["traders"][2]["slot"], 2);
    EXPECT_EQ(saved["traders"][3]["slot"], 3);
}

}  // namespace
}  // namespace korvel::ui
