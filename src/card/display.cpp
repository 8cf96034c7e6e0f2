#include "card/display.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "card/ratio.h"
#include "core/numfmt.h"
#include "core/palette.h"
#include "store/record_schema.h"

namespace korvel::card {
namespace {

using K = store::RecordKey;
constexpr double DEFAULT_SIZE = store::number_fallback(K::size);
constexpr double DEFAULT_DAILY_PCT = store::number_fallback(K::dd_giornaliero_pct);
constexpr double DEFAULT_TOTAL_PCT = store::number_fallback(K::dd_totale_pct);
constexpr double FALLBACK_TARGET_PCT = store::number_fallback(K::target_pct);

constexpr int SPREAD_GOLD_FROM_POINTS = 30;
constexpr int SPREAD_RED_ABOVE_POINTS = 60;
constexpr std::size_t ERROR_TEXT_CHARS = 50;
constexpr std::size_t ARCHIVE_ERROR_TEXT_CHARS = 40;

Tone gain_or_loss(double amount) {
    return amount >= 0.0 ? Tone::green : Tone::red;
}

// "$1,235": dollars without decimals, halves to even.
std::string dollars0(double amount) {
    return num::whole_money(amount, "$");
}

// "5.0%"
std::string pct1(double pct) {
    return num::fixed(pct, 1) + "%";
}

double ratio_within(double part, double whole, double when_no_whole) {
    if (!(whole > 0.0)) return when_no_whole;
    return std::clamp(part / whole, 0.0, 1.0);
}

// Floor division as Python's float `//` does it, so a size a hair under a multiple of 1000
// is not rounded up by the plain quotient.
double floor_div_py(double x, double y) {
    double mod = std::fmod(x, y);
    double div = (x - mod) / y;
    if (mod != 0.0 && ((y < 0.0) != (mod < 0.0))) div -= 1.0;
    if (div == 0.0) return 0.0;
    double floored = std::floor(div);
    if (div - floored > 0.5) floored += 1.0;
    return floored;
}

// A whole double as digits, never "-0".
std::string whole_text(double whole) {
    return num::fixed(whole + 0.0, 0);
}

std::string phase_text(const RecordFields& record) {
    const std::string fase = record.fase.value_or(std::string(store::text_fallback(K::fase)));
    if (fase == "Fase 1") return "✅ FASE 1 PASSATA!";
    if (fase == "Fase 2") return "✅ FASE 2 PASSATA!";
    return "✅ FUNDED RAGGIUNTO!";
}

// Length in bytes of the first `chars` UTF-8 characters of `text`.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    std::size_t seen = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool starts_char = (byte & 0xC0U) != 0x80U;
        if (starts_char) {
            if (seen == chars) break;
            ++seen;
        }
        ++i;
    }
    return i;
}

}  // namespace

std::string_view tone_name(Tone tone) {
    switch (tone) {
        case Tone::green:
            return "green";
        case Tone::red:
        case Tone::pale_red:
            return "red";
        case Tone::grey:
            return "gray";
        case Tone::white:
            return "white";
        case Tone::gold:
        case Tone::pale_blue:
            return "gold";
    }
    return "gold";
}

std::string gradient_color(double ratio) {
    if (std::isnan(ratio)) ratio = 0.0;
    ratio = std::clamp(ratio, 0.0, 1.0);
    int red_level = 255;
    int green_level = 255;
    if (ratio < 0.5) {
        green_level = static_cast<int>(255.0 * ratio / 0.5);
    } else {
        red_level = static_cast<int>(255.0 * (1.0 - (ratio - 0.5) / 0.5));
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X00", red_level, green_level);
    return buf;
}

std::string fmt_size(double size) {
    if (!std::isfinite(size)) return num::shortest(size);
    if (size >= 1000.0) return whole_text(floor_div_py(size, 1000.0)) + "K";
    return whole_text(std::trunc(size));
}

std::string title_text(const RecordFields& record) {
    return record.prop_firm.value_or("---") + "  $" + fmt_size(record.size.value_or(DEFAULT_SIZE));
}

std::string lot_text(double lot) {
    return num::shortest(lot);
}

std::string_view stamp_text(Stamp stamp) {
    switch (stamp) {
        case Stamp::passed:
            return "PASSATA";
        case Stamp::burnt:
            return "BRUCIATA";
        case Stamp::none:
            return "";
    }
    return "";
}

Stamp stamp_from_text(std::string_view text) {
    if (text == "PASSATA") return Stamp::passed;
    if (text == "BRUCIATA") return Stamp::burnt;
    return Stamp::none;
}

LotsView lots_view(double lotto_prop, double lotto_hedge, BoostSwitch boost,
                   const std::string& prop_symbol, const std::string& hedge_symbol) {
    const auto named = [](const std::string& symbol) {
        return symbol.empty() ? std::string() : " (" + symbol + ")";
    };
    LotsView view;
    view.lots_line = "Lotto PROP: " + lot_text(lotto_prop) + named(prop_symbol) +
                     "  |  HEDGE: " + lot_text(lotto_hedge) + named(hedge_symbol);
    if (boost == BoostSwitch::on) {
        view.boost_lots_line = boost_lots_text(lotto_prop, lotto_hedge);
    }
    return view;
}

StampView stamp_view(Stamp stamp) {
    if (stamp == Stamp::none) return StampView{"", std::nullopt, std::nullopt};
    const bool passed = stamp == Stamp::passed;
    return StampView{"● " + std::string(stamp_text(stamp)), passed ? Tone::green : Tone::red,
                     passed ? ArchiveLook::passed : ArchiveLook::burnt};
}

Styled spread_light(std::optional<int> spread_points, double points_per_prop_point) {
    if (!spread_points) return Styled{"● —", Tone::grey};
    const int points = *spread_points;
    const double scale = points_per_prop_point > 0 ? points_per_prop_point : 1.0;
    // In prop points, to a hundredth: 305 points of 3-digit gold are 30.5 prop points.
    const double prop_points = std::round(points / scale * 100.0) / 100.0;
    const Tone tone = prop_points < SPREAD_GOLD_FROM_POINTS    ? Tone::green
                      : prop_points <= SPREAD_RED_ABOVE_POINTS ? Tone::gold
                                                               : Tone::red;
    return Styled{"● " + std::to_string(points), tone};
}

namespace {

// The card's own trading day: 22:00 UTC. Its day result (_pnl_day_cache) and the day's starting
// balance are this day's, so they measure a firm's day only when the firm resets then.
bool card_day(const rules::DayReset& reset) {
    return reset == rules::DayReset{22 * 60, rules::Zone{rules::ZoneKind::fixed, 0}};
}

std::string days_word(int n) {
    return n == 1 ? "manca 1 giorno" : "mancano " + std::to_string(n) + " giorni";
}

// What keeps a phase whose target is reached from being passed, for the target row.
std::string still_missing_text(const rules::Evaluation& e) {
    std::vector<std::string> parts;
    if (!e.days)
        parts.emplace_back("giorni non noti");
    else if (e.days->missing > 0)
        parts.push_back(days_word(e.days->missing));
    if (e.consistency && !e.consistency->met) {
        if (!e.consistency->known)
            parts.emplace_back("miglior giorno non noto");
        else
            parts.push_back("miglior giorno oltre " + pct1(e.consistency->limit_pct) +
                            ": servono +" + dollars0(e.consistency->profit_needed));
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

}  // namespace

rules::PhaseRules measured_rules(const RecordFields& record, const PropInputs& in) {
    if (in.rules) return *in.rules;
    return rules::legacy_phase_rules(record.dd_giornaliero_pct.value_or(DEFAULT_DAILY_PCT),
                                     record.dd_totale_pct.value_or(DEFAULT_TOTAL_PCT),
                                     record.target_pct.value_or(FALLBACK_TARGET_PCT));
}

bool rules_need_deals(const rules::PhaseRules& r) {
    return !card_day(r.daily.reset) || r.max_loss.kind != rules::MaxLossKind::static_initial ||
           r.days.count != rules::DayCount::position_seen || r.best_day_pct.has_value();
}

rules::Evaluation evaluate_prop(const RecordFields& record, const PropInputs& in) {
    const rules::PhaseRules r = measured_rules(record, in);
    rules::AccountHistory a;
    a.initial = record.size.value_or(DEFAULT_SIZE);
    a.now = in.now;
    a.balance = in.balance;
    a.equity = in.balance + in.pnl;
    if (in.deals) {
        a.deals = *in.deals;
        a.broker_offset_minutes = in.broker_offset_minutes;
    }
    a.samples = in.samples;
    a.high_water_mark = in.high_water_mark;
    a.days_seen_open = static_cast<int>(in.trading_days);
    if (card_day(r.daily.reset)) {
        // An unknown or zero day result is a plain zero, as the card has always counted it.
        a.day_result = (in.pnl_day && *in.pnl_day != 0.0) ? *in.pnl_day : 0.0;
        a.day_start_balance = in.balance_start_day;
    }
    rules::Evaluation e = rules::evaluate(r, a);
    if (!in.deals && rules_need_deals(r)) {
        // Counted back from no deals at all, the day's start and the firm's days would be guesses.
        if (!card_day(r.daily.reset)) e.daily.reset();
        if (r.days.count != rules::DayCount::position_seen) e.days.reset();
        if (e.consistency) {
            e.consistency->known = false;
            e.consistency->met = false;
        }
        e.passed = e.target.reached && e.days && e.days->missing == 0 &&
                   (!e.consistency || e.consistency->met);
    }
    return e;
}

Stamp rules_stamp(const rules::Evaluation& e) {
    if (e.passed) return Stamp::passed;
    if (e.total.burnt) return Stamp::burnt;
    return Stamp::none;
}

PropFigures prop_figures(const RecordFields& record, const PropInputs& in) {
    return prop_figures(record, in, evaluate_prop(record, in));
}

PropFigures prop_figures(const RecordFields& record, const PropInputs& in,
                         const rules::Evaluation& e) {
    const rules::PhaseRules r = measured_rules(record, in);
    PropFigures f;
    f.size = record.size.value_or(DEFAULT_SIZE);
    f.daily_pct = r.daily.pct;
    f.total_pct = r.max_loss.pct;
    f.target_pct = r.target_pct.value_or(0.0);
    f.balance = in.balance;
    f.pnl = in.pnl;
    f.equity = f.balance + f.pnl;

    if (e.daily) {
        f.daily_limit = e.daily->amount;
        f.day_use = e.daily->loss;
        f.daily_left = e.daily->left;
        f.daily_ratio = ratio_within(f.daily_left, f.daily_limit, 1.0);
        f.daily_floor = e.daily->floor;
    } else {
        f.daily_known = false;
        f.daily_limit = f.size * f.daily_pct / 100.0;
        f.daily_left = std::numeric_limits<double>::quiet_NaN();
        f.daily_ratio = 0.0;
    }

    f.total_limit = e.total.amount;
    f.total_used = e.total.used;
    f.total_left = e.total.left;
    f.total_ratio = ratio_within(f.total_left, f.total_limit, 1.0);
    f.total_floor = e.total.floor;
    f.trailing = r.max_loss.kind != rules::MaxLossKind::static_initial;
    f.high_water_mark = e.total.high_water_mark;
    f.total_locked = e.total.locked;

    f.has_target = e.target.has_target;
    f.gain = std::max(f.equity - f.size, 0.0);
    if (f.has_target) {
        f.target = e.target.amount;
        f.gain = e.target.gain;
        f.target_ratio = ratio_within(f.gain, f.target, 0.0);
        f.missing = e.target.missing;
    }

    if (e.days) {
        f.days = static_cast<std::size_t>(std::max(e.days->counted, 0));
        if (e.days->minimum > 0) f.days_minimum = e.days->minimum;
    } else {
        f.days_known = false;
        if (r.days.minimum > 0) f.days_minimum = r.days.minimum;
    }
    f.conditions_met = e.days && e.days->missing == 0 && (!e.consistency || e.consistency->met);
    if (!f.conditions_met) f.still_missing = still_missing_text(e);
    f.phase_text = phase_text(record);
    f.unknown_firm = in.unknown_firm;

    if (in.stop_pct && f.daily_pct > 0.0) {
        f.stop_pct = *in.stop_pct;
        f.stop_above_limit = *in.stop_pct >= f.daily_pct;
    }
    f.lotto_prop = in.lotto_prop;
    f.lotto_hedge = in.lotto_hedge;
    f.symbol_prop_used = in.symbol_prop_used;
    f.symbol_hedge_used = in.symbol_hedge_used;
    f.stamp = in.stamp;
    f.spread_prop = in.spread_prop;
    f.spread_hedge = in.spread_hedge;
    f.hedge_points_per_prop_point = in.hedge_points_per_prop_point;
    return f;
}

CardMessage stop_above_limit_message(const PropFigures& f) {
    return CardMessage{"⚠ DD STOP " + pct1(f.stop_pct) + " ≥ limite giornaliero della firm " +
                           pct1(f.daily_pct) + ": la firm chiude la giornata prima dello stop",
                       Tone::gold};
}

PropView prop_view(const PropFigures& f, BoostSwitch boost) {
    PropView v;
    v.balance = num::money(f.balance, "$");
    v.pnl = Styled{num::signed_money(f.pnl, "$"), gain_or_loss(f.pnl)};
    v.status = Styled{"LIVE", Tone::green};
    const std::string days = f.days_known ? std::to_string(f.days) : std::string("?");
    v.trading_days = "📅 " + days +
                     (f.days_minimum ? "/" + std::to_string(*f.days_minimum) : std::string()) +
                     " gg";

    if (f.daily_known) {
        v.dd_day_pct =
            Styled{pct1(f.daily_pct) + "  rimane: " + dollars0(f.daily_left), Tone::white};
        // + 0.0: a day measured flat from its start reads "$0", never "$-0".
        v.dd_day_rem = Styled{f.day_use > 0.0 ? "perdita: " + dollars0(f.day_use)
                                              : "guadagno: " + dollars0(-f.day_use + 0.0),
                              Tone::white};
        v.dd_day_bar = BarView{f.daily_ratio, gradient_color(f.daily_ratio)};
        v.dd_day_tip = "Soglia giornaliera della firm: equity " + num::money(*f.daily_floor, "$") +
                       " (perdita ammessa oggi " + num::money(f.daily_limit, "$") + ")";
    } else {
        v.dd_day_pct = Styled{pct1(f.daily_pct) + "  rimane: ?", Tone::white};
        v.dd_day_rem = Styled{"giornata non nota", Tone::white};
        v.dd_day_bar = BarView{0.0, std::string(palette::GRAY)};
        v.dd_day_tip =
            "La giornata della firm non si può ancora collocare (storico dei deal o ora del "
            "server non letti): la soglia giornaliera non è nota";
    }
    if (f.stop_above_limit) {
        // The stop would fire only after the firm has failed the day: never left unsaid.
        v.dd_day_pct = Styled{"⚠ " + v.dd_day_pct.text, Tone::gold};
        v.dd_day_tip += "\n" + stop_above_limit_message(f).text;
    }

    v.dd_tot_pct = Styled{pct1(f.total_pct) + "  rimane: " + dollars0(f.total_left), Tone::white};
    v.dd_tot_rem = Styled{"usato: " + dollars0(f.total_used), Tone::white};
    v.dd_tot_bar = BarView{f.total_ratio, gradient_color(f.total_ratio)};
    v.dd_tot_tip = "Soglia totale della firm: equity " + num::money(f.total_floor, "$");
    if (f.trailing)
        v.dd_tot_tip += f.total_locked
                            ? " (bloccata al saldo iniziale)"
                            : " (segue il massimo " + num::money(f.high_water_mark, "$") + ")";

    // What the two rows count, in words; and the rules behind them when the firm is unknown.
    v.days_tip = f.days_minimum ? fmt::format(
                                      "Giorni di trading contati: {} (la firm ne chiede "
                                      "almeno {})",
                                      f.days_known ? std::to_string(f.days) : "?", *f.days_minimum)
                                : "Giorni di trading contati (nessun minimo per questa fase)";
    if (!f.has_target)
        v.tgt_tip = "Nessun target in questa fase";
    else
        v.tgt_tip = "Target: saldo prop " + num::money(f.size + f.target, "$") + " (" +
                    pct1(f.target_pct) + " della size); manca " + num::money(f.missing, "$") +
                    " dall'equity";
    if (f.unknown_firm) {
        const std::string note = "\nℹ «" + *f.unknown_firm +
                                 "» non è nella tabella delle prop: regole generiche (limiti fissi "
                                 "sulla size, giorno dalle 22:00 UTC)";
        v.days_tip += note;
        v.tgt_tip += note;
        v.dd_day_tip += note;
        v.dd_tot_tip += note;
    }

    // Under a stamp the account is not live for trading: the status says what the stamp says.
    if (f.stamp == Stamp::passed)
        v.status = Styled{"✅ PASSATA — non operare", Tone::green};
    else if (f.stamp == Stamp::burnt)
        v.status = Styled{"⛔ BRUCIATA — non operare", Tone::red};
    if (!f.has_target) {
        v.tgt_pct = Styled{"nessun target", Tone::white};
        v.tgt_rem = Styled{"", Tone::white};
        v.tgt_bar = BarView{0.0, std::string(palette::GRAY)};
    } else if (f.target_ratio >= 1.0) {
        // "CHIUSO" only when the close at target runs: with days or a rule still missing nothing
        // is closed, and the status says so.
        if (f.stamp == Stamp::none)
            v.status = f.conditions_met ? Styled{"🎯 TARGET — CHIUSO!", Tone::gold}
                                        : Styled{"🎯 TARGET RAGGIUNTO", Tone::gold};
        if (f.conditions_met) {
            v.tgt_pct = Styled{f.phase_text, Tone::green};
            v.tgt_bar = BarView{1.0, std::string(palette::GREEN)};
        } else {
            v.tgt_pct = Styled{"TARGET ✓ — " + f.still_missing, Tone::gold};
            v.tgt_bar = BarView{1.0, std::string(palette::GOLD)};
        }
        v.tgt_rem = Styled{"", Tone::white};
    } else {
        v.tgt_pct = Styled{pct1(f.target_pct) + "  fatto: " + dollars0(f.gain), Tone::white};
        v.tgt_rem = Styled{"manca: " + dollars0(f.missing), Tone::white};
        v.tgt_bar = BarView{f.target_ratio, gradient_color(f.target_ratio)};
    }

    v.lots = lots_view(f.lotto_prop, f.lotto_hedge, boost, f.symbol_prop_used, f.symbol_hedge_used);
    v.stamp = stamp_view(f.stamp);
    v.spread_prop = spread_light(f.spread_prop);
    v.spread_hedge = spread_light(f.spread_hedge, f.hedge_points_per_prop_point.value_or(1.0));
    return v;
}

HedgeView hedge_view(const HedgeInputs& in) {
    const double result = in.hedge_pnl_cum + in.pnl;
    HedgeView v;
    v.balance = num::money(in.balance, "€");
    v.pnl = Styled{num::signed_money(in.pnl, "€"), gain_or_loss(in.pnl)};
    v.netto = Styled{"HEDGE P&L: " + num::signed_money(result, "€") +
                         "  |  OPS: " + std::to_string(in.trade_count),
                     gain_or_loss(result)};
    return v;
}

OfflineView offline_view(Side side) {
    OfflineView v{"---", Styled{"MT5 OFFLINE", Tone::red}, std::nullopt};
    if (side == Side::prop) v.status = Styled{"⚠ MT5 OFFLINE", Tone::red};
    return v;
}

OfflineView wrong_account_view(Side side) {
    OfflineView v{"---", Styled{"⛔ CONTO DIVERSO", Tone::red}, std::nullopt};
    if (side == Side::prop) v.status = Styled{"⛔ CONTO DIVERSO", Tone::red};
    return v;
}

OfflineView shared_account_view(Side side) {
    OfflineView v{"---", Styled{"⛔ CONTO CONDIVISO", Tone::red}, std::nullopt};
    if (side == Side::prop) v.status = Styled{"⛔ CONTO CONDIVISO", Tone::red};
    return v;
}

CardMessage wrong_account_message(const std::vector<AccountRefusal>& refused) {
    std::string text;
    for (const AccountRefusal& r : refused) {
        text += text.empty() ? "⛔ CONTO DIVERSO: " : "; ";
        text += r.side == Side::prop ? "PROP " : "HEDGE ";
        // A saved login the record cannot give is named as such: the operator corrects or
        // accepts it in the panel.
        text += r.expected ? "atteso " + std::to_string(*r.expected) : "atteso illeggibile";
        if (r.shown) text += ", terminale su " + std::to_string(*r.shown);
    }
    return CardMessage{text, Tone::red};
}

CardMessage figures_error_message(std::string_view error_text) {
    const auto bytes = utf8_prefix_bytes(error_text, ERROR_TEXT_CHARS);
    return CardMessage{"Err: " + std::string(error_text.substr(0, bytes)), Tone::red};
}

CardMessage archive_error_message(std::string_view error_text) {
    const auto bytes = utf8_prefix_bytes(error_text, ARCHIVE_ERROR_TEXT_CHARS);
    return CardMessage{"Errore: " + std::string(error_text.substr(0, bytes)), Tone::red};
}

std::string open_positions_text(int n) {
    if (n <= 0) return "nessuna posizione aperta";
    if (n == 1) return "1 posizione aperta";
    return fmt::format("{} posizioni aperte", n);
}

CardMessage panic_all_card_message(int n_prop, int n_hedge) {
    if (n_prop <= 0 && n_hedge <= 0)
        return {"🛑 PANIC ALL: PROP e HEDGE chiusi (letti a zero)", Tone::gold};
    return {fmt::format("⚠ PANIC ALL: PROP {}, HEDGE {}", open_positions_text(n_prop),
                        open_positions_text(n_hedge)),
            Tone::red};
}

std::string delete_card_question(const std::string& name, int open_positions) {
    std::string text = name.empty() ? std::string("Eliminare questa scheda?")
                                    : "Eliminare la scheda " + name + "?";
    if (open_positions > 0)
        text += fmt::format(
            "\n\nLa scheda ha {} sui suoi conti. Eliminata la scheda, nessuno le sorveglia più: "
            "nessuna chiusura del compagno, nessun watchdog, nessun DD STOP. Chiudile prima, "
            "oppure elimina sapendolo.",
            open_positions_text(open_positions));
    text += "\n\nPANIC ALL non chiuderà più i conti di questa scheda.";
    return text;
}

}  // namespace korvel::card
