#pragma once

// PropFirmsEditor: the prop-firm rules editor, a frame laid over the main window (not a window of
// its own and not modal: the rest of the window keeps working, and several editors may be open,
// each with its own rows). Nothing is written until "💾 SALVA" or "↺ RIPRISTINA DEFAULT".
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "config/prop_firms.h"
#include "ui/widgets.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace korvel::ui {

class PropFirmsEditor final : public RoundedFrame {
    Q_OBJECT
  public:
    struct Row {
        QWidget* frame = nullptr;
        QLineEdit* name = nullptr;
        QLineEdit* dd_day = nullptr;
        QLineEdit* dd_tot = nullptr;
        QLineEdit* target = nullptr;
        QPushButton* del = nullptr;    // null on the locked row
        QPushButton* rules = nullptr;  // "⚙": the row's other rules in the section below
        // The row's rule with its other rules as last edited (its name and limits are the
        // entries'); a new row's are the older kind's.
        config::PropFirmRule rule;
    };

    // `on_close` (may be empty) runs when the editor closes, before it is removed; a failure in it
    // does not keep the editor open.
    PropFirmsEditor(QWidget* parent, std::shared_ptr<config::PropFirmsStore> store,
                    std::function<void()> on_close);
    ~PropFirmsEditor() override;

    const std::vector<Row>& rows() const { return rows_; }
    // The texts of the rows, in order.
    std::vector<config::EditorRow> row_texts() const;

    // One row per rule of the table in memory; "Altro" locked.
    void reload_rows();
    // Appends a row ("+ AGGIUNGI PROP" appends an empty name with 5.0, 10.0 and 10.0).
    void add_row(const config::EditorRow& row, bool locked,
                 const config::PropFirmRule& rule = config::PropFirmRule{});
    // Shows the row's other rules in the section below the rows ("⚙"), after keeping what the
    // section held for the row shown before.
    void show_details(QWidget* frame);
    // The section's texts into its row; false (and the problems shown) when some cannot be read.
    bool keep_details();
    void del_row(QWidget* frame);
    // "💾 SALVA": the rows become the table, which is written; the editor then closes. A failed
    // write is shown and the editor stays open with its rows; the table in memory is the new one
    // until the editor closes.
    void save();
    // "↺ RIPRISTINA DEFAULT": the built-in rules, written and shown; the editor stays open.
    void reset();
    // "✕", or the end of a save.
    void close_editor();
    // Centred over the parent at its natural size, above the parent's other children.
    void place();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* build_header();
    QWidget* build_column_heads();
    QWidget* build_rows_area();
    QWidget* build_footer();
    QWidget* build_details();
    void show_problems(const std::vector<std::string>& extra);

    std::shared_ptr<config::PropFirmsStore> store_;
    std::function<void()> on_close_;
    bool closing_ = false;
    QVBoxLayout* rows_layout_ = nullptr;
    std::vector<Row> rows_;
    QLabel* problems_ = nullptr;
    // The section of the other rules and the row it shows (null: none).
    QWidget* details_ = nullptr;
    QLabel* details_title_ = nullptr;
    QWidget* details_row_ = nullptr;
    struct DetailFields {
        QComboBox* daily_base = nullptr;
        QComboBox* amount_of = nullptr;
        QLineEdit* reset = nullptr;
        QLineEdit* zone = nullptr;
        QComboBox* max_loss = nullptr;
        QCheckBox* lock = nullptr;
        QLineEdit* min_days = nullptr;
        QComboBox* day_count = nullptr;
        QLineEdit* profit_pct = nullptr;
        QLineEdit* best_day = nullptr;
        QLineEdit* phase[2][5] = {};  // Fase 2, Funded x DD Giorn., DD Tot., Target, giorni, best
        QCheckBox* closed = nullptr;
    } det_;
};

// Builds an editor over `over` (the main window), places and shows it, and returns it.
PropFirmsEditor* open_prop_firms_editor(QWidget* over,
                                        std::shared_ptr<config::PropFirmsStore> store,
                                        std::function<void()> on_close);

// Shows what loads and saves of the rules met (an unreadable file set aside), if anything, in
// one error box over `parent`.
void report_prop_firms_problems(QWidget* parent, config::PropFirmsStore& store);

}  // namespace korvel::ui
