#include "card/order_risk.h"

#include <algorithm>

#include "core/numfmt.h"

namespace korvel::card {

namespace {

// "$300 su $4,200"; "$300 su —" while the room is unknown.
std::string against(double risk, const std::optional<double>& room, const std::string& sign) {
    return num::whole_money(risk, sign) + " su " +
           (room ? num::whole_money(std::max(*room, 0.0), sign) : "—");
}

// A stop beyond a room: within the room the tone is green, beyond it red, unknown grey.
Tone tone_of(double risk, const std::optional<double>& room) {
    if (!room) return Tone::grey;
    return risk > *room ? Tone::red : Tone::green;
}

}  // namespace

OrderRisk order_risk(const OrderRiskInputs& in) {
    OrderRisk r;
    r.rows.push_back({"Rischio PROP / DD oggi", against(in.prop_stop, in.day_room, in.prop_sign),
                      tone_of(in.prop_stop, in.day_room)});
    r.rows.push_back({"Rischio PROP / DD totale",
                      against(in.prop_stop, in.total_room, in.prop_sign),
                      tone_of(in.prop_stop, in.total_room)});
    r.rows.push_back({"Rischio HEDGE / saldo",
                      against(in.hedge_stop, in.hedge_balance, in.hedge_sign),
                      tone_of(in.hedge_stop, in.hedge_balance)});

    // The smaller room is where the firm closes the account first.
    std::optional<double> room;
    const char* which = "";
    if (in.day_room && in.prop_stop > *in.day_room) {
        room = *in.day_room;
        which = "il DD rimasto oggi";
    }
    if (in.total_room && in.prop_stop > *in.total_room && (!room || *in.total_room < *room)) {
        room = *in.total_room;
        which = "il DD totale rimasto";
    }
    if (room) {
        const double at = std::max(*room, 0.0);
        // The prop leg loses linearly towards its stop; the hedge leg gains linearly towards its
        // take profit. Where the firm closes, the price has gone `at / prop_stop` of the way to
        // the prop stop, which is `sl_prop / tp_hedge` times that of the way to the hedge target.
        double share = in.prop_stop > 0 ? at / in.prop_stop : 0.0;
        if (in.ratio.tp_hedge > 0)
            share = share * in.ratio.sl_prop / static_cast<double>(in.ratio.tp_hedge);
        const double earns = in.hedge_target * std::clamp(share, 0.0, 1.0);
        const std::string& p = in.prop_sign;
        const std::string& h = in.hedge_sign;
        r.warnings.push_back("⚠ SL PROP " + num::whole_money(in.prop_stop, p) + " oltre " + which +
                             " (" + num::whole_money(at, p) + "): la prop chiude il conto a −" +
                             num::whole_money(at, p) + " — HEDGE incassa circa " +
                             num::whole_money(earns, h) + " invece di " +
                             num::whole_money(in.hedge_target, h));
    }
    if (in.hedge_balance && in.hedge_stop > *in.hedge_balance) {
        r.warnings.push_back("⚠ SL HEDGE " + num::whole_money(in.hedge_stop, in.hedge_sign) +
                             " oltre il saldo del conto HEDGE (" +
                             num::whole_money(std::max(*in.hedge_balance, 0.0), in.hedge_sign) +
                             ")");
    }
    return r;
}

}  // namespace korvel::card
