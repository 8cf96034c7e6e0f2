#include "integration/fault_campaign.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "card/engine.h"
#include "core/detached_thread.h"
#include "core/numfmt.h"
#include "integration/fault_campaign_doubles.h"
#include "mt5/gateway.h"
#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_config.h"
#include "mt5/sim/sim_pool.h"
#include "store/config_store.h"
#include "store/state_files.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "mt5/bridge_terminal.h"
#include "mt5/sim/package_server.h"
#include "support/bridge_world.h"
#endif

namespace korvel::test {

namespace {

using mt5::Position;
using Ms = std::chrono::milliseconds;

constexpr double EPS = 1e-6;
// How long a thread of the concurrent run may take before it counts as hung (real time).
constexpr auto THREAD_BOUND = std::chrono::seconds(60);

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

double tag_volume(const std::vector<Position>& ps, const std::string& tag) {
    double v = 0.0;
    for (const auto& p : ps)
        if (p.magic == mt5::KORVEL_MAGIC && p.comment == tag) v += p.volume;
    return num::round_to(v, 8);
}

int opposite_type(int type) {
    return type == mt5::ORDER_TYPE_BUY ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY;
}

// ---------------------------------------------------------------------------------------------
// The books' history and the orders the campaign asked for

struct Books {
    std::vector<Position> prop, hedge;
};

bool same_side(const std::vector<Position>& a, const std::vector<Position>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].ticket != b[i].ticket || std::fabs(a[i].volume - b[i].volume) > EPS) return false;
    return true;
}

struct Version {
    std::uint64_t id = 0;
    Books books;
};

// An order the campaign started: the side and lots it asked for, and the marks its legs took.
enum class Answer { confirm, cancel, leave_open };
struct OrderIntent {
    int number = 0;
    int prop_type = mt5::ORDER_TYPE_BUY;
    // The lots meant: those asked, until the card tells it kept a leg that filled short and
    // brought the other to the same share.
    double lp = 0.0, lh = 0.0;
    double asked_lp = 0.0, asked_lh = 0.0;
    Answer answer = Answer::confirm;  // to its confirmation dialog
    // Guarded by the world's lock:
    std::string prop_tag, hedge_tag;
    bool sent = false;
    bool done = false;
};

class World;

// What the thread running a piece of work has seen: the order it works for, when its work began
// and the version of the books after its last call to each account.
struct Context {
    const World* world = nullptr;
    std::shared_ptr<OrderIntent> intent;
    std::uint64_t unit_start = 0;
    std::map<std::string, std::uint64_t> seen;
    bool in_pause = false;  // the light watch between two cycles
};
// Each thread's context lives until the program ends, behind a plain thread_local pointer, so no
// thread_local destructor runs at a worker thread's exit. The campaign once crashed there under
// Wine; its workers were then started joinable and detached afterwards, which winpthreads
// mishandles (core/detached_thread.h) and may have been the whole cause.
Context& thread_context() {
    static std::mutex lock;
    static std::vector<std::unique_ptr<Context>> all;
    thread_local Context* mine = nullptr;
    if (!mine) {
        std::lock_guard hold(lock);
        all.push_back(std::make_unique<Context>());
        mine = all.back().get();
    }
    return *mine;
}

class World {
  public:
    World(mt5::sim::SimBroker& sim, const Clock& clock, std::string prop, std::string hedge,
          CampaignResult& result, int volume_grace)
        : sim_(sim),
          clock_(clock),
          prop_(std::move(prop)),
          hedge_(std::move(hedge)),
          result_(result),
          volume_grace_(volume_grace) {
        history_.push_back({1, {sim_.positions(prop_), sim_.positions(hedge_)}});
    }

    std::mutex m;  // the campaign-wide lock: every terminal call, market move and check

    const std::string& prop() const { return prop_; }
    const std::string& hedge() const { return hedge_; }

    std::uint64_t version() {
        std::lock_guard lock(m);
        return history_.back().id;
    }
    void set_order_number(int n) {
        std::lock_guard lock(m);
        order_number_ = n;
    }

    // After every terminal call (the lock held): a new version when the books changed, and,
    // after a call that tells what the account holds (its positions, an order's answer), the
    // caller's view of that account. A monitoring cycle reads on threads of its own: its
    // messages are checked from the cycle's start.
    void after_call_locked(const std::string& path, bool tells_positions) {
        record_locked();
        if (tells_positions && thread_context().world == this && !path.empty())
            thread_context().seen[path] = history_.back().id;
    }

    // Before an order_send (the lock held): the leg must belong to an order and carry no more
    // than is missing of it.
    void note_send_locked(const mt5::TradeRequest& r) {
        if (trace_)
            std::fprintf(stderr, "[%d]   send %s type %d volume %s%s\n", order_number_,
                         r.comment.c_str(), r.type, num::shortest(r.volume).c_str(),
                         r.position ? " (close)" : "");
        // Closes and cancels of a pending order send no leg.
        if (r.position || r.action == mt5::TRADE_ACTION_REMOVE || r.magic != mt5::KORVEL_MAGIC ||
            r.comment.empty())
            return;
        const std::string& tag = r.comment;
        const bool prop_leg = tag.back() == 'P';
        std::shared_ptr<OrderIntent> intent = thread_context().world == this
                                                  ? thread_context().intent
                                                  : std::shared_ptr<OrderIntent>();
        if (!intent) {
            const auto it = by_tag_.find(tag);
            if (it == by_tag_.end()) {
                violation_locked(rule::SEND, fmt::format("leg {} sent by no order", tag));
                return;
            }
            intent = it->second;
        }
        std::string& known = prop_leg ? intent->prop_tag : intent->hedge_tag;
        if (known.empty()) known = tag;
        if (known != tag)
            violation_locked(
                rule::SEND, fmt::format("order {} sent a second {} leg {} after {}", intent->number,
                                        prop_leg ? "PROP" : "HEDGE", tag, known));
        by_tag_[tag] = intent;
        intent->sent = true;
        const int meant_type = prop_leg ? intent->prop_type : opposite_type(intent->prop_type);
        if (r.type != meant_type)
            violation_locked(rule::DIRECTION,
                             fmt::format("leg {} sent as type {}, order {} meant {}", tag, r.type,
                                         intent->number, meant_type));
        const double meant = prop_leg ? intent->lp : intent->lh;
        const auto& books = prop_leg ? history_.back().books.prop : history_.back().books.hedge;
        const double open = tag_volume(books, tag);
        if (open + r.volume > meant + EPS)
            violation_locked(rule::SEND,
                             fmt::format("leg {} sent {} lots with {} open, order {} meant {}", tag,
                                         num::shortest(r.volume), num::shortest(open),
                                         intent->number, num::shortest(meant)));
    }

    // A move of the market or of the simulator's settings, made by the campaign itself.
    template <class F>
    void act(F&& f) {
        std::lock_guard lock(m);
        f();
        record_locked();
    }
    void set_reads_down(const std::string& path, bool down) {
        std::lock_guard lock(m);
        reads_down_[path] = down;
    }
    // A worker made to die at its next call: the cycle that meets it may find that account
    // unanswered, so it neither counts nor ends a lone spell.
    void set_unsure(const std::string& path) {
        std::lock_guard lock(m);
        unsure_[path] = true;
    }
    // While an order runs its legs are lone by design: no lone-leg time is counted, and a leg
    // still lone when it ended counts from then.
    void set_order_running(bool running) {
        std::lock_guard lock(m);
        record_locked();
        if (running) {
            end_spell_locked();
            ++orders_running_;
            return;
        }
        if (orders_running_ > 0) --orders_running_;
        if (orders_running_ == 0 && lone_now_locked()) spell_start_ms_ = now_ms();
    }

    void violation_locked(const char* rule_name, const std::string& note) {
        ++result_.violations;
        ++result_.violations_by_rule[rule_name];
        if (result_.violation_notes.size() < 20)
            result_.violation_notes.push_back(
                fmt::format("order {}: [{}] {}", order_number_, rule_name, note));
    }
    void violation(const char* rule_name, const std::string& note) {
        std::lock_guard lock(m);
        violation_locked(rule_name, note);
    }

    // A card message, checked the moment it is shown, on the thread that shows it.
    void check_message(const std::string& text);
    // The confirmation dialog shows the order the campaign asked for.
    void check_confirmation(const card::OrderConfirmation& c);
    // After each monitoring cycle: lone legs and legs above their order's lots.
    void after_cycle(bool order_running);
    void finish();  // the last lone spell into the distribution

    bool flat() {
        std::lock_guard lock(m);
        record_locked();
        return history_.back().books.prop.empty() && history_.back().books.hedge.empty();
    }
    int lone_streak() {
        std::lock_guard lock(m);
        return lone_streak_;
    }
    // The side holding a lone leg now ("" when none).
    std::string lone_side() {
        std::lock_guard lock(m);
        const Books& b = history_.back().books;
        if (b.prop.empty() == b.hedge.empty()) return "";
        return b.prop.empty() ? hedge_ : prop_;
    }

  private:
    void record_locked() {
        Books now{sim_.positions(prop_), sim_.positions(hedge_)};
        const Books& last = history_.back().books;
        if (same_side(now.prop, last.prop) && same_side(now.hedge, last.hedge)) return;
        for (const auto* side : {&prop_, &hedge_})
            if (lost_a_position(side_of(history_.back(), *side),
                                side == &prop_ ? now.prop : now.hedge))
                gone_[*side] = ++gone_seq_;
        history_.push_back({history_.back().id + 1, std::move(now)});
        while (history_.size() > 4096) history_.pop_front();
        check_version_locked(history_.back().books);
        if (orders_running_ > 0) return;
        if (lone_now_locked()) {
            if (!spell_start_ms_) spell_start_ms_ = now_ms();
        } else {
            end_spell_locked();
        }
    }
    static bool lost_a_position(const std::vector<Position>& before,
                                const std::vector<Position>& after) {
        for (const auto& p : before)
            if (std::none_of(after.begin(), after.end(),
                             [&](const Position& q) { return q.ticket == p.ticket; }))
                return true;
        return false;
    }
    bool lone_now_locked() const {
        const Books& b = history_.back().books;
        return b.prop.empty() != b.hedge.empty();
    }
    std::int64_t now_ms() const {
        return std::chrono::duration_cast<Ms>(clock_.now().time_since_epoch()).count();
    }
    void end_spell_locked() {
        if (!spell_start_ms_) return;
        spells_ms_.push_back(now_ms() - *spell_start_ms_);
        spell_start_ms_.reset();
    }

    // Every position belongs to an order and lies the way its order meant.
    void check_version_locked(const Books& b) {
        for (const auto* side : {&b.prop, &b.hedge})
            for (const auto& p : *side) {
                if (!reported_.insert(p.ticket * 2 + (side == &b.prop ? 0 : 1)).second) continue;
                if (p.magic != mt5::KORVEL_MAGIC) {
                    violation_locked(rule::UNMARKED, "a position without the program's mark");
                    continue;
                }
                const auto it = by_tag_.find(p.comment);
                if (it == by_tag_.end()) {
                    violation_locked(rule::UNMARKED, "position " + p.comment + " of no order");
                    continue;
                }
                const bool prop_leg = side == &b.prop;
                const int meant =
                    prop_leg ? it->second->prop_type : opposite_type(it->second->prop_type);
                if (p.type != meant || (p.comment.back() == 'P') != prop_leg)
                    violation_locked(rule::DIRECTION,
                                     fmt::format("position {} opened as type {} on {}", p.comment,
                                                 p.type, prop_leg ? "PROP" : "HEDGE"));
            }
    }

    const std::vector<Position>& side_of(const Version& v, const std::string& path) const {
        return path == prop_ ? v.books.prop : v.books.hedge;
    }

    // True when `pred` held for the account at some version since the poster last called it
    // (or since its work began), up to now.
    template <class P>
    bool held_locked(const std::string& path, P pred) const {
        std::uint64_t start = history_.back().id;
        if (thread_context().world == this) {
            start = thread_context().unit_start;
            const auto it = thread_context().seen.find(path);
            if (it != thread_context().seen.end() && it->second > start) start = it->second;
        }
        const std::uint64_t first = history_.front().id;
        std::size_t i = start > first ? static_cast<std::size_t>(start - first) : 0;
        for (; i < history_.size(); ++i)
            if (pred(side_of(history_[i], path))) return true;
        return false;
    }

    bool leg_held_locked(const std::string& path, const std::string& tag, double lots,
                         int type) const {
        return held_locked(path, [&](const std::vector<Position>& ps) {
            for (const auto& p : ps)
                if (p.comment == tag && p.type != type) return false;
            return std::fabs(tag_volume(ps, tag) - lots) <= EPS;
        });
    }
    bool tag_flat_locked(const std::string& path, const std::string& tag) const {
        if (tag.empty()) return true;
        return held_locked(
            path, [&](const std::vector<Position>& ps) { return tag_volume(ps, tag) <= EPS; });
    }
    bool account_flat_locked(const std::string& path) const {
        return held_locked(path, [](const std::vector<Position>& ps) { return ps.empty(); });
    }
    bool account_open_locked(const std::string& path) const {
        return held_locked(path, [](const std::vector<Position>& ps) { return !ps.empty(); });
    }

    void check_figures_locked(const std::string& text, const OrderIntent& o);
    void check_kept_share_locked(const std::string& text, OrderIntent& o);
    // Whether hedge lots `lh` are `prop`'s share of the order's pair, within the rounding of
    // both legs to their volume grids (half a step each).
    bool in_proportion_locked(const OrderIntent& o, double prop, double hedge) const {
        const double expected = o.asked_lh * prop / o.asked_lp;
        const double slack = hedge_step_ / 2 + (o.asked_lh / o.asked_lp) * (prop_step_ / 2) + EPS;
        return std::fabs(hedge - expected) <= slack;
    }

    mt5::sim::SimBroker& sim_;
    const Clock& clock_;
    const std::string prop_, hedge_;
    CampaignResult& result_;
    const int volume_grace_;
    int order_number_ = 0;

  public:
    bool trace_ = false;  // every message to stderr, for looking into a violation

  private:
    std::deque<Version> history_;
    std::map<std::string, std::shared_ptr<OrderIntent>> by_tag_;
    std::set<std::uint64_t> reported_;
    std::map<std::string, bool> reads_down_;
    std::map<std::string, bool> unsure_;
    int lone_streak_ = 0;
    // Each account's last loss of a position (a number per loss), and the losses a partner-leg
    // close was announced for.
    std::map<std::string, std::uint64_t> gone_;
    std::uint64_t gone_seq_ = 0;
    std::set<std::uint64_t> gone_announced_;
    int orders_running_ = 0;
    std::optional<std::int64_t> spell_start_ms_;
    std::vector<std::int64_t> spells_ms_;
    std::map<std::string, int> over_seen_;         // leg mark -> checks in a row above its lots
    std::map<int, int> off_share_seen_;            // order -> checks in a row out of proportion
    double prop_step_ = 0.01, hedge_step_ = 0.01;  // the legs' volume grids
};

void World::check_message(const std::string& text) {
    std::lock_guard lock(m);
    if (trace_) std::fprintf(stderr, "[%d] %s\n", order_number_, text.c_str());
    const auto has = [&](const char* s) { return contains(text, s); };
    const std::shared_ptr<OrderIntent> intent =
        thread_context().world == this ? thread_context().intent : std::shared_ptr<OrderIntent>();
    const auto quoted = "\"" + text + "\"";
    if (has(" chiusa - chiudo ") || has("orfana - forzo chiusura") || has("Esecuzione tardiva") ||
        has("Esecuzione doppia") || has("DD STOP ") || has("TARGET"))
        ++result_.guard_closes;

    if (has("⚠ PROP eseguito") || has("⚠ HEDGE eseguito")) {
        ++result_.claims_checked;
        if (intent) check_kept_share_locked(text, *intent);
        return;
    }
    if (has("FUOCO") || has("REMOTO eseguito")) {
        ++result_.claims_checked;
        ++result_.pairs_placed;
        if (!intent || intent->prop_tag.empty() || intent->hedge_tag.empty()) {
            violation_locked(rule::CLAIM, quoted + " with no legs of its own sent");
            return;
        }
        const bool says_buy = has("FUOCO! BUY") || has("BUY REMOTO");
        if (says_buy != (intent->prop_type == mt5::ORDER_TYPE_BUY))
            violation_locked(rule::CLAIM, quoted + " names the wrong direction");
        if (!leg_held_locked(prop_, intent->prop_tag, intent->lp, intent->prop_type))
            violation_locked(rule::CLAIM,
                             fmt::format("{} while PROP leg {} never showed {} lots", quoted,
                                         intent->prop_tag, num::shortest(intent->lp)));
        if (!leg_held_locked(hedge_, intent->hedge_tag, intent->lh,
                             opposite_type(intent->prop_type)))
            violation_locked(rule::CLAIM,
                             fmt::format("{} while HEDGE leg {} never showed {} lots", quoted,
                                         intent->hedge_tag, num::shortest(intent->lh)));
        return;
    }
    if (has("PROP fallita")) {
        ++result_.claims_checked;
        if (!intent) return;
        if (!tag_flat_locked(prop_, intent->prop_tag))
            violation_locked(rule::CLAIM, quoted + " with its PROP leg open");
        if (!intent->hedge_tag.empty())
            violation_locked(rule::CLAIM, quoted + " after a HEDGE leg was sent");
        return;
    }
    if (has("PROP annullata")) {
        ++result_.claims_checked;
        if (!account_flat_locked(prop_))
            violation_locked(rule::CLAIM, quoted + " with the PROP account open");
        if (intent && !tag_flat_locked(hedge_, intent->hedge_tag))
            violation_locked(rule::CLAIM, quoted + " with its HEDGE leg open");
        return;
    }
    if (has("EMERGENZA")) {
        ++result_.claims_checked;
        // Naming one side as not closed says the other one is.
        if (!intent || has("PROP e HEDGE")) return;
        if (has("PROP NON CHIUSA") && !tag_flat_locked(hedge_, intent->hedge_tag))
            violation_locked(rule::CLAIM, quoted + " with its HEDGE leg open as well");
        if (has("HEDGE NON CHIUSA") && !tag_flat_locked(prop_, intent->prop_tag))
            violation_locked(rule::CLAIM, quoted + " with its PROP leg open as well");
        return;
    }
    if (has("Esito da verificare")) {
        ++result_.claims_checked;
        if (intent) check_figures_locked(text, *intent);
        return;
    }
    if (has("chiuse")) {
        ++result_.claims_checked;
        if (!account_flat_locked(prop_) || !account_flat_locked(hedge_))
            violation_locked(rule::CLAIM, quoted + " with a position open");
        return;
    }
    if (has("PROP chiusa - chiudo HEDGE") || has("HEDGE chiusa - chiudo PROP")) {
        ++result_.claims_checked;
        const bool prop_closed = has("PROP chiusa");
        if (thread_context().world == this && thread_context().in_pause) ++result_.watch_closes;
        if (!account_flat_locked(prop_closed ? prop_ : hedge_))
            violation_locked(rule::CLAIM, quoted + " while that account held a position");
        // One announcement per position that went: a second one would close again what a
        // new order may have opened meanwhile.
        const std::uint64_t gone = gone_[prop_closed ? prop_ : hedge_];
        if (gone != 0 && !gone_announced_.insert(gone).second)
            violation_locked(rule::DOUBLE_CLOSE,
                             quoted + " a second time for the same position gone");
        return;
    }
    if (has("orfana - forzo chiusura")) {
        ++result_.claims_checked;
        const bool hedge_orphaned = has("HEDGE orfana");
        const std::string& gone = hedge_orphaned ? hedge_ : prop_;
        const std::string& lone = hedge_orphaned ? prop_ : hedge_;
        if (!account_flat_locked(gone) || !account_open_locked(lone))
            violation_locked(rule::CLAIM, quoted + " without a lone leg");
        return;
    }
    if (has("Ordine annullato")) {
        ++result_.claims_checked;
        if (intent && intent->sent) violation_locked(rule::CLAIM, quoted + " after a leg was sent");
        return;
    }
}

// "⚠ Esito da verificare: PROP 0.13/0.26 lotti, HEDGE ?/0.04 lotti": what was seen, and what
// was meant.
void World::check_figures_locked(const std::string& text, const OrderIntent& o) {
    const auto figure = [&](const char* label, std::string& seen, std::string& meant) {
        const auto at = text.find(label);
        if (at == std::string::npos) return false;
        const auto from = at + std::string(label).size();
        const auto slash = text.find('/', from);
        const auto end = text.find(' ', slash);
        if (slash == std::string::npos || end == std::string::npos) return false;
        seen = text.substr(from, slash - from);
        meant = text.substr(slash + 1, end - slash - 1);
        return true;
    };
    struct Leg {
        const char* label;
        const std::string& path;
        const std::string& tag;
        double lots;
    };
    for (const Leg& leg :
         {Leg{"PROP ", prop_, o.prop_tag, o.lp}, Leg{"HEDGE ", hedge_, o.hedge_tag, o.lh}}) {
        std::string seen, meant;
        double seen_v = 0, meant_v = 0;
        if (!figure(leg.label, seen, meant) || !num::parse_double(meant, meant_v)) {
            violation_locked(rule::CLAIM, "\"" + text + "\" does not read");
            return;
        }
        if (std::fabs(meant_v - num::round_to(leg.lots, 2)) > EPS)
            violation_locked(rule::CLAIM, fmt::format("\"{}\": the order meant {} lots", text,
                                                      num::shortest(leg.lots)));
        if (seen == "?") continue;
        if (!num::parse_double(seen, seen_v)) {
            violation_locked(rule::CLAIM, "\"" + text + "\" does not read");
            return;
        }
        if (!held_locked(leg.path, [&](const std::vector<Position>& ps) {
                return std::fabs(num::round_to(tag_volume(ps, leg.tag), 2) - seen_v) <= EPS;
            }))
            violation_locked(rule::CLAIM, fmt::format("\"{}\": {}leg never held {} lots", text,
                                                      leg.label, seen));
    }
}

// "⚠ PROP eseguito 1.20/2.00 lotti — HEDGE in proporzione: 0.14 lotti" or "⚠ HEDGE eseguito
// 0.10/0.24 lotti — PROP ridotta a 0.83/2.00 lotti": the short leg held what it says, the order
// asked what it says, the other leg is that share of its own lots (and, reduced, held it). From
// here the order means the kept lots.
void World::check_kept_share_locked(const std::string& text, OrderIntent& o) {
    const auto number_after = [&](const std::string& label, std::size_t from, double& out,
                                  std::size_t& end) {
        const auto at = text.find(label, from);
        if (at == std::string::npos) return false;
        const auto start = at + label.size();
        end = text.find_first_of("/ ", start);
        if (end == std::string::npos) return false;
        return num::parse_double(text.substr(start, end - start), out);
    };
    const bool prop_short = contains(text, "⚠ PROP eseguito");
    double filled = 0, asked = 0, other = 0;
    std::size_t end = 0;
    const bool reads =
        number_after(prop_short ? "PROP eseguito " : "HEDGE eseguito ", 0, filled, end) &&
        number_after("/", end, asked, end) &&
        number_after(prop_short ? "HEDGE in proporzione: " : "PROP ridotta a ", end, other, end);
    if (!reads) {
        violation_locked(rule::CLAIM, "\"" + text + "\" does not read");
        return;
    }
    const double asked_lots = prop_short ? o.asked_lp : o.asked_lh;
    if (std::fabs(asked - num::round_to(asked_lots, 2)) > EPS)
        violation_locked(rule::CLAIM, fmt::format("\"{}\": the order asked {} lots", text,
                                                  num::shortest(asked_lots)));
    const std::string& short_path = prop_short ? prop_ : hedge_;
    const std::string& short_tag = prop_short ? o.prop_tag : o.hedge_tag;
    const int short_type = prop_short ? o.prop_type : opposite_type(o.prop_type);
    if (!leg_held_locked(short_path, short_tag, filled, short_type))
        violation_locked(rule::CLAIM, fmt::format("\"{}\": the leg never held {} lots", text,
                                                  num::shortest(filled)));
    if (!prop_short && !leg_held_locked(prop_, o.prop_tag, other, o.prop_type))
        violation_locked(rule::CLAIM, fmt::format("\"{}\": PROP leg never held {} lots", text,
                                                  num::shortest(other)));
    const double prop = prop_short ? filled : other;
    const double hedge = prop_short ? other : filled;
    if (!in_proportion_locked(o, prop, hedge))
        violation_locked(rule::PROPORTION,
                         fmt::format("\"{}\": {} / {} lots is not the order's {} / {}", text,
                                     num::shortest(prop), num::shortest(hedge),
                                     num::shortest(o.asked_lp), num::shortest(o.asked_lh)));
    o.lp = prop;
    o.lh = hedge;
}

void World::check_confirmation(const card::OrderConfirmation& c) {
    std::lock_guard lock(m);
    if (thread_context().world != this || !thread_context().intent) return;
    const OrderIntent& o = *thread_context().intent;
    ++result_.claims_checked;
    const bool buy = c.side == card::OrderSide::buy;
    if (buy != (o.prop_type == mt5::ORDER_TYPE_BUY))
        violation_locked(rule::CLAIM, "the confirmation names the wrong direction");
    const auto row = [&](const char* label) {
        for (const auto& r : c.rows)
            if (r.label == label) return r.value;
        return std::string("?");
    };
    if (row("PROP — Lotti") != num::fixed(o.lp, 2) || row("HEDGE — Lotti") != num::fixed(o.lh, 2))
        violation_locked(rule::CLAIM,
                         fmt::format("the confirmation shows {} / {} lots, the order meant {} / {}",
                                     row("PROP — Lotti"), row("HEDGE — Lotti"), num::fixed(o.lp, 2),
                                     num::fixed(o.lh, 2)));
}

void World::after_cycle(bool order_running) {
    std::lock_guard lock(m);
    record_locked();
    ++result_.cycles;
    const Books& b = history_.back().books;
    bool both_answer = true;
    for (const auto* path : {&prop_, &hedge_}) {
        if (sim_.faults(*path).closed || reads_down_[*path] || unsure_[*path]) both_answer = false;
        unsure_[*path] = false;
    }
    // Cycles in which an account did not answer, or an order ran, neither count nor end a
    // spell: the watchdog stands still then too.
    if (both_answer && !order_running) {
        if (b.prop.empty() != b.hedge.empty()) {
            ++lone_streak_;
            if (lone_streak_ == LONE_LEG_CYCLE_LIMIT + 1)
                violation_locked(rule::LONE_LEG, "a lone leg past the watchdog's time");
        } else if (lone_streak_ > 0) {
            ++result_.lone_leg_spells[lone_streak_];
            lone_streak_ = 0;
        }
    }
    if (order_running) return;
    // A late fill may land between two cycles; the card must close it by the next.
    std::map<std::string, int> still;
    std::map<std::string, double> volume;
    for (const auto* side : {&b.prop, &b.hedge})
        for (const auto& p : *side) volume[p.comment] += p.volume;
    for (const auto& [tag, v] : volume) {
        const auto it = by_tag_.find(tag);
        if (it == by_tag_.end()) continue;
        const double meant = tag.back() == 'P' ? it->second->lp : it->second->lh;
        if (v > meant + EPS) {
            still[tag] = over_seen_[tag] + 1;
            if (still[tag] == volume_grace_)
                violation_locked(
                    rule::VOLUME,
                    fmt::format("leg {} holds {} lots, order {} meant {}", tag, num::shortest(v),
                                it->second->number, num::shortest(meant)));
        }
    }
    over_seen_ = std::move(still);
    // Every pair left open keeps its order's proportion: a leg that filled short is topped up,
    // or the other brought to its share.
    std::map<int, std::pair<double, double>> pairs;  // order -> open prop / hedge lots
    std::map<int, const OrderIntent*> orders;
    for (const auto& [tag, v] : volume) {
        const auto it = by_tag_.find(tag);
        if (it == by_tag_.end()) continue;
        auto& pair = pairs[it->second->number];
        (tag.back() == 'P' ? pair.first : pair.second) += v;
        orders[it->second->number] = it->second.get();
    }
    std::map<int, int> off;
    for (const auto& [number, pair] : pairs) {
        if (pair.first <= EPS || pair.second <= EPS) continue;  // a lone leg: watched elsewhere
        const OrderIntent& o = *orders[number];
        if (in_proportion_locked(o, pair.first, pair.second)) continue;
        off[number] = off_share_seen_[number] + 1;
        if (off[number] == volume_grace_)
            violation_locked(
                rule::PROPORTION,
                fmt::format("order {} left open at {} / {} lots, its pair is {} / {}", number,
                            num::shortest(pair.first), num::shortest(pair.second),
                            num::shortest(o.asked_lp), num::shortest(o.asked_lh)));
    }
    off_share_seen_ = std::move(off);
}

void World::finish() {
    std::lock_guard lock(m);
    end_spell_locked();
    // A spell that began and ended at one instant (one close of both accounts, one side after
    // the other) lasted no time on the clock: counted apart.
    std::sort(spells_ms_.begin(), spells_ms_.end());
    const auto instant = std::upper_bound(spells_ms_.begin(), spells_ms_.end(), 0);
    result_.lone_leg_ms_instant = static_cast<int>(instant - spells_ms_.begin());
    spells_ms_.erase(spells_ms_.begin(), instant);
    result_.lone_leg_ms_spells = static_cast<int>(spells_ms_.size());
    if (!spells_ms_.empty()) {
        const auto rank = [&](int percent) {
            const std::size_t n = spells_ms_.size();
            return spells_ms_[std::min(n - 1, (n * percent + 99) / 100 - 1)];
        };
        result_.lone_leg_ms_p50 = rank(50);
        result_.lone_leg_ms_p90 = rank(90);
        result_.lone_leg_ms_max = spells_ms_.back();
    }
    if (lone_streak_ > 0) ++result_.lone_leg_spells[lone_streak_];
    lone_streak_ = 0;
    int total = 0;
    for (const auto& [len, n] : result_.lone_leg_spells) total += n;
    int seen = 0;
    for (const auto& [len, n] : result_.lone_leg_spells) {
        if (seen < (total + 1) / 2 && seen + n >= (total + 1) / 2) result_.lone_leg_p50 = len;
        const int p90_rank = (total * 9 + 9) / 10;
        if (seen < p90_rank && seen + n >= p90_rank) result_.lone_leg_p90 = len;
        seen += n;
        result_.longest_lone_leg = std::max(result_.longest_lone_leg, len);
    }
}

// Sets the thread's context for one piece of work; the previous one comes back after.
class ContextScope {
  public:
    ContextScope(World& w, std::shared_ptr<OrderIntent> intent)
        : saved_(std::move(thread_context())) {
        thread_context() = Context{&w, std::move(intent), w.version(), {}};
    }
    ~ContextScope() { thread_context() = std::move(saved_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

  private:
    Context saved_;
};

// ---------------------------------------------------------------------------------------------
// The terminal, the card's workers and its view

// A terminal as the gateway sees it (the simulator itself, a connection of its pool, or a worker
// of the bridge), every call made under the campaign's lock and followed by a look at the books.
class WatchedTerminal final : public mt5::Terminal {
  public:
    // `path`: the terminal the connection serves; empty for the simulator behind the one gate,
    // whose attached terminal is the one called.
    WatchedTerminal(mt5::Terminal& inner, mt5::sim::SimBroker& sim, World& world, std::string path)
        : sim_(inner), broker_(sim), world_(world), path_(std::move(path)) {}

    std::string path() const { return path_.empty() ? broker_.attached_path() : path_; }

    template <class F>
    auto call(F&& f, bool tells_positions = false) -> decltype(f()) {
        std::lock_guard lock(world_.m);
        auto r = f();
        world_.after_call_locked(path(), tells_positions);
        if constexpr (std::is_same_v<decltype(r), std::optional<mt5::TradeResult>>) {
            if (world_.trace_)
                std::fprintf(stderr, "          -> %s\n",
                             r ? std::to_string(r->retcode).c_str() : "no answer");
        }
        return r;
    }

    bool initialize(const std::string& path) override {
        return call([&] { return sim_.initialize(path); });
    }
    void shutdown() override {
        call([&] {
            sim_.shutdown();
            return 0;
        });
    }
    std::optional<mt5::TerminalInfo> terminal_info() override {
        return call([&] { return sim_.terminal_info(); });
    }
    std::optional<mt5::AccountInfo> account_info() override {
        return call([&] { return sim_.account_info(); });
    }
    std::optional<std::vector<Position>> positions_get() override {
        return call(
            [&] {
                auto r = sim_.positions_get();
                if (world_.trace_)
                    std::fprintf(stderr, "          positions_get %s: %s\n", path().c_str(),
                                 r ? std::to_string(r->size()).c_str() : "null");
                return r;
            },
            true);
    }
    bool symbol_select(const std::string& name, bool enable) override {
        return call([&] { return sim_.symbol_select(name, enable); });
    }
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get(bool selected_only) override {
        return call([&] { return sim_.symbols_get(selected_only); });
    }
    std::optional<mt5::SymbolInfo> symbol_info(const std::string& name) override {
        return call([&] { return sim_.symbol_info(name); });
    }
    std::optional<mt5::Tick> symbol_info_tick(const std::string& name) override {
        return call([&] { return sim_.symbol_info_tick(name); });
    }
    std::optional<double> order_calc_profit(int type, const std::string& symbol, double volume,
                                            double open, double close) override {
        return call([&] { return sim_.order_calc_profit(type, symbol, volume, open, close); });
    }
    std::optional<mt5::TradeResult> order_send(const mt5::TradeRequest& request) override {
        return call(
            [&] {
                world_.note_send_locked(request);
                return sim_.order_send(request);
            },
            true);
    }
    std::optional<std::vector<mt5::Deal>> history_deals_get(std::int64_t from,
                                                            std::int64_t to) override {
        return call([&] { return sim_.history_deals_get(from, to); });
    }
    std::optional<std::vector<mt5::Order>> orders_get() override {
        return call([&] { return sim_.orders_get(); }, true);
    }
    std::optional<std::vector<mt5::Order>> history_orders_get(std::int64_t from,
                                                              std::int64_t to) override {
        return call([&] { return sim_.history_orders_get(from, to); });
    }
    mt5::LastError last_error() override {
        return call([&] { return sim_.last_error(); });
    }

  private:
    mt5::Terminal& sim_;
    mt5::sim::SimBroker& broker_;
    World& world_;
    const std::string path_;
};

// A backend with a connection per terminal (the simulator's pool or the bridge's workers), each
// connection watched.
class WatchedPool final : public mt5::TerminalPool {
  public:
    WatchedPool(mt5::TerminalPool& inner, mt5::sim::SimBroker& sim, World& world)
        : inner_(inner), sim_(sim), world_(world) {}
    mt5::Terminal& terminal_for(const std::string& path) override {
        std::lock_guard lock(m_);
        auto& t = terminals_[path];
        if (!t)
            t = std::make_unique<WatchedTerminal>(inner_.terminal_for(path), sim_, world_, path);
        return *t;
    }

  private:
    mt5::TerminalPool& inner_;
    mt5::sim::SimBroker& sim_;
    World& world_;
    std::mutex m_;
    std::map<std::string, std::unique_ptr<WatchedTerminal>> terminals_;
};

// The card's background work. Queued and run by the campaign's thread in the sequential run;
// on real threads, counted so the campaign can wait for them, in the concurrent run. Each task
// works for the order its spawner worked for.
class CampaignWorkers final : public card::Workers {
  public:
    CampaignWorkers(World& world, bool threads) : world_(world), threads_(threads) {}

    void spawn(std::function<void()> task) override {
        std::shared_ptr<OrderIntent> intent = thread_context().world == &world_
                                                  ? thread_context().intent
                                                  : std::shared_ptr<OrderIntent>();
        std::function<void()> on_done;
        if (intent) {
            std::lock_guard lock(m_);
            const auto it = on_done_.find(intent.get());
            if (it != on_done_.end()) {
                on_done = std::move(it->second);
                on_done_.erase(it);
            }
        }
        std::function<void()> run = [this, task = std::move(task), intent, on_done]() mutable {
            {
                ContextScope scope(world_, intent);
                try {
                    task();
                } catch (...) {
                }
            }
            if (on_done) on_done();
        };
        if (!threads_) {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(run));
            return;
        }
        const bool close = !intent;
        {
            std::lock_guard lock(m_);
            ++active_;
            if (close) ++closes_;
        }
        start_detached([this, close, run = std::move(run)]() mutable {
            run();
            run = nullptr;  // the task's captures go before the campaign may end
            std::lock_guard lock(m_);
            --active_;
            if (close) --closes_;
            cv_.notify_all();
        });
    }
    // The next task spawned for `intent` (its order's worker) calls `f` when it ends.
    void on_done(const std::shared_ptr<OrderIntent>& intent, std::function<void()> f) {
        std::lock_guard lock(m_);
        on_done_[intent.get()] = std::move(f);
    }
    // Concurrent run: waits for the work of no order (closes, PANIC) to end.
    bool wait_closes(std::chrono::seconds bound) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, bound, [&] { return closes_ == 0; });
    }
    // Sequential run: the queued tasks, and those they queue, on this thread.
    int run_all() {
        int n = 0;
        for (;;) {
            std::function<void()> t;
            {
                std::lock_guard lock(m_);
                if (queue_.empty()) return n;
                t = std::move(queue_.front());
                queue_.pop_front();
            }
            t();
            ++n;
        }
    }
    // Concurrent run: waits for every task (real time, bounded); false when some did not end.
    bool wait_idle(std::chrono::seconds bound) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, bound, [&] { return active_ == 0; });
    }

  private:
    World& world_;
    const bool threads_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::map<const OrderIntent*, std::function<void()>> on_done_;
    int active_ = 0;
    int closes_ = 0;
};

// The operator: answers each order's dialog as the campaign decided, no to every question, and
// lets the campaign check each message the moment it is shown.
class CampaignView final : public card::CardView {
  public:
    explicit CampaignView(World& world) : world_(world) {}
    void show_message(const card::CardMessage& m) override { world_.check_message(m.text); }
    void show_title(const std::string&) override {}
    void withdraw_order_confirmation() override {}
    void show_lots(const card::LotsView&) override {}
    void show_prop(const card::PropView&) override {}
    void show_hedge(const card::HedgeView&) override {}
    void show_offline(card::Side, const card::OfflineView&) override {}
    void show_boost(const card::BoostView&) override {}
    void ask_question(const card::Question&, std::function<void(bool)> answer) override {
        answer(false);
    }
    void show_warning(const card::Question&) override {}
    void ask_order_confirmation(const card::OrderConfirmation& c,
                                std::function<void(bool)> answer) override {
        world_.check_confirmation(c);
        const Answer a = thread_context().world == &world_ && thread_context().intent
                             ? thread_context().intent->answer
                             : Answer::confirm;
        if (a == Answer::leave_open) return;  // PANIC or the wait ends it
        answer(a == Answer::confirm);
    }
    void request_reload() override {}

  private:
    World& world_;
};

// Runs every posted task at once on the posting thread, one at a time like a UI thread, so each
// message is checked at the moment it is shown, with what its poster has seen.
class SerialPort final : public card::ViewPort {
  public:
    explicit SerialPort(card::CardView& view) : view_(view) {}
    void post(std::function<void(card::CardView&)> task, int) override {
        std::lock_guard lock(m_);
        task(view_);
    }

  private:
    card::CardView& view_;
    std::recursive_mutex m_;  // a dialog's answer may post again
};

// What the card trades through, with a hook after each leg it sends (to press PANIC, rebuild the
// cards or lose reads in the middle of an order); the hook runs outside every terminal lock.
class HookApi final : public ForwardingApi {
  public:
    using ForwardingApi::ForwardingApi;
    std::function<void(const mt5::OrderTag&)> after_send;  // set by the sequential run only

    mt5::OrderResult invia_ordine_marcato(const std::string& p, const std::string& s, int tipo,
                                          double volume, double punti, bool is_prop, double sl,
                                          double tp, const mt5::OrderTag& tag) override {
        const auto r = in_->invia_ordine_marcato(p, s, tipo, volume, punti, is_prop, sl, tp, tag);
        if (after_send) after_send(tag);
        return r;
    }
};

// Threads of the concurrent run, waited for within a bound.
class Actors {
  public:
    ~Actors() {
        for (auto& t : threads_)
            if (t.joinable()) t.detach();
    }
    template <class F>
    void run(F&& f) {
        {
            std::lock_guard lock(m_);
            ++active_;
        }
        threads_.emplace_back([this, f = std::forward<F>(f)]() mutable {
            f();
            std::lock_guard lock(m_);
            --active_;
            cv_.notify_all();
        });
    }
    // Joins every thread; false (and the threads left running) when some did not end in time.
    bool join(std::chrono::seconds bound) {
        bool ended = false;
        {
            std::unique_lock lock(m_);
            ended = cv_.wait_for(lock, bound, [&] { return active_ == 0; });
        }
        if (!ended) return false;
        for (auto& t : threads_) t.join();
        threads_.clear();
        return true;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int active_ = 0;
    std::vector<std::thread> threads_;
};

mt5::sim::OutcomeFaults campaign_faults(Ms late_by) {
    mt5::sim::OutcomeFaults f;
    f.open.lost_answer = 0.04;
    f.open.late_answer = 0.03;
    f.open.partial_fill = 0.04;
    f.open.placed_later = 0.03;
    f.open.placed_never = 0.02;
    f.open.refused = 0.05;
    f.open.stop_answering = 0.02;
    f.close.refused = 0.15;
    f.close.lost_answer = 0.03;
    f.close.late_answer = 0.02;
    f.close.stop_answering = 0.01;
    f.late_by = late_by;
    f.silence = Ms(8000);
    return f;
}

// ---------------------------------------------------------------------------------------------
// The run

class Campaign {
  public:
    explicit Campaign(const CampaignOptions& o)
        : options_(o),
          clock_(1741435200),  // a Saturday noon UTC: the simulated market never closes
          sim_(o.profiles ? mt5::sim::demo_market(1, o.seed) : mt5::sim::demo_config(1, o.seed),
               clock_),
          prop_(mt5::sim::demo_prop_path(1)),
          hedge_(mt5::sim::demo_hedge_path(1)),
          world_(sim_, clock_, prop_, hedge_, result_, o.concurrent ? 3 : 2),
          terminal_(sim_, sim_, world_, ""),
          workers_(std::make_shared<CampaignWorkers>(world_, o.concurrent)),
          view_(world_),
          port_(std::make_shared<SerialPort>(view_)),
          rng_(o.seed) {
        world_.trace_ = o.trace;
        for (const auto* p : {&prop_, &hedge_}) {
            sim_.set_outcome_faults(*p, campaign_faults(Ms(5000)));
            // No spread: the lots a card works out before its first cycle (from its cache, with
            // no spread) and in its cycles agree, so an order's lots are known beforehand.
            sim_.set_spread(*p, p == &prop_ ? "XAUUSD" : "XAUUSD.r", 0);
        }
        const auto diag = dir_ / "closed_trades_diag.txt";
        switch (o.path) {
            case CampaignPath::gate:
                gateway_ = std::make_shared<mt5::Gateway>(terminal_, clock_, diag);
                break;
            case CampaignPath::pool:
                sim_pool_ = std::make_unique<mt5::sim::SimPool>(sim_, clock_);
                watched_pool_ = std::make_unique<WatchedPool>(*sim_pool_, sim_, world_);
                gateway_ = std::make_shared<mt5::Gateway>(*watched_pool_, clock_, diag);
                break;
            case CampaignPath::bridge:
#ifndef _WIN32
                server_ = std::make_unique<mt5::sim::PackageServer>(sim_, clock_);
                bridge_pool_ = std::make_unique<mt5::BridgePool>(fake_bridge_options(*server_));
                watched_pool_ = std::make_unique<WatchedPool>(*bridge_pool_, sim_, world_);
                gateway_ = std::make_shared<mt5::Gateway>(*watched_pool_, clock_, diag);
#endif
                break;
        }
        hook_ = std::make_shared<HookApi>(options_.wrap_api
                                              ? options_.wrap_api(gateway_)
                                              : std::shared_ptr<mt5::TradingApi>(gateway_));
        api_ = hook_;
        paths_ = make_paths(dir_.path(), dir_.path());
        ensure_dirs(paths_);
        state_ = std::make_shared<store::StateFiles>(paths_, clock_);
        config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
        Json rec = store::make_default_trader();
        rec["broker_prop_path"] = prop_;
        rec["broker_hedge_path"] = hedge_;
        rec["auto_ratio"] = false;
        config_->save_traders({config_->make_record(rec)});
        svc_ = card::EngineServices{
            api_, state_, config_, nullptr, workers_, &clock_, {}, {}, paths_.archive_file()};
        timing_.account_wait = Ms(10000);  // real time; the simulator answers at once
        timing_.spread_wait = Ms(10000);
        timing_.confirmation_wait = Ms(200);
        set_engine(card::CardEngine::create(svc_, config_->get_traders()[0], port_, timing_));
        engine()->prepare();
    }

    CampaignResult run() {
        const auto started = std::chrono::steady_clock::now();
        if (options_.concurrent)
            run_concurrent();
        else
            run_sequential();
        world_.finish();
        const auto injected = sim_.outcome_faults_injected();
        for (std::size_t k = 1; k < injected.size(); ++k) {
            result_.faults += injected[k];
            result_.faults_by_kind.emplace_back(
                mt5::sim::outcome_fault_name(static_cast<mt5::sim::OutcomeFault>(k)), injected[k]);
        }
        if (options_.path == CampaignPath::bridge) {
            const auto crashes = static_cast<std::uint64_t>(result_.worker_crashes);
            result_.faults += crashes;
            result_.faults_by_kind.emplace_back("worker_crash", crashes);
        }
        result_.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return result_;
    }

    // Whether the run's threads all ended (otherwise the campaign must outlive them).
    bool ended_cleanly() const {
        return ended_cleanly_;
    }

  private:
    std::shared_ptr<card::CardEngine> engine() {
        std::lock_guard lock(engine_m_);
        return engine_;
    }
    void set_engine(std::shared_ptr<card::CardEngine> e) {
        std::lock_guard lock(engine_m_);
        engine_ = std::move(e);
    }

    // What the window does when it rebuilds the cards: the old card stops, and a new one for the
    // same trader starts from the fields it carries.
    void rebuild() {
        const auto old = engine();
        old->stop();
        const auto carried = old->carried();
        auto next = card::CardEngine::create(svc_, config_->get_traders()[0], port_, timing_);
        next->prepare(carried);
        set_engine(next);
        std::lock_guard lock(world_.m);
        ++result_.rebuilds;
    }

    // The order the campaign asks for: its side, and the lots the card holds now.
    std::shared_ptr<OrderIntent> make_intent(int number, bool buy, bool direct,
                                             const std::shared_ptr<card::CardEngine>& e) {
        auto o = std::make_shared<OrderIntent>();
        o->number = number;
        o->prop_type = buy ? mt5::ORDER_TYPE_BUY : mt5::ORDER_TYPE_SELL;
        const auto st = e->state();
        const bool boost = st.boost_on;
        double lp = st.lotto_prop, lh = st.lotto_hedge;
        if (direct) {
            lp = std::max(lp > 0 ? lp : 0.01, 0.01);
            lh = std::max(lh > 0 ? lh : 0.01, 0.01);
        }
        if (boost) {
            lp = num::round_to(lp * 2, 2);
            lh = num::round_to(lh * 2, 2);
        }
        o->lp = o->asked_lp = lp;
        o->lh = o->asked_lh = lh;
        return o;
    }

    void start_order(const std::shared_ptr<OrderIntent>& o, bool confirmed) {
        ContextScope scope(world_, o);
        const auto e = engine();
        const bool buy = o->prop_type == mt5::ORDER_TYPE_BUY;
        // The lots of the card that takes the command: a rebuild on another thread since the
        // intent was made starts a new card, whose boost switch starts off.
        const auto now = make_intent(o->number, buy, !confirmed, e);
        {
            std::lock_guard lock(world_.m);
            o->lp = o->asked_lp = now->lp;
            o->lh = o->asked_lh = now->lh;
        }
        if (confirmed)
            buy ? e->korvel_buy() : e->korvel_sell();
        else
            buy ? e->execute_buy_direct() : e->execute_sell_direct();
    }

    void set_late_fills(bool late) {
        if (late) ++result_.late_fill_orders;
        for (const auto* p : {&prop_, &hedge_})
            sim_.set_outcome_faults(*p, campaign_faults(late ? Ms(75000) : Ms(5000)));
    }

    // One account's reads go unanswered: positions only, or every read (orders still execute).
    void reads_down(const std::string& path, bool all_reads) {
        world_.act([&] {
            sim_.poll();  // a silenced terminal due to reopen does so first
            auto f = sim_.faults(path);
            (all_reads ? f.reads_unanswered : f.positions_unanswered) = true;
            sim_.set_faults(path, f);
        });
        world_.set_reads_down(path, true);
        std::lock_guard lock(world_.m);
        ++result_.read_faults;
    }
    void reads_up() {
        for (const auto* p : {&prop_, &hedge_}) {
            world_.act([&] {
                sim_.poll();
                auto f = sim_.faults(*p);
                f.positions_unanswered = f.reads_unanswered = false;
                sim_.set_faults(*p, f);
            });
            world_.set_reads_down(*p, false);
        }
    }

    // The market through the prop leg's stop or target.
    void hit_stop(bool target) {
        world_.act([&] {
            const auto pp = sim_.positions(prop_);
            if (pp.empty()) return;
            const auto& p = pp.front();
            const double level = target ? p.tp : p.sl;
            const bool up = (p.type == mt5::POSITION_TYPE_BUY) == target;
            // One point past the level: the hedge leg's own stops, set from its broker's prices,
            // are seldom crossed by the same move, so the prop leg goes alone.
            sim_.set_bid(prop_, p.symbol, up ? level + 0.01 : level - 0.01);
            ++result_.stop_hits;
        });
    }

    // Closes refused on `path` for the next `sends` requests (a close tries up to three
    // filling modes).
    void refuse_closes(const std::string& path, int sends) {
        world_.act([&] {
            sim_.reject_orders(path, mt5::sim::OrderRejection{mt5::TRADE_RETCODE_REJECT,
                                                              "Request rejected", sends});
        });
    }
    void accept_all() {
        for (const auto* p : {&prop_, &hedge_}) world_.act([&] { sim_.accept_orders(*p); });
    }

    // The card refuses orders for the rest of a trading day once its loss nears the daily stop:
    // the campaign moves on to the next trading day (22:00 UTC), which re-arms the stop.
    bool next_day_if_near_stop() {
        const Json rec = engine()->record()->snapshot();
        const auto number = [&](const char* key, double fallback) {
            const auto it = rec.find(key);
            return it != rec.end() && it->is_number() ? it->get<double>() : fallback;
        };
        const double stop_amount = number("size", 100000) * number("dd_stop_pct", 4.6) / 100;
        const auto day = engine()->state().pnl_day_cache;
        if (!day || -*day < 0.6 * stop_amount) return false;
        const std::int64_t shifted = clock_.unix_time() - 22 * 3600;
        const std::int64_t next = (shifted / 86400 + 1) * 86400 + 22 * 3600 + 10;
        clock_.set_unix(static_cast<std::time_t>(next));
        std::lock_guard lock(world_.m);
        ++result_.new_days;
        return true;
    }

    bool close_due() {
        return engine()->state().close_retry.has_value() || sim_.late_orders_pending() > 0;
    }

    // Over the bridge: `path`'s worker dies at its next call (of `op`, when given).
    void crash_worker(const std::string& path, const char* op) {
#ifndef _WIN32
        if (!server_) return;
        server_->crash_next(path, op);
        world_.set_unsure(path);
        std::lock_guard lock(world_.m);
        ++result_.worker_crashes;
#else
        (void)path;
        (void)op;
#endif
    }
    bool bridge() const {
        return options_.path == CampaignPath::bridge;
    }
    // The light watch runs between the cycles (each terminal on its own connection).
    bool watching() const {
        return options_.path != CampaignPath::gate;
    }

    void run_sequential();
    void run_concurrent();
    // One cycle and the pause after it; `in_pause` runs at the pause's `step`-th light watch
    // (behind the one gate, at the end of the pause).
    void sequential_cycle(const std::function<void()>& in_pause = {}, int step = 0);

    CampaignOptions options_;
    CampaignResult result_;
    TempDir dir_;
    FakeClock clock_;
    mt5::sim::SimBroker sim_;
    const std::string prop_, hedge_;
    World world_;
    WatchedTerminal terminal_;  // behind the one gate
    // The backends with a connection per terminal; the bridge's workers end before the server.
    std::unique_ptr<mt5::sim::SimPool> sim_pool_;
#ifndef _WIN32
    std::unique_ptr<mt5::sim::PackageServer> server_;
    std::unique_ptr<mt5::BridgePool> bridge_pool_;
#endif
    std::unique_ptr<WatchedPool> watched_pool_;
    std::shared_ptr<CampaignWorkers> workers_;
    CampaignView view_;
    std::shared_ptr<SerialPort> port_;
    std::shared_ptr<mt5::Gateway> gateway_;
    std::shared_ptr<HookApi> hook_;
    std::shared_ptr<mt5::TradingApi> api_;
    Paths paths_;
    std::shared_ptr<store::StateFiles> state_;
    std::shared_ptr<store::ConfigStore> config_;
    card::EngineServices svc_;
    card::EngineTiming timing_;
    std::mutex engine_m_;
    std::shared_ptr<card::CardEngine> engine_;
    std::mt19937_64 rng_;
    bool ended_cleanly_ = true;
};

// ---------------------------------------------------------------------------------------------
// Sequential: one thread, every interleaving chosen by the seed

void Campaign::sequential_cycle(const std::function<void()>& in_pause, int step) {
    {
        ContextScope scope(world_, nullptr);
        engine()->run_cycle();
    }
    workers_->run_all();
    world_.after_cycle(engine()->order_in_progress());
    if (!watching()) {
        clock_.advance(timing_.cycle_pause);
        if (in_pause) in_pause();
        return;
    }
    // The loop's pause (CardEngine::pause_between_cycles), one light watch at a time, each
    // close it starts run before the next.
    const auto period = timing_.light_watch_period;
    Ms slept{0};
    bool ran = !in_pause;
    for (int k = 0; slept + period < timing_.cycle_pause; ++k) {
        clock_.advance(period);
        slept += period;
        if (!ran && k >= step) {
            ran = true;
            in_pause();
        }
        {
            ContextScope scope(world_, nullptr);
            thread_context().in_pause = true;
            engine()->light_watch(std::min(timing_.cycle_pause - slept, timing_.account_wait));
        }
        workers_->run_all();
    }
    clock_.advance(timing_.cycle_pause - slept);
    if (!ran) in_pause();
}

void Campaign::run_sequential() {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    sequential_cycle();
    sequential_cycle();

    for (int i = 1; i <= options_.orders; ++i) {
        world_.set_order_number(i);
        if (next_day_if_near_stop()) {
            sequential_cycle();
            sequential_cycle();
        }
        ++result_.orders;
        accept_all();
        set_late_fills(unit(rng_) < 0.25);
        const bool buy = unit(rng_) < 0.5;
        const bool confirmed = unit(rng_) < 0.5;
        const bool boost = unit(rng_) < 0.2;
        engine()->on_boost_change(boost);
        auto o = make_intent(i, buy, !confirmed, engine());
        if (confirmed && unit(rng_) < 0.05) o->answer = Answer::cancel;
        // What happens while the order sends its legs, right after its prop leg went out.
        const double mid = unit(rng_);
        const bool reads_mid = unit(rng_) < 0.5;  // which account loses its reads
        bool hooked = false;
        std::function<void()> after_prop;
        if (mid < 0.06) {
            after_prop = [&] {
                ++result_.panics;
                ContextScope scope(world_, nullptr);
                engine()->panic_trader();
            };
        } else if (mid < 0.10) {
            after_prop = [&] { rebuild(); };
        } else if (mid < 0.16) {
            after_prop = [&] { reads_down(reads_mid ? prop_ : hedge_, unit(rng_) < 0.3); };
        } else if (mid < 0.19) {
            after_prop = [&] {
                // A remote command while the order holds the guard: refused.
                ++result_.extra_commands;
                auto other = make_intent(i, !buy, true, engine());
                ContextScope scope(world_, other);
                buy ? engine()->execute_sell_direct() : engine()->execute_buy_direct();
            };
        } else if (mid < 0.24 && bridge()) {
            // The worker dies on the next order it is given there: the HEDGE leg, or a close of
            // the PROP leg; the request never reaches the terminal and its answer is lost.
            after_prop = [&] { crash_worker(reads_mid ? prop_ : hedge_, "order_send"); };
        }
        if (after_prop) {
            // The hook runs inside the order, after the prop leg's first send.
            hook_->after_send = [&, after_prop](const mt5::OrderTag& tag) {
                if (hooked || tag.comment.empty() || tag.comment.back() != 'P') return;
                hooked = true;
                after_prop();
            };
        }
        world_.set_order_running(true);
        start_order(o, confirmed);
        confirmed ? ++result_.confirmed : ++result_.remote;
        workers_->run_all();
        hook_->after_send = nullptr;
        if (engine()->order_in_progress())
            world_.violation(rule::GUARD, "the order guard is still held after the order");
        world_.set_order_running(false);
        reads_up();

        // The market and the operator act while the legs are open.
        const int hit_at = unit(rng_) < 0.35 ? static_cast<int>(unit(rng_) * 10) : -1;
        const bool hit_target = unit(rng_) < 0.3;
        const int refuse = unit(rng_) < 0.5 ? 1 + static_cast<int>(unit(rng_) * 6) : 0;
        const int panic_at = unit(rng_) < 0.12 ? 4 : -1;
        const int reads_at = unit(rng_) < 0.2 ? static_cast<int>(unit(rng_) * 8) : -1;
        const int reads_for = 1 + static_cast<int>(unit(rng_) * 3);
        const bool reads_prop = unit(rng_) < 0.5;
        const bool reads_all = unit(rng_) < 0.3;
        const bool rebuild_at = unit(rng_) < 0.1;
        // The stop comes between two cycles, at one of the pause's light watches; sometimes the
        // HEDGE account stops answering at that moment, for the next cycle.
        const int hit_step = static_cast<int>(unit(rng_) * 9);
        const bool reads_with_hit = unit(rng_) < 0.25;
        const int crash_at = bridge() && unit(rng_) < 0.15 ? static_cast<int>(unit(rng_) * 10) : -1;
        const bool crash_prop = unit(rng_) < 0.5;
        const auto hit = [&] {
            hit_stop(hit_target);
            // The partner leg's close refused, once or twice.
            if (refuse > 0) refuse_closes(hedge_, refuse);
            if (reads_with_hit) reads_down(hedge_, false);
        };
        for (int k = 0; k < 10; ++k) {
            if (hit_at >= 0 && reads_with_hit && k == hit_at + 2) reads_up();
            if (k == crash_at) crash_worker(crash_prop ? prop_ : hedge_, "positions_get");
            if (k == reads_at) reads_down(reads_prop ? prop_ : hedge_, reads_all);
            if (reads_at >= 0 && k == reads_at + reads_for) reads_up();
            if (k == panic_at) {
                ++result_.panics;
                ContextScope scope(world_, nullptr);
                engine()->panic_trader();
                workers_->run_all();
            }
            if (rebuild_at && k == 6) rebuild();
            // A lone leg four cycles old: the watchdog's close is refused once.
            if (world_.lone_streak() == 4 && unit(rng_) < 0.3) {
                const std::string side = world_.lone_side();
                if (!side.empty()) refuse_closes(side, 3);
            }
            if (k == hit_at)
                sequential_cycle(hit, hit_step);
            else
                sequential_cycle();
        }
        reads_up();
        // Close out before the next order: PANIC once, then cycles until both accounts are flat,
        // no close is due and nothing will execute late.
        bool closed_out = false;
        for (int k = 0; k < 60; ++k) {
            const bool open = !world_.flat();
            if (!open && !close_due()) {
                closed_out = true;
                break;
            }
            if (k % 20 == 0 && open) {
                ++result_.panics;
                ContextScope scope(world_, nullptr);
                engine()->panic_trader();
                workers_->run_all();
            }
            sequential_cycle();
        }
        if (!closed_out) {
            world_.violation(rule::LEFT_OPEN, "positions still open (or due) after 60 cycles");
            break;  // the next orders would start from open accounts
        }
    }
    if (engine()->order_in_progress())
        world_.violation(rule::GUARD, "the order guard is held at the end");
    engine()->stop();
    workers_->run_all();
}

// ---------------------------------------------------------------------------------------------
// Concurrent: the cycles on a monitoring thread, the card's workers on real threads, and PANIC,
// remote commands, lost reads and rebuilds on threads of their own during the orders

void Campaign::run_concurrent() {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::atomic<bool> stop{false};
    std::mutex cm;
    std::condition_variable ccv;
    int cycles = 0;
    Actors monitor;
    monitor.run([&] {
        while (!stop) {
            const auto e = engine();
            {
                ContextScope scope(world_, nullptr);
                e->run_cycle();
            }
            // A close the cycle started ends before the next cycle, as it does within the
            // application's three seconds; orders go on meanwhile.
            workers_->wait_closes(std::chrono::seconds(5));
            world_.after_cycle(e->order_in_progress());
            {
                std::lock_guard lock(cm);
                ++cycles;
            }
            ccv.notify_all();
            if (watching()) {
                ContextScope scope(world_, nullptr);
                thread_context().in_pause = true;
                e->pause_between_cycles();
            } else {
                clock_.sleep_for(timing_.cycle_pause);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto wait_cycles = [&](int n) {
        std::unique_lock lock(cm);
        const int target = cycles + n;
        if (!ccv.wait_for(lock, THREAD_BOUND, [&] { return cycles >= target; })) {
            lock.unlock();
            world_.violation(rule::HUNG, "the monitoring cycles stopped");
            return false;
        }
        return true;
    };
    const auto done = [&](const std::shared_ptr<OrderIntent>& o) {
        std::lock_guard lock(world_.m);
        o->done = true;
    };
    const auto is_done = [&](const std::shared_ptr<OrderIntent>& o) {
        std::lock_guard lock(world_.m);
        return o->done;
    };
    const auto us = [&](double max_us) {
        return std::chrono::microseconds(static_cast<int>(unit(rng_) * max_us));
    };
    const auto count = [&](int CampaignResult::*field) {
        std::lock_guard lock(world_.m);
        ++(result_.*field);
    };

    bool hung = !wait_cycles(2);
    for (int i = 1; i <= options_.orders && !hung; ++i) {
        world_.set_order_number(i);
        if (next_day_if_near_stop()) hung = !wait_cycles(2);
        count(&CampaignResult::orders);
        accept_all();
        set_late_fills(unit(rng_) < 0.25);
        const bool buy = unit(rng_) < 0.5;
        const bool confirmed = unit(rng_) < 0.5;
        const bool boost = unit(rng_) < 0.2;
        engine()->on_boost_change(boost);
        auto o = make_intent(i, buy, !confirmed, engine());
        if (confirmed) {
            const double a = unit(rng_);
            o->answer = a < 0.04 ? Answer::cancel : a < 0.07 ? Answer::leave_open : Answer::confirm;
        }
        count(confirmed ? &CampaignResult::confirmed : &CampaignResult::remote);

        world_.set_order_running(true);
        Actors actors;
        if (confirmed) {
            // The button: its worker is the card's own.
            workers_->on_done(o, [&, o] { done(o); });
            start_order(o, true);
        } else {
            actors.run([&, o] {
                start_order(o, false);
                done(o);
            });
        }
        if (unit(rng_) < 0.15) {
            const auto delay = us(3000);
            actors.run([&, delay] {
                std::this_thread::sleep_for(delay);
                count(&CampaignResult::panics);
                ContextScope scope(world_, nullptr);
                engine()->panic_trader();
            });
        }
        if (unit(rng_) < 0.10) {
            const auto delay = us(3000);
            actors.run([&, delay] {
                std::this_thread::sleep_for(delay);
                const auto old = engine();
                rebuild();
                // The old card's loop ends the cycle it was in.
                ContextScope scope(world_, nullptr);
                old->run_cycle();
            });
        }
        if (unit(rng_) < 0.10) {
            const auto delay = us(3000);
            actors.run([&, delay, buy, i] {
                std::this_thread::sleep_for(delay);
                count(&CampaignResult::extra_commands);
                const auto e = engine();
                ContextScope scope(world_, make_intent(i, !buy, true, e));
                buy ? e->execute_sell_direct() : e->execute_buy_direct();
            });
        }
        if (unit(rng_) < 0.15) {
            const auto delay = us(2000);
            const auto lasting = us(3000);
            const bool prop_side = unit(rng_) < 0.5;
            const bool all_reads = unit(rng_) < 0.3;
            actors.run([&, delay, lasting, prop_side, all_reads] {
                std::this_thread::sleep_for(delay);
                reads_down(prop_side ? prop_ : hedge_, all_reads);
                std::this_thread::sleep_for(lasting);
                reads_up();
            });
        }
        if (bridge() && unit(rng_) < 0.10) {
            const auto delay = us(2000);
            const bool prop_side = unit(rng_) < 0.5;
            const char* op = unit(rng_) < 0.5 ? "order_send" : "";
            actors.run([&, delay, prop_side, op] {
                std::this_thread::sleep_for(delay);
                crash_worker(prop_side ? prop_ : hedge_, op);
            });
        }
        if (unit(rng_) < 0.05) {
            actors.run([&] {
                count(&CampaignResult::extra_commands);
                const auto e = engine();
                e->reset_hedge_lots_cum();
                e->reset_lotto_ts();
            });
        }
        if (!actors.join(THREAD_BOUND)) {
            world_.violation(rule::HUNG, "an order or an action did not end");
            hung = true;
            break;
        }
        const auto waited = std::chrono::steady_clock::now();
        while (!is_done(o)) {
            if (std::chrono::steady_clock::now() - waited > THREAD_BOUND) {
                world_.violation(rule::HUNG, "the order did not end");
                hung = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (hung) break;
        // A second command may have become an order of its own once the first ended.
        for (int k = 0; k < 50 && engine()->order_in_progress(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (engine()->order_in_progress())
            world_.violation(rule::GUARD, "the order guard is still held after the order");
        world_.set_order_running(false);
        reads_up();

        const int hit_at = unit(rng_) < 0.35 ? static_cast<int>(unit(rng_) * 10) : -1;
        const bool hit_target = unit(rng_) < 0.3;
        const int refuse = unit(rng_) < 0.5 ? 1 + static_cast<int>(unit(rng_) * 6) : 0;
        const int panic_at = unit(rng_) < 0.12 ? static_cast<int>(unit(rng_) * 10) : -1;
        const bool reads_with_hit = unit(rng_) < 0.25;
        for (int k = 0; k < 10 && !hung; ++k) {
            if (hit_at >= 0 && reads_with_hit && k == hit_at + 2) reads_up();
            if (k == hit_at) {
                hit_stop(hit_target);
                if (refuse > 0) refuse_closes(hedge_, refuse);
                if (reads_with_hit) reads_down(hedge_, false);
            }
            if (k == panic_at) {
                count(&CampaignResult::panics);
                ContextScope scope(world_, nullptr);
                engine()->panic_trader();
            }
            hung = !wait_cycles(1);
        }
        reads_up();  // a spell begun with a late stop may reach past the legs' cycles
        bool closed_out = false;
        for (int k = 0; k < 60 && !hung; ++k) {
            const bool open = !world_.flat();
            if (!open && !close_due()) {
                closed_out = true;
                break;
            }
            if (k % 20 == 0 && open) {
                count(&CampaignResult::panics);
                ContextScope scope(world_, nullptr);
                engine()->panic_trader();
            }
            hung = !wait_cycles(1);
        }
        if (!closed_out && !hung) {
            world_.violation(rule::LEFT_OPEN, "positions still open (or due) after 60 cycles");
            hung = true;  // the next orders would start from open accounts
        }
    }
    stop = true;
    if (!monitor.join(THREAD_BOUND)) {
        world_.violation(rule::HUNG, "the monitoring thread did not end");
        ended_cleanly_ = false;
    }
    engine()->stop();
    if (!workers_->wait_idle(THREAD_BOUND)) {
        world_.violation(rule::HUNG, "a card worker did not end");
        ended_cleanly_ = false;
    }
}

}  // namespace

const char* campaign_path_name(CampaignPath path) {
    switch (path) {
        case CampaignPath::pool:
            return "pool";
        case CampaignPath::gate:
            return "gate";
        case CampaignPath::bridge:
            return "bridge";
    }
    return "?";
}

bool campaign_path_available(CampaignPath path) {
#ifdef _WIN32
    return path != CampaignPath::bridge;
#else
    (void)path;
    return true;
#endif
}

CampaignResult run_fault_campaign(const CampaignOptions& options) {
    korvel::test::set_env("TZ", "UTC");
    korvel::test::apply_tz();
    auto campaign = std::make_unique<Campaign>(options);
    CampaignResult r = campaign->run();
    // A thread that did not end still uses the campaign: it is left to it.
    if (!campaign->ended_cleanly()) (void)campaign.release();
    korvel::test::unset_env("TZ");
    korvel::test::apply_tz();
    return r;
}

}  // namespace korvel::test
