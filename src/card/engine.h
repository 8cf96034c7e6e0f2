#pragma once

// The heart of a trader card without its widget: the monitoring state, the refresh loop, the
// daily results and totals, the guards, the hedged orders and the card's one-shot actions.
// One class, its sources split by concern: engine.cpp (lifetime and carried state),
// engine_cycle.cpp (the cycle and its deadline queries), engine_results.cpp (daily results and
// running totals), engine_display.cpp (the message line and the display step), engine_guards.cpp,
// engine_orders.cpp, engine_actions.cpp (PANIC, reset, archive), engine_notify.cpp and
// engine_watch.cpp (the light watch between cycles).
//
// Lifetime: an engine is shared-owned (std::shared_ptr) by its widget and by every thread it
// starts, so a thread never touches a freed engine. The widget is never held: display updates go
// through a ViewPort that drops them once the widget is gone. One mutex per engine guards the
// monitoring fields; it is never held across a terminal query, a file write, a post or a wait.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card/account_registry.h"
#include "card/alert_sink.h"
#include "card/card_view.h"
#include "card/execution_journal.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_file.h"
#include "mt5/trading_api.h"
#include "rules/firm_rules.h"
#include "store/config_store.h"
#include "store/state_files.h"

namespace korvel::card {

// The trading-day key: the UTC date of (now - 22 h), "%Y-%m-%d".
std::string trading_day_key(std::time_t now_utc);

// Process-wide services a card uses. Shared pointers, so detached threads keep them alive.
struct EngineServices {
    std::shared_ptr<mt5::TradingApi> gateway;
    std::shared_ptr<store::StateFiles> state;
    std::shared_ptr<store::ConfigStore> config;
    std::shared_ptr<HttpClient> http;  // may be null: no notifications
    std::shared_ptr<Workers> workers;
    Clock* clock = nullptr;                   // process-wide, never freed
    std::function<std::string()> server_url;  // base URL; empty switches notifications off
    std::function<std::string()> client_id;
    std::filesystem::path archive_file;
    // Where every order leg, close and day row is recorded; null records nothing.
    std::shared_ptr<ExecutionJournal> journal{};
    std::shared_ptr<AlertSink> alerts{};  // may be null: no desktop alerts
    // Which card is on which account, shared by every card; null: no card is checked.
    std::shared_ptr<AccountRegistry> accounts{};
    // The rules of the trader's firm (its "prop_firm"), the first phase's three percentages being
    // the record's; nothing for a firm the rules table does not know, or "Altro". Null (and
    // nothing): the card measures the record's own percentages as it always has.
    std::function<std::optional<rules::FirmRules>(const std::string& firm,
                                                  const FirmPercentages& record)>
        firm_rules{};
};

// Waits and pauses of the loop; tests shorten the waits.
struct EngineTiming {
    std::chrono::milliseconds account_wait{8000};
    std::chrono::milliseconds spread_wait{4000};
    std::chrono::milliseconds cycle_pause{3000};
    std::chrono::milliseconds confirmation_wait{120000};
    // Between cycles the light watch reads both accounts' position counts this often, so a leg
    // left alone by a stop is closed within a fraction of the pause (engine_watch.cpp). Zero
    // switches it off; it never runs over a backend that attaches one terminal at a time.
    std::chrono::milliseconds light_watch_period{300};
};

// One account to close, named for the card's messages.
struct CloseSide {
    std::string label;  // "PROP" / "HEDGE"
    std::string path;
    bool operator==(const CloseSide&) const = default;
};

// A close that did not read back flat: tried again at the next cycle until it does.
struct CloseRetry {
    std::string what;       // names the close in the card's message ("DD STOP", "PANIC"...)
    std::string done_text;  // shown once every side reads back flat (empty: nothing)
    Tone done_tone = Tone::gold;
    std::vector<CloseSide> sides;
    int closed = 0;  // positions closed so far, for PANIC's count
};

// The legs of an order whose outcome was not plain, watched after it ended: an order the
// terminal executes late must not leave a lone or doubled leg behind. Until it is settled (both
// accounts read whole, no order of its legs left on the book) each cycle asks the terminals;
// afterwards its marks are looked for in the accounts the cycle reads anyway, so a fill later
// than any wait is still caught.
struct LegWatch {
    std::string prop_path, hedge_path;
    mt5::OrderTag prop_tag, hedge_tag;
    double prop_volume = 0.0;  // what the order meant to place
    double hedge_volume = 0.0;
    bool pair_placed = false;  // the order ended with both legs open
    bool settled = false;
};

// Where a rollback left its side: read back flat, read back still open, or not read back at all
// (the account did not answer), which says nothing of what is open there.
enum class RollbackEnd { flat, open, unknown };

// Settled watches kept, the newest; older ones are dropped first.
inline constexpr std::size_t SETTLED_WATCHES_KEPT = 32;

struct OrderAnswer;  // a confirmation dialog's answer (engine_orders.cpp)

// The order side of a trader's card that outlives a rebuild of the cards: the order guard,
// PANIC's abort number, the confirmation an order waits for and the watched legs. The card that
// replaces another shares its desk, so an order still running on the old card keeps its guard
// and its watch reaches the new card's cycles. Its lock is taken alone: never while the card's
// lock is held, and the card's lock is never taken while it is held.
struct OrderDesk {
    std::mutex m;
    bool in_progress = false;
    double started_ts = 0.0;
    bool sending = false;     // past its confirmation: the guard is never stale
    std::uint64_t owner = 0;  // the order holding the guard (0: none)
    std::uint64_t last_token = 0;
    std::uint64_t abort_epoch = 0;  // raised by PANIC: no order started before it sends again
    std::shared_ptr<OrderAnswer> pending_answer;
    std::vector<LegWatch> watches;
    // Counts the orders that took the guard, and each start and end of a close of both accounts
    // by PANIC: reads begun before one of these are not acted on after it (order_since).
    std::uint64_t orders_started = 0;
    int closes_running = 0;  // guard, PANIC and retry closes not yet finished
};

// The fields a rebuild of the cards carries from a card to its successor: the day results, the
// running totals and what they are counted from, the session's trades and the day's warnings.
// Kept together, so carrying them over is one copy; the monitoring state is built on them.
struct CarriedState {
    double prop_pnl_day_accum = 0.0;
    std::optional<std::string> prop_pnl_day_date;
    double hedge_pnl_day_accum = 0.0;
    std::optional<std::string> hedge_pnl_day_date;
    double hedge_pnl_day_cache = 0.0;
    std::optional<double> pnl_day_cache;
    double hedge_pnl_cum = 0.0;
    double hedge_lots_cum = 0.0;
    std::optional<double> prev_prop_bal;
    int prev_prop_pos_c = -1;
    std::optional<double> prev_hedge_bal;
    int prev_hedge_pos_c = -1;
    double prev_hedge_volume = -1.0;
    double session_start_ts = 0.0;
    std::vector<mt5::ClosedTrade> trades_log;
    std::vector<store::TradeRow> trades_history;
    std::set<std::string> trading_days;
    bool dd_warning_shown = false;
    std::string dd_warning_date;
    // The trading day the daily-limit question was asked on: once a day, not again on the card
    // a save rebuilds.
    std::string dd_limit_asked_day;
    bool target_closing = false;
    // A stamp the balance gave ("PASSATA", "BRUCIATA") stays on the card until it is archived,
    // whatever the balance does afterwards (a withdrawal, a payout, a deposit).
    std::string stamp_kept;
    std::optional<double> balance_start_day;
    std::optional<std::string> balance_start_date;
    bool balance_start_is_fallback = false;
    // Duties that must not be forgotten by the card that replaces this one: a close not yet
    // read back flat, the trading day of the last daily stop, and the order desk (shared).
    std::optional<CloseRetry> close_retry;
    std::string dd_stop_day;
    bool dd_just_triggered = false;
    std::shared_ptr<OrderDesk> desk;
};

// The card's monitoring state: the carried fields and the card's own. Guarded by CardEngine's
// mutex.
struct MonitorState : CarriedState {
    bool close_retry_running = false;
    bool dd_closing = false;  // the daily stop's close is running
    // PANIC (the card's or PANIC ALL) is closing both accounts; once it ends, the guards stay
    // still until a cycle with both answers reads them flat (or a position opens again).
    bool panic_closing = false;
    bool panic_just_done = false;
    // PANIC ALL closed this card's accounts: the card says how they read back at the first cycle
    // after the close with both answers (its message must not keep an order's "FUOCO!").
    bool panic_all_report_due = false;
    std::optional<mt5::AccountSnapshot> last_prop;
    std::optional<mt5::AccountSnapshot> last_hedge;
    std::optional<int> spread_prop;
    std::optional<int> spread_hedge;
    // Hedge points per prop point (10 for gold at 3 digits against 2); nothing until both
    // symbols' points were read.
    std::optional<double> hedge_points_per_prop_point;
    double lotto_prop = 0.01;
    double lotto_hedge = 0.01;
    // Both lots were worked out from the symbols' figures (not the minimum put in their place
    // while a terminal could not be asked): no order is sent before.
    bool lots_known = false;
    // Why the lots are not known yet, as the card and a refused order say it ("Simbolo HEDGE
    // sconosciuto: XAUUSD.x"); empty while there is no particular cause.
    std::string lots_cause;
    // Why no order may be sent with the lots in force (a lot the symbol's maximum cut); empty:
    // none.
    std::string lots_refusal;
    // The terminals' names for the legs' symbols where they differ from the record's.
    std::string symbol_prop_used;
    std::string symbol_hedge_used;
    // What the card last said of each account that cannot take orders (empty: it can).
    std::string trade_block_prop;
    std::string trade_block_hedge;
    std::optional<double> val_punto_prop;
    // The rooms the last display measured on the prop account ($): what the firm still allows
    // to be lost today and in total. Unknown until a cycle read the account.
    std::optional<double> day_room;
    std::optional<double> total_room;
    double lotto_ts = 0.0;
    std::string trader_id = "default";
    bool first_cycle_done = false;
    int prev_prop_pos = -1;
    int prev_hedge_pos = -1;
    // The order (the desk's count) whose read-back last set prev_prop_pos / prev_hedge_pos.
    std::uint64_t counts_order = 0;
    int unbalanced_count = 0;
    bool orphan_dialog_open = false;
    int trade_count = 0;
    bool had_positions = false;
    std::optional<std::string> last_scheduled_update;
    int day_ops_positive = 0;
    int day_ops_negative = 0;
    double day_profit_pos = 0.0;
    double day_loss_neg = 0.0;
    std::optional<std::string> recap_sent_date;
    int dd_check_counter = 0;
    double last_dd_check_ts = 0.0;
    bool dd_limit_dialog_open = false;
    bool auto_archiving = false;
    std::string current_stamp;
    bool panic_just_pressed = false;
    // switches of the card
    bool boost_on = false;
    bool auto_ratio_on = true;
    bool prepared = false;  // the state files were read (prepare)
    // A side whose terminal shows another account than the one saved with the trader (or any
    // account, when the saved value cannot be read): the side reads as unknown, so no guard acts
    // on it and no order starts. Nothing while the side shows its own account or does not answer.
    std::optional<AccountRefusal> wrong_prop;
    std::optional<AccountRefusal> wrong_hedge;
    std::string account_msg_shown;  // the refusal last put on the message line
    // The other cards on a side's account (account_registry.h): while there are any, the side
    // reads as unknown, so no guard acts on it, and no order starts.
    std::vector<std::string> shared_prop;
    std::vector<std::string> shared_hedge;
    std::string shared_msg_shown;  // the sharing last put on the message line
    // The program's last close of the hedge account: its journal action ("partner_close",
    // "panic"...) and when it began, so the server hears why a hedge close it is told of
    // happened.
    std::string hedge_close_cause;
    double hedge_close_cause_ts = 0.0;
    // last message, for the heartbeat
    std::string last_status_msg;
    std::string last_status_color;  // the message's tone as the heartbeat names it
    std::string last_status_ts;
    // What the firm's rules follow of the prop account: its deal history (read again when the
    // balance or the positions change, and every few minutes), the balance and equity seen
    // (a sample a minute, for the equity at a firm day's start), the high-water mark kept for
    // the account, and the figures last shown.
    std::optional<mt5::DealHistory> deal_history;
    double deal_history_ts = 0.0;
    double deal_history_balance = 0.0;
    int deal_history_positions = -1;
    std::string deal_history_account;
    std::vector<rules::Sample> samples;
    std::optional<double> high_water_mark;
    std::string high_water_account;  // the account the mark was loaded for
    std::optional<PropFigures> prop_figures;
};

class CardEngine : public std::enable_shared_from_this<CardEngine> {
  public:
    static std::shared_ptr<CardEngine> create(EngineServices services, store::RecordPtr record,
                                              std::shared_ptr<ViewPort> view,
                                              EngineTiming timing = {});
    ~CardEngine();
    CardEngine(const CardEngine&) = delete;
    CardEngine& operator=(const CardEngine&) = delete;

    // ----- refresh loop -----
    // Sets the initial state (reading the state files), then the fields carried over from the
    // card this one replaces (they win over the files), and the first lots from the cache.
    // Called once, before start() or the first run_cycle().
    void prepare(const std::optional<CarriedState>& carried = std::nullopt);
    // True once prepare() has run.
    bool prepared() const;
    // Starts the monitoring thread, which holds a shared reference to the engine.
    void start();
    // The loop goes on while running; stop() ends it after the current cycle. A stopped card no
    // longer holds its accounts: the card that replaces it takes them.
    void stop();
    bool running() const { return running_; }
    // One cycle, steps 1 to 24, on the calling thread (without the closing pause).
    void run_cycle();
    // The loop's pause after a cycle, on the calling thread. Over a backend that serves each
    // terminal on its own connection the light watch runs every light_watch_period meanwhile;
    // otherwise (one gate for every terminal) it is one sleep, as the watch would add switches.
    void pause_between_cycles();
    // One light watch: both accounts' position counts, read within `wait`, then the partner-leg
    // close on them. Answers whether it started a close.
    bool light_watch(std::chrono::milliseconds wait);

    // ----- card state shared with the window and the server link -----
    // The fields a rebuild carries over; nullopt before prepare() has run: the blank start values
    // must not be carried over what the state files hold.
    std::optional<CarriedState> carried() const;
    void apply_carried(const CarriedState& carried);
    MonitorState state() const;         // a copy
    std::string current_stamp() const;  // "PASSATA", "BRUCIATA" or ""
    // An order holds the card's guard (possibly one started on the card this one replaced).
    bool order_in_progress() const;
    // The legs still watched after orders whose outcome was open.
    std::vector<LegWatch> leg_watches() const;
    store::RecordPtr record() const { return record_; }
    const std::string& trader_id() const { return trader_id_; }
    // Forces a lot computation at the next cycle.
    void reset_lotto_ts();
    void set_auto_ratio(bool on);
    void reset_hedge_lots_cum();     // remote reset: 0.0, saved on a worker
    void reset_hedge_pnl_cum_now();  // remote reset without a question: 0.0, saved on a worker

    // The card's message line: shown through the view and recorded for the heartbeat.
    void set_msg(const std::string& text, Tone tone);
    // The title drawn again from the record (after a push changed its firm or size).
    void show_title();

    // ----- switches (UI thread) -----
    void on_boost_change(bool on);

    // ----- hedged orders -----
    void korvel_buy() { start_confirmed_order(OrderSide::buy); }
    void korvel_sell() { start_confirmed_order(OrderSide::sell); }
    void execute_buy_direct() { run_direct_order(OrderSide::buy); }
    void execute_sell_direct() { run_direct_order(OrderSide::sell); }
    RollbackEnd emergency_close_rollback(const std::string& path,
                                         const std::string& side_label = "PROP");

    // ----- one-shot actions -----
    void panic_trader();
    // What PANIC ALL does to an order in flight: it sends nothing more, and a confirmation
    // dialog still open ends as cancelled.
    void stop_orders_in_flight() { abort_order_in_flight(); }
    // PANIC closes both accounts itself, the card's own or PANIC ALL: from begin to end the
    // partner-leg close and the watchdog stand still, and no read begun before the end is acted
    // on after it (a read between PANIC's two closes shows a leg gone that is no lone leg).
    // `cause` names the close to the server: the card's PANIC, or PANIC ALL.
    void begin_close_all(JournalAction cause = JournalAction::panic_all) {
        mark_close_all(true, cause);
    }
    void end_close_all() { mark_close_all(false); }
    void reset_hedge_cum();                     // asks first
    void do_archive(const std::string& esito);  // asks first
    // The card's title, as questions about it name it.
    std::string card_name() const;

    // Builds the archive record for this card's state (exposed for tests).
    Json build_archive_record(const Json& record, const std::string& esito) const;

  private:
    CardEngine(EngineServices services, store::RecordPtr record, std::shared_ptr<ViewPort> view,
               EngineTiming timing);

    // ----- lifetime (engine.cpp) -----
    void loop();
    void post(std::function<void(CardView&)> task, int delay_ms = 0);
    void spawn(std::function<void()> task);
    double now_ts() const;
    void apply_carried_locked(const CarriedState& carried);

    // ----- the cycle (engine_cycle.cpp) -----
    struct Cycle;  // the values of one cycle
    void step_lots(Cycle& c);

    // ----- the accounts each side must show (engine_accounts.cpp) -----
    // Gives the gateway the login saved for each side (prepare), so a terminal on another
    // account is refused before anything is read from it or sent to it.
    void expect_saved_logins(const Json& rec);
    // After the cycle's reads: a side on another account reads as unknown and the card says so;
    // the first login read from a side with none saved is saved with the trader.
    void step_accounts(Cycle& c);
    // Why no order may start because a side shows another account, or empty.
    std::string account_refusal(const Json& rec, const std::string& prop_path,
                                const std::string& hedge_path);
    // Tells the registry each side's terminal path and the account its snapshot shows.
    void report_sides(const Json& rec, const std::optional<mt5::AccountSnapshot>& prop,
                      const std::optional<mt5::AccountSnapshot>& hedge);
    // After step_accounts: reports the sides to the registry, and a side another card is on
    // reads as unknown for the rest of the cycle; the card says so when it starts and ends.
    void step_shared(Cycle& c);
    // Tells the card, once each time it changes, that an account cannot take orders now.
    void step_trade_block(Cycle& c);
    // The other cards on the side's account, asked now; empty without a registry.
    std::vector<std::string> sharing(Side side) const;
    // `sides` without those another card is on: what a guard may close. PANIC closes all.
    std::vector<CloseSide> own_sides(const std::vector<CloseSide>& sides) const;
    // What a close's "done" text adds for the sides of `planned` that own_sides left out
    // (" — HEDGE condiviso, non chiuso"), so the card never calls a side it did not touch closed.
    static std::string left_out_text(const std::vector<CloseSide>& planned,
                                     const std::vector<CloseSide>& kept);
    // Why no order may start because a side is shared, or empty.
    std::string shared_refusal() const;

    // ----- daily results and running totals (engine_results.cpp) -----
    void step_day_change(Cycle& c);
    void step_prop_day(Cycle& c);
    void step_hedge_day(Cycle& c);
    void step_hedge_lots(Cycle& c);
    void step_flat(Cycle& c);
    void step_hourly(Cycle& c);
    void step_trading_days(Cycle& c);
    void step_balance_start(Cycle& c);
    // The day row of the journal when the day's figures changed (engine_journal.cpp).
    void step_journal_day(Cycle& c);
    // trade rows from closed trades of both accounts
    std::vector<store::TradeRow> rebuild_rows(const std::string& prop_path,
                                              const std::string& hedge_path,
                                              std::vector<mt5::ClosedTrade>* hedge_out,
                                              double session_start);
    // Write the running totals as they stand in memory (see engine_results.cpp).
    void persist_hedge_pnl_cum();
    void persist_hedge_lots_cum();

    // ----- display (engine_display.cpp) -----
    void step_stamp_and_display(Cycle& c);
    // The firm's rules for the record's phase, or nothing for the record's own percentages.
    std::optional<rules::PhaseRules> firm_phase_rules(const RecordFields& fields) const;
    // Reads the prop account's deal history when the rules need it and it is due.
    void refresh_deal_history(const Cycle& c, const rules::PhaseRules& rules);

    // ----- guards (engine_guards.cpp) -----
    void step_daily_stop(Cycle& c);
    void step_daily_limit_question(Cycle& c);
    void orphan_check(Cycle& c);
    void step_partner_close(Cycle& c);
    // The partner-leg close on two counts read together (the cycle's or the light watch's).
    // The counts become, in the same hold of the lock as the decision, those the next read is
    // compared with. Answers whether it started a close.
    bool partner_close(int n_prop, int n_hedge, const std::string& prop_path,
                       const std::string& hedge_path, std::uint64_t orders_seen);
    void step_warning_day(Cycle& c);
    void step_near_limit(Cycle& c);
    void step_watchdog(Cycle& c);
    void check_dd(const std::string& prop_path, double limit, double warn, bool show,
                  const std::string& firm);
    void close_accounts(const std::vector<CloseSide>& sides, JournalAction action);
    // Closes each side, reads each back, and answers the sides not seen flat (described for the
    // card: "PROP ancora aperta", "HEDGE non risponde"); `closed` adds the positions closed.
    std::vector<std::string> close_and_verify(const std::vector<CloseSide>& sides,
                                              JournalAction action, int* closed = nullptr);
    // The same reading back, without closing first.
    std::vector<std::string> still_open_sides(const std::vector<CloseSide>& sides);
    // After a close: nothing left open shows `done_text`; otherwise a red message naming what
    // is still open, and the close is tried again from the next cycle.
    void finish_close(const std::string& what, const std::vector<CloseSide>& sides,
                      const std::vector<std::string>& still_open, const std::string& done_text,
                      Tone done_tone, int closed = 0);
    void step_close_retry(Cycle& c);
    void mark_close_all(bool running, JournalAction cause = JournalAction::panic_all);
    // Remembers that the program is closing the hedge account, and why (engine_notify.cpp).
    void note_hedge_close_cause(JournalAction action);
    bool close_all_silences_locked(const Cycle& c) const;
    bool close_all_silences_locked(int n_prop, int n_hedge) const;
    void step_leg_watch(Cycle& c);
    // An order runs, ran when `orders_seen` was taken, or took the guard since: reads taken then
    // may predate its legs. `orders_seen_now()` is the mark to take before reading.
    bool order_since(std::uint64_t orders_seen) const;
    std::uint64_t orders_seen_now() const;
    // Starts a close on a worker; no order starts while one runs (it would close the new legs).
    void spawn_close(std::function<void()> task);
    // One watch: asks the terminals while it is not settled, otherwise looks at the cycle's reads.
    void check_leg_watch(const LegWatch& w, const Cycle& c);

    // ----- notifications (engine_notify.cpp) -----
    void notify_hedge_closes(int k, double delta, double lots_closed, double pnl_day);
    void send_recap(const std::string& day_key, const Cycle& c);
    void post_to_server(const std::string& path, std::string body, bool recap, Json summary);

    // ----- orders (engine_orders.cpp) -----
    void start_confirmed_order(OrderSide side);
    void run_confirmed_order(OrderSide side, bool auto_on, bool boost_on);
    void run_direct_order(OrderSide side);
    // Guard, paths and the open-position check shared by both order paths; 0: stopped here,
    // otherwise the order's token, which alone can release the guard.
    struct OrderTicket {
        std::uint64_t token = 0;
        std::uint64_t epoch = 0;  // abort_epoch when the order began
    };
    OrderTicket begin_order(const Json& rec, std::string& prop_path, std::string& hedge_path);
    OrderTicket take_order_guard();
    void release_order_guard(std::uint64_t token);
    // The order still owns the guard and no PANIC came since it began; refreshes the guard's time.
    bool order_may_send(const OrderTicket& t);
    struct LegOutcome;
    LegOutcome place_leg(const OrderTicket& t, const std::string& path, const std::string& symbol,
                         int type, double volume, double distanza, bool is_prop, int sl, int tp,
                         const mt5::OrderTag& tag);
    std::optional<double> read_leg_volume(const std::string& path, const mt5::OrderTag& tag);
    // After an answer that left a leg's outcome open: cancels what of it is still pending and
    // reads until the account shows where the request ended; the volume open then, or nothing
    // when it did not settle (the leg is then not sent again).
    std::optional<double> settle_unknown_leg(const std::string& path, const mt5::OrderTag& tag,
                                             double volume, int& finished_seen);
    void add_leg_watch(const LegWatch& w);
    // Reads the leg up to three times, a second apart, until it shows `meant`; the last reading.
    std::optional<double> read_leg_volume_settled(const std::string& path, const mt5::OrderTag& tag,
                                                  double meant);
    // The message after a rollback: `done_text` when both sides read back flat (empty: none),
    // otherwise the emergency naming what is still open, or what did not answer.
    void report_rollback(RollbackEnd prop, RollbackEnd hedge, const std::string& prop_path,
                         const std::string& hedge_path, const std::string& done_text);
    // Why no order may start now (lots unknown, the day past its stop), or empty.
    std::string order_refusal(const Json& rec);
    // Why the prop account refuses a new pair (a position open, or no answer), or empty.
    std::string prop_account_refusal(const std::string& prop_path);
    // Places the pair at `lp`/`lh` lots. A leg that fills short and cannot be topped up keeps
    // the pair in its proportion (the other leg sized or reduced to the same share); `lp`/`lh`
    // then say what is open and `adjusted` tells it ("⚠ lotti PROP 1.20/2.00, HEDGE ...").
    bool place_legs(const OrderTicket& t, OrderSide side, const std::string& prop_path,
                    const std::string& hedge_path, const std::string& simbolo_prop,
                    const std::string& simbolo_hedge, double distanza, double& lp, double& lh,
                    std::string& adjusted, const RatioQuad& q, JournalAction action);
    // Closes what `tag`'s leg holds beyond `to` lots (of `from`) and reads it back: true once it
    // shows `to`.
    bool reduce_leg(const std::string& path, const std::string& side_label,
                    const mt5::OrderTag& tag, double from, double to);
    RollbackEnd rollback_tagged(const std::string& path, const mt5::OrderTag& tag,
                                const std::string& side_label,
                                JournalAction action = JournalAction::rollback);
    RatioQuad ratio_for_order(bool auto_on);
    // PANIC's part in an order: the confirmation wait ends at once.
    void abort_order_in_flight();

    // ----- the execution journal (engine_journal.cpp) -----
    // Hands the entry to the journal (which never writes on this thread); no journal: nothing.
    void journal(store::JournalEntry entry) const;
    store::JournalEntry journal_base(JournalAction action) const;
    // Closes the account's positions (only `tag`'s when given) and records each request.
    int close_journaled(const std::string& path, const std::string& side_label,
                        JournalAction action, const mt5::OrderTag* tag = nullptr);
    void record_leg(JournalAction action, const std::string& side_label, const mt5::OrderTag& tag,
                    const std::string& symbol, int type, double volume, const LegOutcome& out,
                    std::optional<std::int64_t> delay_ms);
    // A day row for `day_key`, unless the figures are those of the last row written.
    void journal_day(const std::string& day_key, std::optional<double> prop_balance,
                     std::optional<double> hedge_balance, double hedge_cum, double prop_day,
                     double hedge_day);

    // ----- one-shot actions (engine_actions.cpp) -----
    void archive_now(const std::string& esito);

    EngineServices svc_;
    store::RecordPtr record_;
    std::shared_ptr<ViewPort> view_;
    EngineTiming timing_;
    std::string trader_id_;
    std::atomic<bool> running_{true};
    AccountRegistry::Token account_token_ = 0;  // 0: no registry
    mutable std::mutex m_;
    MonitorState st_;
    // Orders the saves of the running totals; taken before m_, never while m_ is held.
    std::mutex totals_save_m_;
    // The order desk, shared with the card this one replaced; the pointer is read under m_.
    std::shared_ptr<OrderDesk> desk_ = std::make_shared<OrderDesk>();
    std::shared_ptr<OrderDesk> desk() const;
    // The light watch's read still running (loop thread only): a terminal that hangs gets no
    // second read on top of it.
    std::shared_ptr<void> watch_read_;
    // The last day row handed to the journal, so an unchanged day is not written again.
    std::mutex journal_day_m_;
    std::optional<store::JournalEntry> last_day_row_;
};

}  // namespace korvel::card
