#pragma once

// The configuration panel without its widgets: every value the panel shows, the handlers its
// widgets trigger (size, preset, phase, ratio, automatic calculation, colour, prop firm, lock)
// and the save that turns the values into a complete trader record. The Qt panel writes what
// the operator types into values(), calls a handler, then redraws from values() and view().
//
// Editing a trader: the panel opens on the record's own values, and no preset fills anything until
// the operator picks a size, a phase or a prop firm. Saving writes the record's own value for
// every key the operator's actions left where it was (the panel's fields cannot show every form a
// file may hold: a number kept as text, a text flag, a distance apart from its phase memory), so
// opening a trader and saving changes nothing.
//
// Phase memory: the panel remembers a distance and a prop ratio for phase 1 and for phase 2.
// The Funded phase shares phase 1's slot everywhere (prefill, preset fill, phase switch, save
// and automatic calculation), so what a Funded trader saves is what the panel shows next time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/presets.h"
#include "core/json_file.h"
#include "store/account_login.h"

namespace korvel::config {

// What the "Seleziona Prop" menu shows before a firm is picked; its first choice, which picks
// nothing.
inline constexpr std::string_view PROP_MENU_PROMPT = "Seleziona...";

// The values the operator edits, named after the panel's fields. Texts are exactly what the
// fields hold; numbers are read from them only by the handlers and the save.
struct PanelValues {
    std::string sel_color{DEFAULT_CARD_COLOUR};
    std::string prop_var{PROP_MENU_PROMPT};
    std::string e_firm;
    std::string size_var = "100000";
    std::string e_custom_size;
    std::string dd_day_var = "5";
    std::string dd_tot_var = "10";
    std::string tgt_var = "10";
    std::string e_dd_stop = "4.6";
    std::string fase_var{FASE_1};
    std::string e_simbolo_p = "XAUUSD";
    std::string e_simbolo_h = "XAUUSD";
    std::string scenario_var{PRESET_100K};
    std::string e_costo_prop;
    std::string e_perdita_f1 = "0";
    std::string e_perdita_f2 = "0";
    std::string e_size;
    std::string e_stop;
    std::string e_target_h;
    std::string e_distanza = "750";
    std::string ratio_prop_var = "1:4";
    bool auto_ratio = true;
    std::string e_bp;
    std::string e_bh;
    std::string e_params_pw;
};

// A text with the palette colour ("#rrggbb") it is drawn in.
struct Tinted {
    std::string text;
    std::string colour;
    bool operator==(const Tinted&) const = default;
};

// What the panel shows besides the values: labels, enabled and shown states, the status line.
struct PanelView {
    std::string lbl_ratio_hedge = "4:1";
    Tinted lbl_fase_params;
    Tinted lbl_auto_ratio;
    bool ratio_menu_enabled = false;
    bool custom_size_enabled = true;
    bool loss_f1_shown = false;
    bool loss_f2_shown = false;
    // The scenario box: heading, title, amount, and the phase colour of heading, amount and border.
    std::string box_heading = "— FASE 1 —";
    std::string box_title = "💰 DA CARICARE SU CONTO HEDGE";
    std::string box_amount = "$ ---";
    std::string box_colour;
    bool box_refreshed = false;  // the title is drawn smaller once the box has been computed
    Tinted status;
    bool params_locked = true;
    bool unlock_running = false;
};

// The four remembered values; unset until the prefill, a preset fill or a calculation sets them.
struct PhaseMemory {
    std::optional<std::string> dist_f1;
    std::optional<std::string> dist_f2;
    std::optional<std::string> ratio_f1;
    std::optional<std::string> ratio_f2;
};

// Who chose a ratio: only the operator's own choice in the ratio menu reaches the edited record
// before the save.
enum class Origin { user, program };

enum class UnlockAnswer {
    wrong,      // a password is set and this is not it
    right,      // it matches the password set
    first_set,  // no password was set: this one became it
};

// What the broker tab says under a terminal path about the account saved with it, and whether it
// offers to accept the account the terminal shows instead.
struct LoginNote {
    Tinted text;                             // empty text: nothing to say (no path)
    std::optional<std::int64_t> acceptable;  // the account "Accetta conto attuale" would save
    bool operator==(const LoginNote&) const = default;
};

struct SaveOutcome {
    // The complete record, keys in their fixed order; nothing when the save was refused.
    std::optional<Json> record;
    // Set when the refusal is shown as an error box ("Errore") rather than in the status line.
    std::optional<std::string> dialog;
};

class PanelModel {
  public:
    // Writes a chosen ratio and its mirror into the edited record at once, without saving.
    using RatioSink =
        std::function<void(const std::string& ratio_prop, const std::string& ratio_hedge)>;

    // `trader`: the fields of the record being edited, or nothing for a new trader.
    // `prop_firms`: the rules behind the "Seleziona Prop" menu.
    PanelModel(std::optional<Json> trader, std::vector<PropFirmRule> prop_firms,
               RatioSink ratio_sink = {});

    PanelValues& values() { return values_; }
    const PanelValues& values() const { return values_; }
    const PanelView& view() const { return view_; }
    const PhaseMemory& memory() const { return memory_; }
    bool editing() const { return trader_.has_value(); }
    const std::vector<PropFirmRule>& prop_firms() const { return prop_firms_; }
    // The rules read again (after the rules editor closes); the values shown stay as they are.
    void set_prop_firms(std::vector<PropFirmRule> prop_firms);
    // What the "Seleziona Prop" menu offers: "Seleziona..." and the firms of the rules, in order.
    // A firm the rules no longer hold is never offered, even while the menu still shows its name.
    std::vector<std::string> prop_menu_choices() const;
    // What the menu shows for a choice: a firm that no longer trades is marked " (chiusa)".
    std::string prop_menu_label(const std::string& choice) const;
    // True when the menu's shown text (prop_var) is one of its choices; otherwise the widget shows
    // it as text only.
    bool prop_var_offered() const;

    // ----- what the operator does -----
    void choose_size(const std::string& val);        // the size menu
    void type_custom_size(const std::string& text);  // a key in the custom size field
    void choose_scenario(const std::string& val);    // the preset menu
    void choose_phase(const std::string& fase);      // a phase radio button
    void choose_ratio(const std::string& ratio);     // the ratio menu
    void toggle_auto_ratio(bool on);                 // the automatic ratio switch
    void choose_prop_firm(const std::string& name);  // the "Seleziona Prop" menu
    void set_color(const std::string& colour);       // a swatch or the colour chooser
    void calcola_parametri_auto();                   // "⚡ CALCOLA PARAMETRI"
    SaveOutcome save();                              // "SALVA"
    // The trader list the save checks the record's terminals and accounts against
    // (config/terminal_use.h); read again before each save.
    void set_other_traders(std::vector<Json> others) { others_ = std::move(others); }

    // The account each saved terminal shows while it is refused for not being the trader's
    // (from the terminals, when the panel opens on a record); nothing: none refused.
    void set_accounts_shown(std::optional<std::int64_t> prop, std::optional<std::int64_t> hedge);
    // "Accetta conto attuale": the save writes the account the side's terminal shows as the one
    // it must show. Does nothing while login_note(side) offers nothing to accept.
    void accept_shown_account(store::AccountSide side);
    // The note under the side's path field, for the path the field holds now. Saving keeps the
    // record's login while the field names the record's terminal, writes the accepted account
    // instead, and leaves the login out (the next account read is saved) once the field names
    // another terminal.
    LoginNote login_note(store::AccountSide side) const;
    // What the card will measure for the firm named in the name field, where the fields alone do
    // not say it: a name the rules table does not hold (generic rules), or a phase whose target
    // the firm sets itself (the field keeps the first phase's). Empty text: nothing to say.
    Tinted firm_note() const;
    void set_msg(const std::string& text, std::string colour = {});

    // The parameters lock: begin_unlock answers the password to check (the entry without
    // surrounding blanks), or nothing while a check is running or once the lock is open. While no
    // password is set, the first one typed becomes it only once typed a second time the same (the
    // panel says what it protects and asks again); nothing is checked before.
    std::optional<std::string> begin_unlock();
    // Whether a parameters password is set (the lock's first use asks for it twice).
    void set_password_set(bool set) { password_set_ = set; }
    void finish_unlock(UnlockAnswer answer);

    // ----- the handlers the events run (public so each can be checked on its own) -----
    void update_scenario_presets();
    void sync_scenario_params();
    void update_trade_tab();
    void calcola_scenari();
    void update_hedge_ratio(Origin origin);
    void on_auto_ratio_change();
    void on_size_preset_changed(const std::string& val);
    // Every write of the size menu's value runs update_scenario_presets, except one made while
    // that handler is already running.
    void set_size_var(const std::string& val);

  private:
    // What the panel held right after it opened on a record: the save compares against it.
    struct Opened {
        PanelValues values;
        PhaseMemory memory;
    };

    void prefill(const Json& r);
    void show_loss_rows();
    // The loss rows and the phase label for the current phase.
    void show_phase();
    // The record the fields and the phase memory stand for, without its id; `error` gets the
    // first refusal (and stays as it was when there is none).
    Json build_record(const PanelValues& v, const PhaseMemory& memory, std::string& error) const;
    // The logins the saved record carries (panel_logins.cpp): see login_note.
    void put_saved_logins(Json& rec) const;
    // The path field of a side, and the path the record held when the panel opened.
    const std::string& path_field(store::AccountSide side) const;
    std::optional<std::string> opened_path(store::AccountSide side) const;
    // The side's path field still names the record's own terminal.
    bool same_terminal(store::AccountSide side) const;
    // The preset that goes with the size the size menu and the custom field stand for.
    std::string_view preset_of_size() const;
    // The account size the size menu and the custom field stand for; nothing when unreadable.
    std::optional<double> account_size() const;

    PanelValues values_;
    PanelView view_;
    PhaseMemory memory_;
    std::optional<Json> trader_;
    std::optional<Opened> opened_;
    std::vector<PropFirmRule> prop_firms_;
    RatioSink ratio_sink_;
    bool presets_running_ = false;
    std::optional<std::int64_t> shown_prop_, shown_hedge_;
    std::optional<std::int64_t> accepted_prop_, accepted_hedge_;
    std::vector<Json> others_;
    bool password_set_ = true;
    std::optional<std::string> first_password_;  // typed once, waiting to be typed again
};

// A custom size field's text as the size menu's "Personalizzato" reads it.
inline constexpr std::string_view SIZE_CUSTOM = "Personalizzato";

}  // namespace korvel::config
