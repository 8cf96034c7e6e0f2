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
        QPushButton* del = nullptr;  // null on the locked row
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
    void add_row(const config::EditorRow& row, bool locked);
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

    std::shared_ptr<config::PropFirmsStore> store_;
    std::function<void()> on_close_;
    bool closing_ = false;
    QVBoxLayout* rows_layout_ = nullptr;
    std::vector<Row> rows_;
};

// Builds an editor over `over` (the main window), places and shows it, and returns it.
PropFirmsEditor* open_prop_firms_editor(QWidget* over,
                                        std::shared_ptr<config::PropFirmsStore> store,
                                        std::function<void()> on_close);

// Shows what loads and saves of the rules met (an unreadable file set aside), if anything, in
// one error box over `parent`.
void report_prop_firms_problems(QWidget* parent, config::PropFirmsStore& store);

}  // namespace korvel::ui
