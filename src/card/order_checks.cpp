#include "card/order_checks.h"

#include <cmath>

#include "core/numfmt.h"

namespace korvel::card {

namespace {

std::string cause_text(mt5::OrderCheck::Cause cause, const std::string& detail,
                       const std::string& leg) {
    using Cause = mt5::OrderCheck::Cause;
    switch (cause) {
        case Cause::none:
        case Cause::unreachable:
            return "⛔ " + leg + " non risponde";
        case Cause::wrong_account:
            return "⛔ Conto " + leg + " diverso da quello atteso";
        case Cause::not_connected:
            return "⛔ Terminale " + leg + " non connesso al server";
        case Cause::algo_off:
            return "⛔ Trading algoritmico disattivato nel terminale " + leg;
        case Cause::server_algo_off:
            return "⛔ Trading algoritmico non consentito dal server sul conto " + leg;
        case Cause::account_no_trade:
            return "⛔ Conto " + leg + " senza permesso di trading";
        case Cause::netting:
            return "⛔ Conto " + leg + " in modalità netting: non gestito";
        case Cause::no_symbol:
            return "⛔ " + leg + ": simbolo non trovato: " + detail;
        case Cause::volume:
        case Cause::stops:
            return "⛔ " + leg + ": " + detail;
    }
    return "⛔ " + leg;
}

}  // namespace

std::string order_check_text(const mt5::OrderCheck& check, const std::string& leg) {
    if (check.verdict == mt5::OrderCheck::Verdict::ok) return {};
    return cause_text(check.cause, check.detail, leg) + " — ordine non inviato";
}

std::string trade_block_text(mt5::OrderCheck::Cause cause, const std::string& leg) {
    return cause_text(cause, {}, leg);
}

std::string close_block_text(mt5::OrderCheck::Cause cause) {
    using Cause = mt5::OrderCheck::Cause;
    switch (cause) {
        case Cause::not_connected:
            return "terminale non connesso al server";
        case Cause::algo_off:
            return "trading algoritmico disattivato nel terminale";
        case Cause::server_algo_off:
            return "il server non consente il trading algoritmico sul conto";
        case Cause::account_no_trade:
            return "conto senza permesso di trading";
        case Cause::wrong_account:
            return "conto diverso da quello atteso";
        default:
            return {};
    }
}

double hedge_points(double distanza, std::optional<double> prop_point,
                    std::optional<double> hedge_point) {
    if (!prop_point || !hedge_point || !(*prop_point > 0) || !(*hedge_point > 0)) return distanza;
    // Rounded to a millionth of a point: 200 × 0.01 / 0.001 is 1999.9999999999998 in binary.
    return num::round_to(distanza * *prop_point / *hedge_point, 6);
}

std::string beyond_max_text(const std::string& leg, double wanted, double volume_max) {
    return "⛔ " + leg + ": servono " + num::fixed(wanted, 2) + " lotti, il massimo del simbolo è " +
           num::fixed(volume_max, 2) + " — ordine non inviato";
}

}  // namespace korvel::card
