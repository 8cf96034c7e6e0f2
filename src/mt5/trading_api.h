#pragma once

// What the rest of the program needs of the terminals, as an interface: the cards take it
// injected, so their tests can script accounts without a terminal. mt5::Gateway (mt5/gateway.h) is
// the real one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mt5/types.h"

namespace korvel::mt5 {

class TradingApi {
  public:
    virtual ~TradingApi() = default;
    // Each terminal is served on its own connection (a lock per terminal): calls to different
    // terminals neither wait for each other nor switch one attachment. False over a backend
    // that attaches one terminal at a time, where every extra call to the other account of a
    // pair costs a switch.
    virtual bool terminals_apart() const { return false; }
    // The account `path` must show from now on; nothing: the first account it shows is taken.
    // Every read and order on a terminal that shows another is refused (an unknown answer,
    // nothing sent), and wrong_account() then says which account it showed.
    virtual void expect_login(const std::string& path, std::optional<std::int64_t> login) {
        (void)path;
        (void)login;
    }
    // The account `path` showed when it was last refused for not being the expected one;
    // nothing once it shows the expected account again (or no expectation is set).
    virtual std::optional<WrongAccount> wrong_account(const std::string& path) {
        (void)path;
        return std::nullopt;
    }
    virtual LotResult calcola_lotto(const std::string& path, const std::string& simbolo,
                                    double soldi, double dp, double spread, bool is_prop) = 0;
    virtual bool lotto_spec_cached(const std::string& path, const std::string& simbolo) const = 0;
    // The symbol's point on `path` (from the symbol data lot sizing keeps, read when missing),
    // or nothing. Points of two brokers differ for one instrument (gold at 2 and at 3 digits): a
    // distance is carried from one leg to the other as a price, through both points.
    virtual std::optional<double> punto_simbolo(const std::string& path,
                                                const std::string& simbolo) {
        (void)path;
        (void)simbolo;
        return std::nullopt;
    }
    // Whether `path` would take this order now: the terminal and the account may trade by
    // program, the volume lies on the symbol's grid and limits, the stops sit where the broker
    // allows them. Nothing is sent. A backend that cannot tell answers ok.
    virtual OrderCheck verifica_ordine(const std::string& path, const std::string& simbolo,
                                       int tipo, double volume, double punti, double sl_ratio,
                                       double tp_ratio) {
        (void)path;
        (void)simbolo;
        (void)tipo;
        (void)volume;
        (void)punti;
        (void)sl_ratio;
        (void)tp_ratio;
        return OrderCheck{OrderCheck::Verdict::ok, OrderCheck::Cause::none, {}, {}, {}, {}};
    }
    virtual std::optional<AccountSnapshot> get_account_info(const std::string& path) = 0;
    virtual int conta_posizioni_live(const std::string& path) = 0;
    virtual std::optional<int> get_spread(const std::string& path, const std::string& simbolo) = 0;
    virtual std::vector<ClosedTrade> get_closed_trades(const std::string& path,
                                                       double from_timestamp) = 0;
    // The account's whole deal history, or nothing when it could not be read. The card rebuilds
    // what a firm's rules follow from it (a trailing high, the firm's trading days).
    virtual std::optional<DealHistory> get_deal_history(const std::string& path) {
        (void)path;
        return std::nullopt;
    }
    virtual std::optional<double> get_daily_pnl(const std::string& path) = 0;
    virtual std::optional<double> get_daily_closed_pnl(const std::string& path) = 0;
    virtual OrderResult invia_ordine(const std::string& path, const std::string& simbolo, int tipo,
                                     double volume, double punti, bool is_prop, double sl_ratio,
                                     double tp_ratio) = 0;
    virtual int chiudi_posizioni(const std::string& path) = 0;

    // The same order carrying `tag`. Unlike invia_ordine it never sends the request again after
    // an answer that leaves the outcome open (no answer, partial fill, placed but not filled): it
    // answers `unknown` and the caller reads the account before any further attempt.
    virtual OrderResult invia_ordine_marcato(const std::string& path, const std::string& simbolo,
                                             int tipo, double volume, double punti, bool is_prop,
                                             double sl_ratio, double tp_ratio,
                                             const OrderTag& tag) {
        (void)tag;
        return invia_ordine(path, simbolo, tipo, volume, punti, is_prop, sl_ratio, tp_ratio);
    }
    // The account's open positions, or nothing when it could not be read.
    virtual std::optional<std::vector<OpenPosition>> posizioni_aperte(const std::string& path) {
        (void)path;
        return std::nullopt;
    }
    // Closes the open positions whose magic number and comment are `tag`'s; answers how many.
    virtual int chiudi_posizioni_marcate(const std::string& path, const OrderTag& tag) {
        (void)path;
        (void)tag;
        return 0;
    }
    // What `tag`'s leg left in the account (positions, pending orders, orders that ended), or
    // nothing when the account could not be read whole.
    virtual std::optional<LegTrace> traccia_ordine_marcato(const std::string& path,
                                                           const OrderTag& tag) {
        (void)path;
        (void)tag;
        return std::nullopt;
    }
    // The same closes with each request's details (prices, return codes) for the execution
    // journal. A backend that does not give them answers the count alone.
    virtual CloseReport chiudi_posizioni_dettaglio(const std::string& path) {
        return CloseReport{chiudi_posizioni(path), {}};
    }
    virtual CloseReport chiudi_posizioni_marcate_dettaglio(const std::string& path,
                                                           const OrderTag& tag) {
        return CloseReport{chiudi_posizioni_marcate(path, tag), {}};
    }
    // Closes `volume` lots of `tag`'s leg (part of a position where the leg holds more), so a
    // pair can be brought back to its proportion; each request's details as above. A backend
    // that cannot answers nothing done; either way the caller reads the leg back.
    virtual CloseReport riduci_posizioni_marcate(const std::string& path, const OrderTag& tag,
                                                 double volume) {
        (void)path;
        (void)tag;
        (void)volume;
        return {};
    }
    // Cancels the pending orders that carry `tag`; answers how many the terminal cancelled.
    virtual int annulla_ordini_marcati(const std::string& path, const OrderTag& tag) {
        (void)path;
        (void)tag;
        return 0;
    }
};

}  // namespace korvel::mt5
