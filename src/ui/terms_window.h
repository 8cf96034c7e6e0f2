#pragma once

// The terms of use, accepted once before the main window first opens.
#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;

namespace korvel::ui {

class TickBox;

// The agreement text, with the support address on its last line ("non configurato" when none).
QString terms_text(const QString& support_email);

class TermsWindow : public QDialog {
    Q_OBJECT
  public:
    explicit TermsWindow(const QString& support_email, QWidget* parent = nullptr);

    // True once the operator ticked the box and pressed accept.
    bool accepted_terms() const { return accepted_; }

    TickBox* check_box() const { return check_; }
    QPushButton* accept_button() const { return accept_; }
    QPushButton* refuse_button() const { return refuse_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void accetta();

    bool accepted_ = false;
    TickBox* check_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* refuse_ = nullptr;
};

}  // namespace korvel::ui
