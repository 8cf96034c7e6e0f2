#include "config/panel_model.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/field_rules.h"
#include "config/field_text.h"
#include "config/terminal_use.h"
#include "core/numfmt.h"
#include "core/palette.h"
#include "core/random_id.h"
#include "store/record_flag.h"
#include "store/record_schema.h"

namespace korvel::config {

namespace {

using K = store::RecordKey;
using store::key_name;

const std::string GOLD(palette::GOLD);
const std::string GREEN(palette::GREEN);
const std::string RED(palette::RED);
const std::string BLUE(palette::BLUE);

constexpr std::string_view UNSET_DISTANCE =
    "750";  // what the phase switch shows for an unset memory
constexpr std::string_view DEFAULT_RATIO = store::text_fallback(K::ratio_prop);

// The value under `key`, or nothing when the record lacks it or holds null.
const Json* find(const Json& r, K key) {
    auto it = r.find(key_name(key));
    if (it == r.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> text_of(const Json& r, K key) {
    const Json* v = find(r, key);
    return v ? field_text(*v) : std::nullopt;
}

// A remembered distance must read as a whole number above 0, a remembered ratio as "a:b";
// anything else counts as not remembered, so one bad value in a file cannot block every save.
std::optional<std::string> distance_text(const Json& r, K key) {
    auto t = text_of(r, key);
    if (!t) return std::nullopt;
    const auto n = read_whole(*t);
    return n && *n > 0 ? t : std::nullopt;
}

std::optional<std::string> ratio_text(const Json& r, K key) {
    const Json* v = find(r, key);
    if (!v || !v->is_string() || !mirror_ratio(v->get<std::string>())) return std::nullopt;
    return v->get<std::string>();
}

// The size menu's text as a number: "100,000" and "100.000" both read as 100000.
std::string without_separators(std::string text) {
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == ',' || c == '.'; }),
        text.end());
    return text;
}

// The description that follows "Err input: " when a number cannot be read.
std::string conversion_failure(const std::string& text) {
    return first_chars(fmt::format("numero non valido: '{}'", text), 40);
}

}  // namespace

PanelModel::PanelModel(std::optional<Json> trader, std::vector<PropFirmRule> prop_firms,
                       RatioSink ratio_sink)
    : trader_(std::move(trader)),
      prop_firms_(std::move(prop_firms)),
      ratio_sink_(std::move(ratio_sink)) {
    if (trader_ && !trader_->is_object()) trader_ = Json::object();
    view_.lbl_fase_params = {"● Parametri Fase 1", GOLD};
    view_.lbl_auto_ratio = {"ON", GREEN};
    view_.box_colour = GOLD;
    view_.status = {"", GOLD};
    if (trader_) {
        if (const auto c = text_of(*trader_, K::prop_color);
            c && find(*trader_, K::prop_color)->is_string())
            values_.sel_color = *c;
    }
    // The state the panel is built in: the preset of the initial size for phase 1, the box filled.
    on_auto_ratio_change();
    show_loss_rows();
    update_scenario_presets();
    if (trader_) {
        prefill(*trader_);
        opened_ = Opened{values_, memory_};
    }
}

// ----- operator actions -----------------------------------------------------------------------

void PanelModel::choose_size(const std::string& val) {
    set_size_var(val);
    on_size_preset_changed(val);
}

void PanelModel::type_custom_size(const std::string& text) {
    values_.e_custom_size = text;
    update_scenario_presets();
}

void PanelModel::choose_scenario(const std::string& val) {
    values_.scenario_var = val;
    sync_scenario_params();
    calcola_scenari();
}

void PanelModel::choose_phase(const std::string& fase) {
    values_.fase_var = fase;
    update_trade_tab();
}

void PanelModel::choose_ratio(const std::string& ratio) {
    values_.ratio_prop_var = ratio;
    update_hedge_ratio(Origin::user);
}

void PanelModel::toggle_auto_ratio(bool on) {
    values_.auto_ratio = on;
    on_auto_ratio_change();
}

void PanelModel::choose_prop_firm(const std::string& name) {
    values_.prop_var = name;
    const PropSelection picked = prop_selection(prop_firms_, name);
    if (picked.firm) values_.e_firm = *picked.firm;
    if (picked.dd_day) values_.dd_day_var = *picked.dd_day;
    if (picked.dd_tot) values_.dd_tot_var = *picked.dd_tot;
    if (picked.target) values_.tgt_var = *picked.target;
    // The stop below the firm's daily limit; the operator may change it afterwards.
    if (auto stop = prop_selection_stop(prop_firms_, name)) values_.e_dd_stop = *stop;
    update_trade_tab();
}

void PanelModel::set_prop_firms(std::vector<PropFirmRule> prop_firms) {
    prop_firms_ = std::move(prop_firms);
}

std::vector<std::string> PanelModel::prop_menu_choices() const {
    std::vector<std::string> out{std::string(PROP_MENU_PROMPT)};
    for (const PropFirmRule& f : prop_firms_)
        if (std::find(out.begin() + 1, out.end(), f.name) == out.end()) out.push_back(f.name);
    return out;
}

std::string PanelModel::prop_menu_label(const std::string& choice) const {
    return config::prop_menu_label(prop_firms_, choice);
}

bool PanelModel::prop_var_offered() const {
    const auto choices = prop_menu_choices();
    return std::find(choices.begin(), choices.end(), values_.prop_var) != choices.end();
}

void PanelModel::set_color(const std::string& colour) {
    values_.sel_color = colour;
}

void PanelModel::set_msg(const std::string& text, std::string colour) {
    view_.status = {text, colour.empty() ? GOLD : std::move(colour)};
}

// ----- size and presets -----------------------------------------------------------------------

void PanelModel::set_size_var(const std::string& val) {
    values_.size_var = val;
    if (!presets_running_) update_scenario_presets();
}

void PanelModel::on_size_preset_changed(const std::string& val) {
    if (val == SIZE_CUSTOM) {
        view_.custom_size_enabled = true;
    } else {
        values_.e_custom_size.clear();
        view_.custom_size_enabled = false;
    }
    update_scenario_presets();
}

void PanelModel::update_scenario_presets() {
    if (presets_running_) return;
    presets_running_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{presets_running_};

    values_.scenario_var = std::string(preset_of_size());
    sync_scenario_params();
    calcola_scenari();
}

std::string_view PanelModel::preset_of_size() const {
    long long size = 0;
    if (values_.size_var == SIZE_CUSTOM) {
        const std::string t = trim(values_.e_custom_size);
        if (!t.empty()) size = integer_part(std::string_view(t)).value_or(0);
    } else {
        size = read_whole(without_separators(values_.size_var)).value_or(0);
    }
    return preset_for_size(size);
}

void PanelModel::sync_scenario_params() {
    const ScenarioPreset* preset = find_preset(values_.scenario_var);
    if (!preset) return;
    set_size_var(whole_text(preset->size));
    values_.e_costo_prop = whole_text(preset->costo);
    const Phase phase = phase_of(values_.fase_var);
    const PhaseParams p = preset_params(*preset, phase);
    if (phase != Phase::funded) {
        values_.ratio_prop_var = std::string(DEFAULT_RATIO);
        update_hedge_ratio(Origin::program);
    }
    const std::string dist = whole_text(p.distance);
    if (phase == Phase::fase2) {
        memory_.dist_f2 = dist;
        memory_.ratio_f2 = std::string(DEFAULT_RATIO);
    } else {
        memory_.dist_f1 = dist;
        memory_.ratio_f1 = std::string(DEFAULT_RATIO);
    }
    values_.e_size = whole_text(p.hedge_size);
    values_.e_stop = whole_text(p.stop);
    values_.e_target_h = whole_text(p.target);
    values_.e_distanza = dist;
}

// ----- phase --------------------------------------------------------------------------------

void PanelModel::show_loss_rows() {
    const Phase phase = phase_of(values_.fase_var);
    view_.loss_f1_shown = phase != Phase::fase1;
    view_.loss_f2_shown = phase == Phase::funded;
}

void PanelModel::show_phase() {
    show_loss_rows();
    switch (phase_of(values_.fase_var)) {
        case Phase::fase1:
            view_.lbl_fase_params = {"● Parametri Fase 1", GOLD};
            break;
        case Phase::fase2:
            view_.lbl_fase_params = {"● Parametri Fase 2", BLUE};
            break;
        case Phase::funded:
            view_.lbl_fase_params = {"● Parametri Funded", GREEN};
            break;
    }
}

void PanelModel::update_trade_tab() {
    show_phase();
    const bool preset = values_.scenario_var != NO_PRESET;
    if (preset) sync_scenario_params();

    const bool phase2 = phase_of(values_.fase_var) == Phase::fase2;
    const auto& dist_memory = phase2 ? memory_.dist_f2 : memory_.dist_f1;
    const auto& ratio_memory = phase2 ? memory_.ratio_f2 : memory_.ratio_f1;
    std::string ratio = ratio_memory.value_or(std::string(DEFAULT_RATIO));
    if (!values_.auto_ratio) ratio = values_.ratio_prop_var;
    values_.e_distanza = dist_memory.value_or(std::string(UNSET_DISTANCE));
    values_.ratio_prop_var = ratio;
    update_hedge_ratio(Origin::program);

    if (!values_.e_costo_prop.empty() || preset) calcola_scenari();
}

// ----- scenario box ---------------------------------------------------------------------------

void PanelModel::calcola_scenari() {
    const Phase phase = phase_of(values_.fase_var);
    const ScenarioPreset* preset = find_preset(values_.scenario_var);
    std::optional<double> costo;
    if (!preset) {
        costo = read_decimal(values_.e_costo_prop);
        if (!costo) return;
    }
    const auto box = scenario_box(phase, preset, costo);
    if (!box) return;
    view_.box_heading = box->heading;
    view_.box_title = box->title;
    view_.box_amount = box->amount;
    view_.box_colour = box->colour;
    view_.box_refreshed = true;
}

// ----- ratio ----------------------------------------------------------------------------------

void PanelModel::update_hedge_ratio(Origin origin) {
    const auto mirror = mirror_ratio(values_.ratio_prop_var);
    if (!mirror) return;
    view_.lbl_ratio_hedge = *mirror;
    // The preset fill and the phase switch also set the menu; they must not change a live
    // trader's manual ratio behind the operator's back (a cancelled panel would keep it).
    if (origin == Origin::user && !values_.auto_ratio && trader_ && ratio_sink_)
        ratio_sink_(values_.ratio_prop_var, *mirror);
}

void PanelModel::on_auto_ratio_change() {
    view_.lbl_auto_ratio = values_.auto_ratio ? Tinted{"ON", GREEN} : Tinted{"OFF", RED};
    view_.ratio_menu_enabled = !values_.auto_ratio;
}

// ----- automatic calculation ------------------------------------------------------------------

std::optional<double> PanelModel::account_size() const {
    if (values_.size_var == SIZE_CUSTOM) {
        const std::string t = trim(values_.e_custom_size);
        if (t.empty()) return 0.0;
        return read_decimal(t);
    }
    return read_decimal(without_separators(values_.size_var));
}

void PanelModel::calcola_parametri_auto() {
    const std::string cost_text = trim(values_.e_costo_prop);
    if (cost_text.empty()) {
        set_msg("Inserisci il costo prop", RED);
        return;
    }
    const auto costo = read_decimal(cost_text);
    if (!costo) {
        set_msg("Err input: " + conversion_failure(cost_text), RED);
        return;
    }
    const auto size = account_size();
    if (!size) {
        const std::string shown =
            values_.size_var == SIZE_CUSTOM ? trim(values_.e_custom_size) : values_.size_var;
        set_msg("Err input: " + conversion_failure(shown), RED);
        return;
    }
    const double hedge_size = num::round_to(*costo * 2.0, 2);
    const double sl_prop = num::round_to(*size * 0.01, 2);
    const Phase phase = phase_of(values_.fase_var);
    const double tp_hedge = num::round_to(hedge_size * (phase == Phase::fase2 ? 0.2 : 0.1), 2);
    const std::string dist = whole_text(auto_distance(integer_part(*size).value_or(0)));

    values_.e_size = num::shortest(hedge_size);
    values_.e_stop = num::shortest(sl_prop);
    values_.e_target_h = num::shortest(tp_hedge);
    values_.e_distanza = dist;
    if (phase == Phase::fase2) {
        memory_.dist_f2 = dist;
        memory_.ratio_f2 = values_.ratio_prop_var;
    } else {
        memory_.dist_f1 = dist;
        memory_.ratio_f1 = values_.ratio_prop_var;
    }
    calcola_scenari();
    set_msg("✅ Parametri calcolati!", GREEN);
}

// ----- parameters lock ------------------------------------------------------------------------

std::optional<std::string> PanelModel::begin_unlock() {
    if (!view_.params_locked || view_.unlock_running) return std::nullopt;
    const std::string typed = trim(values_.e_params_pw);
    if (!password_set_) {
        // The first password becomes the lock's: typed twice, and said what it protects.
        if (typed.empty()) {
            set_msg("Scrivi la password che proteggerà i parametri", GOLD);
            return std::nullopt;
        }
        if (!first_password_) {
            first_password_ = typed;
            values_.e_params_pw.clear();
            set_msg(
                "🔐 Nuova password dei PARAMETRI (size, limiti e stop di ogni scheda): "
                "riscrivila per confermarla",
                GOLD);
            return std::nullopt;
        }
        const bool same = typed == *first_password_;
        first_password_.reset();
        if (!same) {
            values_.e_params_pw.clear();
            set_msg("Le due password non coincidono: scrivila di nuovo", RED);
            return std::nullopt;
        }
    }
    view_.unlock_running = true;
    return typed;
}

void PanelModel::finish_unlock(UnlockAnswer answer) {
    view_.unlock_running = false;
    switch (answer) {
        case UnlockAnswer::wrong:
            set_msg("Password errata", RED);
            return;
        case UnlockAnswer::right:
            password_set_ = true;
            view_.params_locked = false;
            set_msg("🔓 Parametri sbloccati", GREEN);
            return;
        case UnlockAnswer::first_set:
            password_set_ = true;
            view_.params_locked = false;
            set_msg("🔓 Password impostata: da ora serve questa per aprire i parametri", GREEN);
            return;
    }
}

// ----- prefill --------------------------------------------------------------------------------

void PanelModel::prefill(const Json& r) {
    // 1-2: texts and parameter fields, each empty when the record lacks it.
    values_.e_firm = text_of(r, K::prop_firm).value_or("");
    values_.e_simbolo_p = text_of(r, K::simbolo_prop).value_or("");
    values_.e_simbolo_h = text_of(r, K::simbolo_hedge).value_or("");
    values_.e_dd_stop = text_of(r, K::dd_stop_pct).value_or("");
    values_.e_bp = text_of(r, K::broker_prop_path).value_or("");
    values_.e_bh = text_of(r, K::broker_hedge_path).value_or("");
    {
        const Json* h = find(r, K::size_hedge);
        const bool zero = h && h->is_number() && h->get<double>() == 0.0;
        values_.e_size = zero ? "" : text_of(r, K::size_hedge).value_or("");
    }
    values_.e_stop = text_of(r, K::stop_prop).value_or("");
    values_.e_target_h = text_of(r, K::target_hedge).value_or("");
    values_.e_distanza = text_of(r, K::distanza).value_or("");

    // 3: phase memory.
    const auto dist = distance_text(r, K::distanza);
    memory_.dist_f1 = distance_text(r, K::distanza_f1);
    if (!memory_.dist_f1) memory_.dist_f1 = dist.value_or("1000");
    memory_.dist_f2 = distance_text(r, K::distanza_f2);
    if (!memory_.dist_f2) memory_.dist_f2 = dist.value_or("1000");
    const auto ratio = ratio_text(r, K::ratio_prop);
    memory_.ratio_f1 = ratio_text(r, K::ratio_prop_f1);
    if (!memory_.ratio_f1) memory_.ratio_f1 = ratio.value_or(std::string(DEFAULT_RATIO));
    memory_.ratio_f2 = ratio_text(r, K::ratio_prop_f2).value_or(std::string(DEFAULT_RATIO));

    // 4: cost and losses.
    values_.e_costo_prop = text_of(r, K::costo_prop).value_or("");
    values_.e_perdita_f1 = text_of(r, K::perdita_hedge_f1).value_or("0");
    values_.e_perdita_f2 = text_of(r, K::perdita_hedge_f2).value_or("0");

    // 6: size. The menu is set without running the preset handler: the record's own cost,
    // parameters, preset name and phase memory stay in the fields. A preset fills only when the
    // operator picks a size, a phase or a prop firm.
    if (const Json* size_value = find(r, K::size)) {
        if (const auto shown = exact_number_text(*size_value)) {
            if (*shown == "50000" || *shown == "100000") {
                values_.e_custom_size.clear();
                view_.custom_size_enabled = false;
                values_.size_var = *shown;
            } else {
                values_.size_var = std::string(SIZE_CUSTOM);
                view_.custom_size_enabled = true;
                values_.e_custom_size = *shown;
            }
        }
    } else {
        values_.e_custom_size.clear();
        view_.custom_size_enabled = false;
        values_.size_var = "100000";
    }
    // The preset in force follows the size, as every size change makes it, so that a later phase
    // or firm pick fills the size's own preset (a pushed size may have left another preset's name
    // in the record). The name is only set: nothing is filled, and a save keeps the record's own
    // name unless the operator changes the size or the preset.
    values_.scenario_var = std::string(preset_of_size());

    // 7: the three limits as the record holds them: a whole number as such ("5"), any other with
    // its decimals ("4.5"), so the menu shows the limit the guards use.
    auto limit_of = [&](K key, long long fallback) -> std::optional<std::string> {
        const Json* v = find(r, key);
        if (!v) return whole_text(fallback);
        return exact_number_text(*v);
    };
    if (auto t = limit_of(K::dd_giornaliero_pct, 5)) values_.dd_day_var = *t;
    if (auto t = limit_of(K::dd_totale_pct, 10)) values_.dd_tot_var = *t;
    if (auto t = limit_of(K::target_pct, 10)) values_.tgt_var = *t;

    // 8: phase.
    {
        const Json* f = find(r, K::fase);
        values_.fase_var = f && f->is_string() ? f->get<std::string>() : std::string(FASE_1);
    }

    // 9-10: ratio and the automatic switch; the flag reads by the one rule of every reader.
    const bool auto_ratio = store::record_flag(r, K::auto_ratio);
    auto string_of = [&](K key) -> std::optional<std::string> {
        const Json* v = find(r, key);
        return v && v->is_string() ? std::optional<std::string>(v->get<std::string>())
                                   : std::nullopt;
    };
    const std::string fallback_ratio =
        string_of(K::ratio_prop).value_or(std::string(DEFAULT_RATIO));
    if (!auto_ratio) {
        values_.ratio_prop_var = fallback_ratio;
    } else if (phase_of(values_.fase_var) == Phase::fase2) {
        values_.ratio_prop_var = string_of(K::ratio_prop_f2).value_or(fallback_ratio);
    } else {
        values_.ratio_prop_var = string_of(K::ratio_prop_f1).value_or(fallback_ratio);
    }
    update_hedge_ratio(Origin::program);
    values_.auto_ratio = auto_ratio;
    on_auto_ratio_change();

    // 11: the prop-firm menu shows a known firm; its selection handler does not run. A firm the
    // rules do not hold keeps its name in the name field, and the menu waits on "Seleziona...".
    const std::string firm = values_.e_firm;
    if (std::any_of(prop_firms_.begin(), prop_firms_.end(),
                    [&](const PropFirmRule& p) { return p.name == firm; }))
        values_.prop_var = firm;

    // 12: the phase's loss rows and label, and the scenario box. Neither the preset fill nor the
    // phase memory runs here: the fields keep the record's own distance, ratio and parameters.
    show_phase();
    calcola_scenari();
}

Tinted PanelModel::firm_note() const {
    const std::string name = trim(values_.e_firm);
    if (name.empty() || name == PROP_FIRM_OTHER) return {};
    const auto rule = std::find_if(prop_firms_.begin(), prop_firms_.end(),
                                   [&](const PropFirmRule& r) { return r.name == name; });
    if (rule == prop_firms_.end())
        return {fmt::format("ℹ «{}» non è nella tabella delle prop: la scheda usa le regole "
                            "generiche (limiti fissi sulla size, giorno dalle 22:00 UTC)",
                            name),
                GOLD};
    const Phase phase = phase_of(values_.fase_var);
    if (phase == Phase::fase1) return {};
    const PhaseOverride& o = phase == Phase::fase2 ? rule->fase2 : rule->funded;
    if (!o.target) return {};
    const std::string label = phase == Phase::fase2 ? "Fase 2" : "Funded";
    if (!*o.target)
        return {fmt::format("ℹ {}: {} non ha target (il campo Target resta quello della Fase 1)",
                            label, rule->name),
                GOLD};
    return {fmt::format("ℹ {}: {} usa un target del {}% (il campo Target resta quello della "
                        "Fase 1)",
                        label, rule->name, exact_number_text(Json(**o.target)).value_or("?")),
            GOLD};
}

// ----- save -----------------------------------------------------------------------------------

SaveOutcome PanelModel::save() {
    const std::string firm = trim(values_.e_firm);
    if (firm.empty()) return {std::nullopt, std::string("Inserisci il nome della Prop Firm!")};

    std::string error;
    Json built = build_record(values_, memory_, error);
    if (!error.empty()) {
        set_msg(error, RED);
        return {};
    }

    std::string id;
    if (trader_) {
        if (const Json* v = find(*trader_, K::id); v && v->is_string()) id = v->get<std::string>();
    }
    if (id.empty()) id = new_trader_id();
    Json rec = Json::object();
    rec[key_name(K::id)] = id;
    for (auto it = built.begin(); it != built.end(); ++it) rec[it.key()] = *it;

    // A key whose value the operator's actions did not move keeps the record's own value: what
    // the fields show is not always every form the file may hold (a text flag, spaces around a
    // name, a phase memory apart from the distance in force), and opening and saving a trader
    // must change nothing.
    if (trader_ && opened_) {
        std::string ignored;
        const Json before = build_record(opened_->values, opened_->memory, ignored);
        for (auto it = rec.begin(); it != rec.end(); ++it) {
            const auto was = before.find(it.key());
            const auto stored = trader_->find(it.key());
            if (was == before.end() || *was != *it || stored == trader_->end() || stored->is_null())
                continue;
            *it = *stored;
        }
    }
    put_saved_logins(rec);
    // On the record as it would be written: the logins are the ones it would carry.
    if (const auto clash = terminal_clash(rec, others_)) {
        set_msg(*clash, RED);
        return {};
    }
    return {std::move(rec), std::nullopt};
}

Json PanelModel::build_record(const PanelValues& v, const PhaseMemory& memory,
                              std::string& error) const {
    auto refuse = [&](std::string message) {
        if (error.empty()) error = std::move(message);
    };
    // A decimal field: `when_empty` for an empty field, a refusal for text or a negative amount.
    // A number the operator typed: the point or a decimal comma ("4,5"); a comma that could be a
    // thousands separator ("1,000") is refused as ambiguous rather than guessed.
    auto not_a_number = [&](std::string_view label, const std::string& t, const char* what) {
        if (ambiguous_comma(t))
            refuse(
                fmt::format("❌ {}: \"{}\" è ambiguo: scrivi il numero senza separatore delle "
                            "migliaia (es. 1000 oppure 1.5)",
                            label, t));
        else
            refuse(fmt::format("❌ {}: \"{}\" {}", label, t, what));
    };
    // The rule behind each refusal of a number is the field's own (config/field_rules.h).
    auto decimal = [&](const std::string& raw, K key, Json when_empty) -> Json {
        const std::string_view label = field_label(key);
        const std::string t = trim(raw);
        if (t.empty()) return when_empty;
        const auto d = read_decimal(decimal_comma_as_point(t));
        if (!d) {
            not_a_number(label, t, "non è un numero");
            return when_empty;
        }
        if (const auto why = number_refusal(key, *d)) {
            refuse(fmt::format("❌ {}: {}", label, *why));
            return when_empty;
        }
        return *d;
    };
    // A whole distance above 0; an empty distance field is refused rather than replaced by a
    // distance the operator never chose.
    auto distance = [&](const std::string& raw, K key,
                        std::optional<long long> when_empty) -> long long {
        const std::string_view label = field_label(key);
        const std::string t = trim(raw);
        if (t.empty()) {
            if (!when_empty) refuse(fmt::format("❌ {}: inserisci la distanza in punti", label));
            return when_empty.value_or(0);
        }
        const auto n = read_whole(decimal_comma_as_point(t));
        if (!n) {
            not_a_number(label, t, "non è un numero intero");
            return 0;
        }
        if (const auto why = number_refusal(key, static_cast<double>(*n))) {
            refuse(fmt::format("❌ {}: {}", label, *why));
            return 0;
        }
        return *n;
    };
    auto ratio_mirror = [&](const std::string& ratio) -> std::string {
        const auto m = mirror_ratio(ratio);
        if (!m) {
            refuse(fmt::format(
                "❌ Rapporto SL:TP non valido: \"{}\" (scrivi due numeri con \":\", es. 1:4)",
                ratio));
            return {};
        }
        return *m;
    };

    // Size of the account: every limit, the target and the daily stop are percentages of it.
    double size = 0.0;
    if (v.size_var == SIZE_CUSTOM) {
        const std::string t = trim(v.e_custom_size);
        const auto d =
            t.empty() ? std::optional<double>(0.0) : read_decimal(decimal_comma_as_point(t));
        if (!d)
            not_a_number(field_label(K::size), t, "non è un numero");
        else
            size = *d;
    } else {
        size = read_decimal(without_separators(v.size_var)).value_or(100000.0);
    }
    if (error.empty())
        if (const auto why = number_refusal(K::size, size))
            refuse(fmt::format("❌ {}: {}", field_label(K::size), *why));

    const Json size_hedge = decimal(v.e_size, K::size_hedge, 0);
    const Json stop_prop = decimal(v.e_stop, K::stop_prop, 1000.0);
    const Json target_hedge = decimal(v.e_target_h, K::target_hedge, 300.0);
    const long long dist_cur = distance(v.e_distanza, K::distanza, std::nullopt);

    const std::string ratio_cur = v.ratio_prop_var;
    const std::string hedge_cur = ratio_mirror(ratio_cur);

    // Phase memory: the current phase's slot takes the fields, the other keeps what it holds.
    long long dist_f1 = 0;
    long long dist_f2 = 0;
    std::string ratio_f1;
    std::string ratio_f2;
    if (phase_of(v.fase_var) == Phase::fase2) {
        dist_f1 = distance(memory.dist_f1.value_or("1000"), K::distanza_f1, 1000);
        dist_f2 = dist_cur;
        ratio_f1 = memory.ratio_f1.value_or(std::string(DEFAULT_RATIO));
        ratio_f2 = ratio_cur;
    } else {
        dist_f1 = dist_cur;
        dist_f2 = distance(memory.dist_f2.value_or("1000"), K::distanza_f2, 1000);
        ratio_f1 = ratio_cur;
        ratio_f2 = memory.ratio_f2.value_or(std::string(DEFAULT_RATIO));
    }
    if (!v.auto_ratio) ratio_f1 = ratio_f2 = ratio_cur;
    const std::string hedge_f1 = ratio_mirror(ratio_f1);
    const std::string hedge_f2 = ratio_mirror(ratio_f2);

    const Json costo = decimal(v.e_costo_prop, K::costo_prop, 0.0);
    const Json perdita_f1 = decimal(v.e_perdita_f1, K::perdita_hedge_f1, 0.0);
    const Json perdita_f2 = decimal(v.e_perdita_f2, K::perdita_hedge_f2, 0.0);
    const Json dd_day = decimal(v.dd_day_var, K::dd_giornaliero_pct, 5.0);
    const Json dd_stop = decimal(v.e_dd_stop, K::dd_stop_pct, 4.6);
    const Json dd_tot = decimal(v.dd_tot_var, K::dd_totale_pct, 10.0);
    const Json target = decimal(v.tgt_var, K::target_pct, 10.0);

    auto symbol = [](const std::string& raw) {
        const std::string t = trim(raw);
        return t.empty() ? std::string("XAUUSD") : t;
    };
    Json rec = Json::object();
    rec[key_name(K::prop_firm)] = trim(v.e_firm);
    rec[key_name(K::prop_color)] = v.sel_color;
    rec[key_name(K::simbolo_prop)] = symbol(v.e_simbolo_p);
    rec[key_name(K::simbolo_hedge)] = symbol(v.e_simbolo_h);
    rec[key_name(K::size)] = size;
    rec[key_name(K::size_hedge)] = size_hedge;
    rec[key_name(K::stop_prop)] = stop_prop;
    rec[key_name(K::target_hedge)] = target_hedge;
    rec[key_name(K::distanza)] = dist_cur;
    rec[key_name(K::distanza_f1)] = dist_f1;
    rec[key_name(K::distanza_f2)] = dist_f2;
    rec[key_name(K::costo_prop)] = costo;
    rec[key_name(K::perdita_hedge_f1)] = perdita_f1;
    rec[key_name(K::perdita_hedge_f2)] = perdita_f2;
    rec[key_name(K::scenario_preset)] = v.scenario_var;
    rec[key_name(K::fase)] = v.fase_var;
    rec[key_name(K::dd_giornaliero_pct)] = dd_day;
    rec[key_name(K::dd_stop_pct)] = dd_stop;
    rec[key_name(K::dd_totale_pct)] = dd_tot;
    rec[key_name(K::target_pct)] = target;
    rec[key_name(K::ratio_prop)] = ratio_cur;
    rec[key_name(K::ratio_hedge)] = hedge_cur;
    rec[key_name(K::ratio_prop_f1)] = ratio_f1;
    rec[key_name(K::ratio_hedge_f1)] = hedge_f1;
    rec[key_name(K::ratio_prop_f2)] = ratio_f2;
    rec[key_name(K::ratio_hedge_f2)] = hedge_f2;
    rec[key_name(K::auto_ratio)] = v.auto_ratio;
    rec[key_name(K::broker_prop_path)] = trim(v.e_bp);
    rec[key_name(K::broker_hedge_path)] = trim(v.e_bh);
    return rec;
}

}  // namespace korvel::config
