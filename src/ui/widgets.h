#pragma once

#include <filesystem>

// Small widgets that paint themselves, with their colours as properties so a style sheet or the
// theme can set them once; updates change values, never style sheets.
#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

#include "ui/theme.h"

namespace korvel::ui {

// A frame with rounded corners, a fill and an optional border.
class RoundedFrame : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QColor fillColour READ fillColour WRITE setFillColour)
    Q_PROPERTY(QColor borderColour READ borderColour WRITE setBorderColour)
    Q_PROPERTY(int radius READ radius WRITE setRadius)
    Q_PROPERTY(int borderWidth READ borderWidth WRITE setBorderWidth)
  public:
    explicit RoundedFrame(QWidget* parent = nullptr);
    RoundedFrame(QColor fill, int radius, QWidget* parent = nullptr);

    QColor fillColour() const { return fill_; }
    void setFillColour(const QColor& c);
    QColor borderColour() const { return border_; }
    void setBorderColour(const QColor& c);
    int radius() const { return radius_; }
    void setRadius(int r);
    int borderWidth() const { return border_width_; }
    void setBorderWidth(int w);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_{Qt::transparent};
    QColor border_{Qt::transparent};
    int radius_ = 0;
    int border_width_ = 0;
};

// A horizontal bar with a track and a fill that covers `value` (0..1) of it.
class ProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(QColor fillColour READ fillColour WRITE setFillColour)
    Q_PROPERTY(QColor trackColour READ trackColour WRITE setTrackColour)
    Q_PROPERTY(int radius READ radius WRITE setRadius)
  public:
    explicit ProgressBar(QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double v);  // kept within 0 and 1; NaN reads as 0
    QColor fillColour() const { return fill_; }
    void setFillColour(const QColor& c);
    QColor trackColour() const { return track_; }
    void setTrackColour(const QColor& c);
    int radius() const { return radius_; }
    void setRadius(int r);

    QSize sizeHint() const override { return {100, 16}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double value_ = 0.0;
    QColor fill_{Qt::green};
    QColor track_{Qt::darkGray};
    int radius_ = 6;
};

// An on/off switch: a rounded track with a round knob.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QColor trackOnColour READ trackOnColour WRITE setTrackOnColour)
    Q_PROPERTY(QColor trackOffColour READ trackOffColour WRITE setTrackOffColour)
    Q_PROPERTY(QColor knobColour READ knobColour WRITE setKnobColour)
  public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QColor trackOnColour() const { return on_; }
    void setTrackOnColour(const QColor& c) {
        on_ = c;
        update();
    }
    QColor trackOffColour() const { return off_; }
    void setTrackOffColour(const QColor& c) {
        off_ = c;
        update();
    }
    QColor knobColour() const { return knob_; }
    void setKnobColour(const QColor& c) {
        knob_ = c;
        update();
    }

    QSize sizeHint() const override { return {46, 24}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QColor on_;
    QColor off_;
    QColor knob_;
    bool hover_ = false;
};

// A check box with a square box (20 px), a coloured border and tick, and its text beside it.
class TickBox : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QColor boxBorderColour READ boxBorderColour WRITE setBoxBorderColour)
    Q_PROPERTY(QColor tickColour READ tickColour WRITE setTickColour)
    Q_PROPERTY(QColor hoverColour READ hoverColour WRITE setHoverColour)
    Q_PROPERTY(QColor textColour READ textColour WRITE setTextColour)
  public:
    explicit TickBox(const QString& text, QWidget* parent = nullptr);

    QColor boxBorderColour() const { return box_border_; }
    void setBoxBorderColour(const QColor& c) {
        box_border_ = c;
        update();
    }
    QColor tickColour() const { return tick_; }
    void setTickColour(const QColor& c) {
        tick_ = c;
        update();
    }
    QColor hoverColour() const { return hover_colour_; }
    void setHoverColour(const QColor& c) {
        hover_colour_ = c;
        update();
    }
    QColor textColour() const { return text_; }
    void setTextColour(const QColor& c) {
        text_ = c;
        update();
    }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    static constexpr int BOX_PX = 20;
    static constexpr int GAP_PX = 8;
    QColor box_border_;
    QColor tick_;
    QColor hover_colour_;
    QColor text_;
    bool hover_ = false;
};

// A label whose text may outgrow its place on a narrow card: it then draws the text smaller (down
// to 70 % of its size) rather than cut it, and only elides what still does not fit.
class FitLabel : public QLabel {
    Q_OBJECT
  public:
    FitLabel(const QString& text, int pixel_size, theme::Weight weight, QWidget* parent);
    QSize minimumSizeHint() const override;
    // The font the text is drawn in at the current width.
    QFont fitted_font() const;
    // True when the whole text is drawn, at whatever size.
    bool fits() const;
    // The smallest size the text shrinks to before the rest is elided (70 % of the size given).
    void set_min_pixel_size(int px) { min_pixel_size_ = px; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int min_pixel_size_;
};

// A label in the house font, drawn in `colour`.
QLabel* make_label(const QString& text, int pixel_size, theme::Weight weight, const QColor& colour,
                   QWidget* parent);
FitLabel* make_fit_label(const QString& text, int pixel_size, theme::Weight weight,
                         const QColor& colour, QWidget* parent);
// Sets a label's text colour through its palette, only when it changes.
void set_text_colour(QWidget* label, const QColor& colour);
// Text and colour together; an empty colour keeps the label's colour.
void set_styled(QLabel* label, const std::string& text, const std::string& colour);
// Text in the colour its tone is drawn in.
void set_toned(QLabel* label, const std::string& text, card::Tone tone);
void set_toned(QLabel* label, const card::Styled& styled);

// The focus policy of the self-made buttons: Tab reaches them and Space presses them, while a
// click leaves the keyboard focus where it was (in the entry being typed in).
inline constexpr Qt::FocusPolicy KEYBOARD_ONLY_FOCUS = Qt::TabFocus;
// The outline a self-painted button draws while it has the keyboard focus.
void paint_focus_ring(QPainter& p, const QRectF& r, qreal radius);

// A push button in the house font with a named look and a fixed size (0: leave free).
QPushButton* make_button(const QString& text, theme::Look look, int pixel_size,
                         theme::Weight weight, int width_px, int height_px, QWidget* parent);

QString qs(const std::string& s);
// A file path as Qt text: through UTF-16, so a non-ASCII folder (an accented Windows profile)
// reaches Qt whole; path::string() would give the ANSI code page there.
QString qpath(const std::filesystem::path& p);

}  // namespace korvel::ui
