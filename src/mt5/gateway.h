#pragma once

// The terminal gateway: lot sizing, account and history queries, order placement and closing.
// Every operation attaches through the gate, asks the terminal, releases on every way out and
// answers a plain value instead of throwing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mt5/gate.h"
#include "mt5/terminal_pool.h"
#include "mt5/trading_api.h"
#include "mt5/types.h"

namespace korvel::mt5 {

// Why an account cannot take the program's orders, from what its terminal and account say of
// themselves; nothing when they allow it.
std::optional<OrderCheck::Cause> trade_block(const std::optional<TerminalInfo>& terminal,
                                             const AccountInfo& account);

// A broker's clock offset this terminal showed, and when (UNIX seconds).
struct KnownOffset {
    std::int64_t offset = 0;
    std::int64_t seen_at = 0;
};

// Summer time in New York and in the European Union at a UTC moment.
bool us_summer_time(std::int64_t utc);
bool eu_summer_time(std::int64_t utc);
// The offset of a broker at UTC+2 with summer time (UTC+3), when no tick tells: the calendars
// agree, or `known` tells which one the broker follows, or New York's.
std::int64_t usual_broker_offset(std::int64_t utc, std::optional<KnownOffset> known);

// The last offset each terminal path showed.
class OffsetMemory {
  public:
    std::optional<KnownOffset> get(const std::string& path) {
        std::lock_guard hold(m_);
        const auto it = known_.find(path);
        if (it == known_.end()) return std::nullopt;
        return it->second;
    }
    void put(const std::string& path, KnownOffset k) {
        std::lock_guard hold(m_);
        known_[path] = k;
    }

  private:
    std::mutex m_;
    std::map<std::string, KnownOffset> known_;
};

class Gateway final : public TradingApi {
  public:
    // `diag_file`: "closed_trades_diag.txt" in the log folder.
    // Over a package that attaches the process to one terminal at a time: one gate for every
    // terminal, with the warm connection.
    Gateway(Terminal& terminal, Clock& clock, std::filesystem::path diag_file,
            std::chrono::milliseconds lock_timeout = TerminalGate::DEFAULT_LOCK_TIMEOUT);
    // Over a backend that serves each terminal on its own connection: one gate (lock) per
    // terminal path, so calls to different terminals run side by side.
    Gateway(TerminalPool& pool, Clock& clock, std::filesystem::path diag_file,
            std::chrono::milliseconds lock_timeout = TerminalGate::DEFAULT_LOCK_TIMEOUT);

    // The price deviation (points) every request accepts; nothing: twice the symbol's spread,
    // at least 20 points. Set before the gateway is shared.
    void set_deviation_points(std::optional<int> points);

    // The one gate (single-attachment backends only).
    TerminalGate& gate() { return *gate_; }
    // The gate every operation on `path` goes through.
    TerminalGate& gate_for(const std::string& path);
    Clock& clock() { return clock_; }
    bool terminals_apart() const override { return pool_ != nullptr; }
    // Every read and order on `path` first checks the account its terminal shows (the account
    // snapshot with the login it reads anyway; the others with one account_info): a terminal on
    // another account answers nothing, and nothing is sent to it. Over a pool the expectation
    // also goes to the connection, which refuses the terminal where it is reached.
    void expect_login(const std::string& path, std::optional<std::int64_t> login) override;
    std::optional<WrongAccount> wrong_account(const std::string& path) override;

    // Lot sizing: the volume at which `dp` points are worth `soldi`; spread lengthens the prop
    // leg's distance and shortens the hedge leg's. Debug text "1pt=… step=… min=… lotto=… eff_dp=…"
    // (prefixed "cache_hit " when served from the cache) or "no_init" / "no_info" / the error.
    LotResult calcola_lotto(const std::string& path, const std::string& simbolo, double soldi,
                            double dp, double spread = 0.0, bool is_prop = true) override;
    // Whether (path, symbol) has a spec read within SPEC_MAX_AGE.
    bool lotto_spec_cached(const std::string& path, const std::string& simbolo) const override;
    std::optional<double> punto_simbolo(const std::string& path,
                                        const std::string& simbolo) override;
    OrderCheck verifica_ordine(const std::string& path, const std::string& simbolo, int tipo,
                               double volume, double punti, double sl_ratio,
                               double tp_ratio) override;
    // How long a symbol's spec serves lot sizing before it is read again (tick values of
    // cross-currency symbols move with the price). A path whose account changes drops its specs
    // at once.
    static constexpr std::chrono::minutes SPEC_MAX_AGE{5};

    std::optional<AccountSnapshot> get_account_info(const std::string& path) override;
    // Open positions, or -1 when the account could not be asked.
    int conta_posizioni_live(const std::string& path) override;
    std::optional<int> get_spread(const std::string& path, const std::string& simbolo) override;
    std::vector<ClosedTrade> get_closed_trades(const std::string& path,
                                               double from_timestamp) override;
    std::optional<double> get_daily_pnl(const std::string& path) override;
    std::optional<double> get_daily_closed_pnl(const std::string& path) override;
    std::optional<DealHistory> get_deal_history(const std::string& path) override;

    OrderResult invia_ordine(const std::string& path, const std::string& simbolo, int tipo,
                             double volume, double punti, bool is_prop = true,
                             double sl_ratio = 1.0, double tp_ratio = 3.0) override;
    // Closes every open position of the account; answers how many closed.
    int chiudi_posizioni(const std::string& path) override;

    OrderResult invia_ordine_marcato(const std::string& path, const std::string& simbolo, int tipo,
                                     double volume, double punti, bool is_prop, double sl_ratio,
                                     double tp_ratio, const OrderTag& tag) override;
    std::optional<std::vector<OpenPosition>> posizioni_aperte(const std::string& path) override;
    int chiudi_posizioni_marcate(const std::string& path, const OrderTag& tag) override;
    CloseReport chiudi_posizioni_dettaglio(const std::string& path) override;
    CloseReport chiudi_posizioni_marcate_dettaglio(const std::string& path,
                                                   const OrderTag& tag) override;
    CloseReport riduci_posizioni_marcate(const std::string& path, const OrderTag& tag,
                                         double volume) override;
    std::optional<LegTrace> traccia_ordine_marcato(const std::string& path,
                                                   const OrderTag& tag) override;
    int annulla_ordini_marcati(const std::string& path, const OrderTag& tag) override;

  private:
    std::unique_ptr<TerminalGate> gate_;  // single-attachment backends
    TerminalPool* pool_ = nullptr;        // per-terminal backends
    std::chrono::milliseconds lock_timeout_;
    std::mutex gates_lock_;  // guards gates_ (never held across a terminal call)
    std::map<std::string, std::unique_ptr<TerminalGate>> gates_;

    // The account check (see expect_login): true when `path` has no expected login or its
    // terminal shows it; a refusal is remembered for wrong_account() and logged once.
    bool account_ok(Terminal& t, const std::string& path);
    bool account_matches(const std::string& path, std::int64_t login);
    std::mutex logins_lock_;  // guards expected_ and refused_; never held across a terminal call
    std::map<std::string, std::int64_t> expected_;
    std::map<std::string, WrongAccount> refused_;

    OrderResult send_order(const std::string& path, const std::string& simbolo, int tipo,
                           double volume, double punti, double sl_ratio, double tp_ratio,
                           const OrderTag* tag);
    // `fills`, when given, gets one entry per request sent; `at_most`, when given, closes only
    // that many lots (parts of positions), stopping at the first request not seen done.
    // `found_flat`, when given, is set when the account was read and held nothing to close.
    int close_positions(const std::string& path, const OrderTag* only,
                        std::vector<CloseFill>* fills, std::optional<double> at_most = std::nullopt,
                        bool* found_flat = nullptr);
    int deviation_for(const SymbolInfo& info) const;
    OffsetMemory offsets_;

    // Marked legs (gateway_legs.cpp): what the broker keeps of a leg besides its comment.
    struct LegIds {
        std::string symbol;
        int type = 0;
        std::int64_t sent_after = 0;  // server clock: the tick the request was priced on
        std::set<std::uint64_t> orders;
        std::set<std::uint64_t> positions;
    };
    void note_leg_sent(const std::string& path, const OrderTag& tag, const std::string& symbol,
                       int type, std::int64_t sent_after);
    // Whether a request of `tag`'s leg went to `path` before (the rest of a partial fill).
    bool leg_sent_before(const std::string& path, const OrderTag& tag);
    void note_leg_ids(const std::string& path, const OrderTag& tag, std::uint64_t order,
                      std::uint64_t position);
    // Whether a record (an order: `id` its ticket; a position: its identifier) is `tag`'s leg:
    // it carries the mark, or the leg's magic number and a ticket known to be the leg's.
    bool leg_owns(const std::string& path, const OrderTag& tag, std::int64_t magic,
                  const std::string& comment, std::uint64_t id, bool position);
    // Takes as the leg's the orders with its magic number, symbol and direction set up since it
    // was sent that no other leg holds and no other mark names (a lost answer named none).
    void find_leg_orders(const std::string& path, const OrderTag& tag,
                         const std::vector<Order>& orders);
    // Gives positions known to be a leg's (by identifier) the leg's comment back.
    void restore_marks(const std::string& path, std::vector<OpenPosition>& positions,
                       const std::vector<std::uint64_t>& identifiers);
    std::mutex legs_lock_;  // guards legs_; never held across a terminal call
    std::map<std::pair<std::string, std::string>, LegIds> legs_;
    std::optional<int> deviation_points_;
    Clock& clock_;
    std::filesystem::path diag_file_;
    struct CachedSpec {
        SymbolSpec spec;
        double read_at = 0.0;  // UNIX seconds
    };
    bool spec_fresh(double read_at) const;
    void drop_specs(const std::string& path);
    // Reads the symbol's spec from the terminal; the gate must be held. Nothing: no data.
    std::optional<SymbolSpec> read_spec(TerminalGate& gate, const std::string& path,
                                        const std::string& simbolo);
    void store_spec(const std::string& path, const std::string& simbolo, const SymbolSpec& spec);
    // The login `path` showed last; a different one drops the path's specs.
    void note_login(const std::string& path, std::int64_t login);
    std::map<std::string, std::int64_t> seen_login_;  // guarded by logins_lock_
    mutable std::mutex spec_cache_lock_;  // taken after the gate lock, never while waiting for it
    std::map<std::pair<std::string, std::string>, CachedSpec> spec_cache_;
};

}  // namespace korvel::mt5
