/*
 * Self-painting widgets and the helpers that build and update labels and buttons. Each widget
 * keeps its colours, value and hover state in fields, its setters store a value and ask for a
 * repaint, and paintEvent draws only from those fields, so callers change values and never style
 * sheets. Hover flags are set by the enter and leave events and read at the next paint. The label
 * helpers touch a label's text or palette only when it really changes, so views applied again and
 * again cause no extra relayout or repaint.
 */
#include "ui/widgets.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <cmath>

namespace korvel::ui {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QString qpath(const std::filesystem::path& p) {
    return QString::fromStdU16String(p.u16string());
}

// ----- RoundedFrame ---------------------------------------------------------------------------

RoundedFrame::RoundedFrame(QWidget* parent) : QFrame(parent) {}

RoundedFrame::RoundedFrame(QColor fill, int radius, QWidget* parent)
    : QFrame(parent), fill_(fill), radius_(radius) {}

void RoundedFrame::setFillColour(const QColor& c) {
    // Setting the same colour again returns early, so repeated theme or view updates cost no
    // repaint.
    if (c == fill_) return;
    fill_ = c;
    update();
}
void RoundedFrame::setBorderColour(const QColor& c) {
    if (c == border_) return;
    border_ = c;
    update();
}
void RoundedFrame::setRadius(int r) {
    radius_ = r;
    update();
}
void RoundedFrame::setBorderWidth(int w) {
    border_width_ = w;
    update();
}

void RoundedFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so the rectangle is pulled in by half the border width to
    // keep the stroke inside the widget: a 2 px border insets it by 1 px on each side.
    const qreal half = border_width_ / 2.0;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    QPainterPath path;
    path.addRoundedRect(r, radius_, radius_);
    p.fillPath(path, fill_);
    // With the defaults (width 0, transparent border) only the fill is drawn.
    if (border_width_ > 0 && border_.alpha() > 0) {
        p.setPen(QPen(border_, border_width_));
        p.drawPath(path);
    }
}

// ----- ProgressBar ----------------------------------------------------------------------------

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(16);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressBar::setValue(double v) {
    // NaN is replaced before clamping, because std::clamp lets NaN through and a stored NaN would
    // never compare equal to the next value.
    if (std::isnan(v)) v = 0.0;
    v = std::clamp(v, 0.0, 1.0);
    // The check runs after clamping, so 1.2 followed by 1.5 both store 1.0 and only the first
    // repaints.
    if (v == value_) return;
    value_ = v;
    update();
}
void ProgressBar::setFillColour(const QColor& c) {
    if (c == fill_) return;
    fill_ = c;
    update();
}
void ProgressBar::setTrackColour(const QColor& c) {
    if (c == track_) return;
    track_ = c;
    update();
}
void ProgressBar::setRadius(int r) {
    radius_ = r;
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    // The radius is capped at half the height: at the fixed 16 px height the cap is 8, so the
    // default 6 stays.
    const qreal rad = std::min<qreal>(radius_, r.height() / 2.0);
    QPainterPath track;
    track.addRoundedRect(r, rad, rad);
    p.fillPath(track, track_);
    // A zero value draws the bare track.
    if (value_ <= 0.0) return;
    // The fill is the track's shape cut at the value, so a short fill keeps the rounded start.
    p.setClipRect(QRectF(r.left(), r.top(), r.width() * value_, r.height()));
    // On a 200 px bar at 0.25 the clip is 50 px wide, so the fill ends in a straight cut while its
    // left end stays rounded.
    p.fillPath(track, fill_);
}

// ----- ToggleSwitch ---------------------------------------------------------------------------

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent),
      on_(theme::colour(palette::Role::warning)),
      off_(theme::colour(palette::Role::border)),
      knob_(theme::colour(palette::Role::plain)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(KEYBOARD_ONLY_FOCUS);
    setFixedSize(46, 24);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 46 x 24 widget gives an 44 x 18 track, leaving room above and below for the focus ring;
    // its radius is 9.
    const QRectF r = QRectF(rect()).adjusted(1, 3, -1, -3);
    const qreal rad = r.height() / 2.0;
    QColor track = isChecked() ? on_ : off_;
    if (hover_) track = track.lighter(115);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(r, rad, rad);
    // The knob is 14 px across with a 2 px gap to the track edge; checked, it sits at the right
    // end, otherwise at the left.
    const qreal d = r.height() - 4;
    const qreal x = isChecked() ? r.right() - 2 - d : r.left() + 2;
    p.setBrush(knob_);
    p.drawEllipse(QRectF(x, r.top() + 2, d, d));
    // The ring is drawn half a pixel outside the track on each side, with a radius one larger so
    // it follows the track's curve.
    if (hasFocus()) paint_focus_ring(p, QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5), rad + 1);
}

void ToggleSwitch::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    // The base handler still runs so QAbstractButton keeps its own hover handling.
    QAbstractButton::enterEvent(event);
}

void ToggleSwitch::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ----- TickBox --------------------------------------------------------------------------------

TickBox::TickBox(const QString& text, QWidget* parent)
    : QAbstractButton(parent),
      box_border_(theme::colour(palette::Role::hedge)),
      tick_(theme::colour(palette::Role::gain)),
      hover_colour_(theme::colour(palette::Role::surface)),
      text_(theme::colour(palette::Role::plain)) {
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(KEYBOARD_ONLY_FOCUS);
}

QSize TickBox::sizeHint() const {
    const QFontMetrics fm(font());
    // With a 100 px text this gives 20 + 8 + 100 + 2 = 130 px wide, and at least 22 px high, more
    // if the font is taller than the box.
    return {BOX_PX + GAP_PX + fm.horizontalAdvance(text()) + 2, std::max(BOX_PX, fm.height()) + 2};
}

void TickBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The box is 18 px square at x = 1, centred vertically; the 2 px pen straddles its edge, so it
    // fits in the 20 px slot.
    const QRectF box(1, (height() - BOX_PX) / 2.0, BOX_PX - 2, BOX_PX - 2);
    p.setPen(QPen(box_border_, 2));
    p.setBrush(hover_ ? hover_colour_ : QColor(Qt::transparent));
    p.drawRoundedRect(box, 4, 4);
    if (isChecked()) {
        QPainterPath tick;
        // The tick's points are fractions of the box, so it keeps its shape if BOX_PX changes.
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        p.setPen(QPen(tick_, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
    if (hasFocus()) paint_focus_ring(p, box.adjusted(-1, -1, 1, 1), 5);
    p.setPen(text_);
    p.setFont(font());
    // The text starts right after the box and the gap, at x = 28.
    p.drawText(QRectF(BOX_PX + GAP_PX, 0, width() - BOX_PX - GAP_PX, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

void TickBox::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TickBox::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ----- FitLabel -------------------------------------------------------------------------------

FitLabel::FitLabel(const QString& text, int pixel_size, theme::Weight weight, QWidget* parent)
    : QLabel(text, parent), min_pixel_size_(std::max(6, pixel_size * 7 / 10)) {
    // The minimum size uses integer division and a floor of 6: 13 px gives 9, while 8 px gives 5
    // and so becomes 6.
    setFont(theme::font(pixel_size, weight));
}

QSize FitLabel::minimumSizeHint() const {
    const QSize natural = QLabel::minimumSizeHint();
    // The minimum width is capped at 24 px, so a layout may squeeze the label below its text
    // width; paintEvent then shrinks and elides instead.
    return {std::min(natural.width(), 24), natural.height()};
}

QFont FitLabel::fitted_font() const {
    QFont f = font();
    const int room = contentsRect().width() - 2 * margin();
    int px = f.pixelSize();
    // The size drops one pixel at a time until the text fits or the minimum is reached: 14 px with
    // a minimum of 9 stops at 9 even if the text is still too wide.
    while (px > min_pixel_size_ && QFontMetrics(f).horizontalAdvance(text()) > room)
        f.setPixelSize(--px);
    return f;
}

bool FitLabel::fits() const {
    // False means paintEvent will elide the text even at the smallest size.
    return QFontMetrics(fitted_font()).horizontalAdvance(text()) <=
           contentsRect().width() - 2 * margin();
}

void FitLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont f = fitted_font();
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    // elidedText returns the text unchanged when it fits, so eliding only ever cuts what the
    // smaller font could not save.
    p.drawText(r, static_cast<int>(alignment()),
               QFontMetrics(f).elidedText(text(), Qt::ElideRight, r.width()));
}

// ----- helpers --------------------------------------------------------------------------------

QLabel* make_label(const QString& text, int pixel_size, theme::Weight weight, const QColor& colour,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(pixel_size, weight));
    set_text_colour(label, colour);
    return label;
}

FitLabel* make_fit_label(const QString& text, int pixel_size, theme::Weight weight,
                         const QColor& colour, QWidget* parent) {
    auto* label = new FitLabel(text, pixel_size, weight, parent);
    set_text_colour(label, colour);
    return label;
}

void paint_focus_ring(QPainter& p, const QRectF& r, qreal radius) {
    p.save();
    p.setPen(QPen(theme::colour(palette::Role::plain), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius, radius);
    p.restore();
}

void set_text_colour(QWidget* label, const QColor& colour) {
    QPalette p = label->palette();
    // The early return also needs WA_SetPalette: a label that merely inherits a matching colour
    // still gets its own palette, so a later change in the parent's palette cannot recolour it.
    if (p.color(QPalette::WindowText) == colour && label->testAttribute(Qt::WA_SetPalette)) return;
    p.setColor(QPalette::WindowText, colour);
    // ButtonText is set too, so the same call colours buttons, which is why it takes any QWidget.
    p.setColor(QPalette::ButtonText, colour);
    label->setPalette(p);
}

void set_styled(QLabel* label, const std::string& text, const std::string& colour) {
    const QString t = qs(text);
    // The text is replaced only when it differs, which avoids a relayout for an unchanged value.
    if (label->text() != t) label->setText(t);
    if (!colour.empty()) set_text_colour(label, theme::hex(colour));
}

void set_toned(QLabel* label, const std::string& text, card::Tone tone) {
    // An empty colour makes set_styled update only the text; the tone's colour is applied next.
    set_styled(label, text, std::string());
    set_text_colour(label, theme::colour(tone));
}

void set_toned(QLabel* label, const card::Styled& styled) {
    set_toned(label, styled.text, styled.tone);
}

QPushButton* make_button(const QString& text, theme::Look look, int pixel_size,
                         theme::Weight weight, int width_px, int height_px, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFont(theme::font(pixel_size, weight));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(KEYBOARD_ONLY_FOCUS);
    // Enter keeps doing what it did before buttons took focus: nothing in a dialog unless the
    // dialog names a default button itself. An order is never confirmed by a stray Enter.
    b->setAutoDefault(false);
    theme::set_look(b, look);
    // Zero or a negative size leaves that dimension to the layout.
    if (width_px > 0) b->setFixedWidth(width_px);
    if (height_px > 0) b->setFixedHeight(height_px);
    return b;
}

}  // namespace korvel::ui
