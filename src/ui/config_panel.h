#pragma once

// ConfigPanel: the form in which a trader is added or edited, laid as a frame over the main
// window. It binds widgets to config::PanelModel, which holds every value and rule: what the
// operator types goes into the model, a handler runs, and the widgets are redrawn from it.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "card/card_view.h"
#include "config/panel_model.h"
#include "store/config_store.h"
#include "ui/ui_post.h"
#include "ui/widgets.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace korvel::ui {

// What the panel needs from the installation.
struct PanelServices {
    // Checks the parameters password (run on a worker thread). Null: the lock never opens.
    std::function<config::UnlockAnswer(const std::string& password)> check_password;
    // Whether a parameters password is set; null: taken as set.
    std::function<bool()> has_password;
    // Base URL of the management server, "" when none ("🌐 Scenari Online").
    std::function<std::string()> server_url;
    // The rules behind "Seleziona Prop". Null: the built-in table.
    std::function<std::vector<config::PropFirmRule>()> prop_firms;
    // The account a terminal path shows while it is refused for not being the one saved with its
    // trader (the broker tab offers to accept it). Null: none is known.
    std::function<std::optional<std::int64_t>(const std::string& path)> account_shown;
    // The trader list, read at SALVA: a terminal or an account another trader holds is refused.
    // Null: nothing to check against.
    std::function<std::vector<store::RecordPtr>()> traders;
};

class ConfigPanel final : public RoundedFrame {
    Q_OBJECT
  public:
    using SaveHandler = std::function<void(Json record)>;
    // Opens the prop-firm rules editor over the main window (the "✏" button).
    using PropEditorOpener = std::function<void(ConfigPanel& panel)>;
    // Lets the operator pick a terminal executable for `entry` (the browse buttons); the picker
    // writes the chosen path into the entry with setText and emits nothing else.
    using PathPicker = std::function<void(QWidget* over, QLineEdit* entry, const QString& title)>;

    // `trader`: the record being edited (the shared object of the trader list), or null to add
    // one. `start_tab`: "config", "params" or "broker" (anything else: "config"). `record_lock`
    // guards the record's fields (the configuration lock). The panel never removes itself:
    // `on_save` and `on_cancel` decide.
    ConfigPanel(QWidget* parent, store::RecordPtr trader, const QString& start_tab,
                PanelServices services, std::shared_ptr<card::Workers> workers,
                std::shared_ptr<std::mutex> record_lock, SaveHandler on_save,
                std::function<void()> on_cancel);
    ~ConfigPanel() override;

    void set_prop_editor_opener(PropEditorOpener opener) { prop_editor_ = std::move(opener); }
    void set_path_picker(PathPicker picker) { path_picker_ = std::move(picker); }

    const config::PanelModel& model() const { return model_; }
    const store::RecordPtr& trader() const { return trader_; }
    QString current_tab() const { return current_tab_; }
    void show_tab(const QString& tab);
    void set_msg(const QString& text, const QString& colour = {});
    // Centred over the parent at 55 % of its width and 88 % of its height.
    void place();
    // Reads the prop-firm rules again (after the rules editor closes).
    void refresh_prop_menu();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* build_title_and_tabs();
    QWidget* build_config_tab();
    QWidget* build_params_tab();
    QWidget* build_broker_tab();
    QWidget* build_buttons();
    QWidget* form_row(const QString& label, QWidget* input, QWidget* extra = nullptr,
                      bool stretch_input = true);
    QLabel* heading(const QString& text, const QColor& colour, int size_px = 13);
    QLineEdit* entry(const QString& name, const QString& placeholder,
                     std::string config::PanelValues::*field, int size_px = 14);
    QComboBox* menu(const QString& name, const QStringList& choices, int width_px);
    QWidget* scroll_page(QWidget* content);

    // Model → widgets, after every handler.
    void refresh();
    // Runs `handler` on the model, then redraws.
    void act(const std::function<void()>& handler);
    void save();
    void sblocca_parametri();
    void pick_colour();
    void browse(QLineEdit* entry);
    void open_online_scenarios();
    // The notes and accept buttons under the terminal paths, for the paths the fields hold now.
    void refresh_login_notes();
    void refresh_firm_note();

    config::PanelModel model_;
    store::RecordPtr trader_;
    PanelServices services_;
    std::shared_ptr<card::Workers> workers_;
    std::shared_ptr<PostTarget> post_;
    SaveHandler on_save_;
    std::function<void()> on_cancel_;
    PropEditorOpener prop_editor_;
    PathPicker path_picker_;
    QString current_tab_;

    QStackedWidget* pages_ = nullptr;
    std::vector<std::pair<QString, QPushButton*>> tab_buttons_;
    std::vector<std::pair<QLineEdit*, std::string config::PanelValues::*>> entries_;
    QComboBox* prop_menu_ = nullptr;
    QComboBox* size_menu_ = nullptr;
    QComboBox* dd_day_menu_ = nullptr;
    QComboBox* dd_tot_menu_ = nullptr;
    QComboBox* tgt_menu_ = nullptr;
    QComboBox* scenario_menu_ = nullptr;
    QComboBox* ratio_menu_ = nullptr;
    QLineEdit* custom_size_ = nullptr;
    std::vector<QRadioButton*> phase_buttons_;
    RoundedFrame* preview_ = nullptr;
    QWidget* loss_row_f1_ = nullptr;
    QWidget* loss_row_f2_ = nullptr;
    RoundedFrame* scenario_box_ = nullptr;
    QLabel* lbl_scenario_fase_ = nullptr;
    QLabel* lbl_scenario_titolo_ = nullptr;
    QLabel* lbl_scenario_importo_ = nullptr;
    QStackedWidget* params_stack_ = nullptr;
    QLineEdit* params_pw_ = nullptr;
    QLabel* lbl_ratio_hedge_ = nullptr;
    QLabel* lbl_fase_params_ = nullptr;
    QLabel* lbl_firm_note_ = nullptr;
    ToggleSwitch* auto_ratio_switch_ = nullptr;
    QLabel* lbl_auto_ratio_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* login_note_prop_ = nullptr;
    QLabel* login_note_hedge_ = nullptr;
    QPushButton* accept_prop_ = nullptr;
    QPushButton* accept_hedge_ = nullptr;
};

}  // namespace korvel::ui
