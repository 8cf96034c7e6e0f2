/*
 * Paints a two-scale line chart by hand from a ChartModel and shows a tooltip for the drawn point
 * nearest the pointer. The constructor measures the widest tick label of each scale once.
 * plot_area turns those widths, the rotated title height and the fixed row heights into the
 * rectangle inside the axes. Every point's place comes from position(), which maps a day linearly
 * across first_day..last_day and a value across its scale's first and last tick. paintEvent and
 * the tooltip handler both call it, so the hover test matches the drawing at the widget's present
 * size.
 */
#include "ui/history_chart.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "core/numfmt.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

namespace {

// Pixel sizes: the fonts of tick labels, scale titles and legend, then the height of the legend
// row above the plot area and of the date row below it.
constexpr int LABEL_PX = 11;
constexpr int TITLE_PX = 11;
constexpr int LEGEND_PX = 12;
constexpr int LEGEND_ROW_PX = 30;
constexpr int DATE_ROW_PX = 24;
constexpr int GAP_PX = 8;
constexpr double LINE_WIDTH_PX = 2.5;
constexpr double POINT_DIAMETER_PX = 7.0;
// How near the pointer must be to a point for its tooltip.
constexpr double HOVER_PX = 9.0;

// Measures every tick label with the font it is drawn in, so the constructor can reserve room for
// the widest one; a scale with no ticks gives 0.
int widest_label(const card::AxisTicks& ticks, const QFontMetrics& metrics) {
    int widest = 0;
    for (const double v : ticks.values)
        widest =
            std::max(widest, metrics.horizontalAdvance(qs(card::tick_label(v, ticks.decimals))));
    return widest;
}

}  // namespace

// The model never changes after construction, so the label widths are measured here once and then
// read by plot_area on every layout and paint.
HistoryChart::HistoryChart(card::ChartModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("historyChart"));
    setMinimumSize(480, 260);
    setMouseTracking(true);
    const QFontMetrics metrics(theme::font(LABEL_PX));
    left_label_px_ = widest_label(model_.left, metrics);
    right_label_px_ = widest_label(model_.right, metrics);
}

// Margins left to right: gap, rotated title, gap, labels, gap. With a title 14 px high and labels
// 40 px wide, left = 8+14+8+40+8 = 78. A right scale without ticks keeps only 24 px. Width and
// height never drop below 1 px, even when the widget is smaller than its margins.
QRectF HistoryChart::plot_area() const {
    const QFontMetrics title(theme::font(TITLE_PX, Weight::bold));
    // Each side: its scale's title (turned on its side), its labels, a gap.
    const double left = GAP_PX + title.height() + GAP_PX + left_label_px_ + GAP_PX;
    const double right = model_.right.values.empty()
                             ? GAP_PX * 3.0
                             : GAP_PX + right_label_px_ + GAP_PX + title.height() + GAP_PX;
    return QRectF(left, LEGEND_ROW_PX, std::max(1.0, width() - left - right),
                  std::max(1.0, height() - LEGEND_ROW_PX - DATE_ROW_PX - 1.0));
}

// The test compares addresses, so only the model's own hedge member gets the hedge colour; any
// other line gets the warning colour. These are the same colours the right and left scale titles
// use.
QColor HistoryChart::colour_of(const card::ChartLine& line) const {
    if (&line == &model_.hedge) return role(Role::hedge);
    return role(Role::warning);
}

// Linear in days. The span is at least 1, so a history of a single day does not divide by zero and
// puts its points on the left edge. With first_day 100, last_day 110, day 105, left 78 and width
// 400, x = 78 + 400·5/10 = 278.
double HistoryChart::x_of(std::int64_t day, const QRectF& area) const {
    const double span =
        static_cast<double>(std::max<std::int64_t>(1, model_.last_day - model_.first_day));
    return area.left() + area.width() * static_cast<double>(day - model_.first_day) / span;
}

// The first tick sits at the bottom and the last at the top. With fewer than two ticks every value
// lands at the vertical centre. With ticks 0…1000, value 250, bottom 300 and height 200, y = 300 −
// 200·0.25 = 250.
double HistoryChart::y_of(double value, const card::AxisTicks& ticks, const QRectF& area) const {
    if (ticks.values.size() < 2) return area.center().y();
    const double low = ticks.values.front(), high = ticks.values.back();
    return area.bottom() - area.height() * (value - low) / (high - low);
}

// Recomputes plot_area on each call, so the result follows resizes. The line's scale picks which
// ticks map its value.
QPointF HistoryChart::position(const card::ChartLine& line, const card::ChartPoint& point) const {
    const QRectF area = plot_area();
    const card::AxisTicks& ticks =
        line.scale == card::ChartScale::left ? model_.left : model_.right;
    return {x_of(point.day, area), y_of(point.value, ticks, area)};
}

// An empty model paints nothing, not even the frame.
void HistoryChart::paintEvent(QPaintEvent*) {
    if (model_.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = plot_area();
    const QFont label_font = theme::font(LABEL_PX);
    const QFontMetrics metrics(label_font);
    p.setFont(label_font);

    // Value grid and labels: the left scale draws the grid, the right one only its labels.
    p.setPen(QPen(role(Role::border), 1.0));
    // Only the left scale's ticks draw horizontal grid lines. Each label is right-aligned in a box
    // ending one gap left of the plot area.
    for (const double v : model_.left.values) {
        const double y = y_of(v, model_.left, area);
        p.setPen(QPen(role(Role::border), 1.0));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(role(Role::body));
        const QRectF box(area.left() - GAP_PX - left_label_px_, y - metrics.height() / 2.0,
                         left_label_px_, metrics.height());
        p.drawText(box, Qt::AlignRight | Qt::AlignVCenter,
                   qs(card::tick_label(v, model_.left.decimals)));
    }
    // Right labels are left-aligned in a box starting one gap right of the plot area, in the room
    // plot_area reserved for them.
    for (const double v : model_.right.values) {
        const double y = y_of(v, model_.right, area);
        p.setPen(role(Role::body));
        const QRectF box(area.right() + GAP_PX, y - metrics.height() / 2.0, right_label_px_,
                         metrics.height());
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                   qs(card::tick_label(v, model_.right.decimals)));
    }
    // Day ticks.
    for (const auto& tick : model_.day_ticks) {
        const double x = x_of(tick.day, area);
        p.setPen(QPen(role(Role::border), 1.0, Qt::DotLine));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(role(Role::body));
        const QString text = qs(tick.label);
        const double w = metrics.horizontalAdvance(text);
        // The box is centred on the tick with 2 px to spare each side and starts 4 px below the
        // plot area.
        p.drawText(QRectF(x - w / 2.0 - 2.0, area.bottom() + 4.0, w + 4.0, DATE_ROW_PX - 4.0),
                   Qt::AlignHCenter | Qt::AlignTop, text);
    }
    p.setPen(QPen(role(Role::border), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);

    // Scale titles, turned on their side.
    const QFont title_font = theme::font(TITLE_PX, Weight::bold);
    const QFontMetrics title_metrics(title_font);
    p.setFont(title_font);
    // Moves the origin to the title's centre and turns it −90°, so the text reads bottom to top.
    // save/restore keep that transform off everything drawn afterwards.
    auto side_title = [&](const std::string& text, double centre_x, const QColor& colour) {
        p.save();
        p.translate(centre_x, area.center().y());
        p.rotate(-90);
        p.setPen(colour);
        const QString t = qs(text);
        const double w = title_metrics.horizontalAdvance(t);
        p.drawText(
            QRectF(-w / 2.0 - 2.0, -title_metrics.height() / 2.0, w + 4.0, title_metrics.height()),
            Qt::AlignCenter, t);
        p.restore();
    };
    side_title(model_.left_title, GAP_PX + title_metrics.height() / 2.0, role(Role::warning));
    // Same condition plot_area uses to reserve room for the right title.
    if (!model_.right.values.empty())
        side_title(model_.right_title, width() - GAP_PX - title_metrics.height() / 2.0,
                   role(Role::hedge));

    // The lines, then their points on top: a point marks a known day.
    p.setClipRect(area.adjusted(-POINT_DIAMETER_PX, -POINT_DIAMETER_PX, POINT_DIAMETER_PX,
                                POINT_DIAMETER_PX));
    // The clip set above reaches one point diameter past the area, so points on the frame show
    // whole. Prop is drawn before hedge, so the hedge lies on top where the two cross.
    for (const card::ChartLine* line : {&model_.prop, &model_.hedge}) {
        if (line->points.empty()) continue;
        const QColor colour = colour_of(*line);
        QPainterPath path;
        for (std::size_t i = 0; i < line->points.size(); ++i) {
            const QPointF at = position(*line, line->points[i]);
            // The first point starts the path, and each later one joins it by a straight segment.
            if (i == 0) {
                path.moveTo(at);
            } else {
                path.lineTo(at);
            }
        }
        QPen pen(colour, LINE_WIDTH_PX);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Points are drawn after the line, filled and without a pen, so they sit over it.
        for (const auto& point : line->points)
            p.drawEllipse(position(*line, point), POINT_DIAMETER_PX / 2.0, POINT_DIAMETER_PX / 2.0);
    }
    // The legend lies above the plot area, outside the clip, so clipping is turned off first.
    p.setClipping(false);

    // Legend, centred on top.
    const QFont legend_font = theme::font(LEGEND_PX, Weight::bold);
    const QFontMetrics legend_metrics(legend_font);
    p.setFont(legend_font);
    constexpr double SWATCH_PX = 18.0;
    constexpr double ITEM_GAP_PX = 22.0;
    double total_w = 0.0;
    // Both lines appear in the legend even when one of them has no points.
    const card::ChartLine* legend[] = {&model_.prop, &model_.hedge};
    for (const auto* line : legend)
        total_w += SWATCH_PX + 6.0 + legend_metrics.horizontalAdvance(qs(line->name)) + ITEM_GAP_PX;
    // Each item adds its swatch, a 6 px gap, its name and a 22 px gap. The last gap is removed:
    // names 40 and 50 px wide give 86+96−22 = 160, which starts at x = 160 on a 480 px widget.
    total_w -= ITEM_GAP_PX;
    // A legend wider than the widget starts at the left edge.
    double x = std::max(0.0, (width() - total_w) / 2.0);
    const double mid = LEGEND_ROW_PX / 2.0;
    for (const auto* line : legend) {
        const QColor colour = colour_of(*line);
        p.setPen(QPen(colour, LINE_WIDTH_PX));
        p.drawLine(QPointF(x, mid), QPointF(x + SWATCH_PX, mid));
        const QString name = qs(line->name);
        const double w = legend_metrics.horizontalAdvance(name);
        p.setPen(role(Role::body));
        p.drawText(QRectF(x + SWATCH_PX + 6.0, 0.0, w + 2.0, LEGEND_ROW_PX),
                   Qt::AlignLeft | Qt::AlignVCenter, name);
        x += SWATCH_PX + 6.0 + w + ITEM_GAP_PX;
    }
}

// Picks the point within HOVER_PX of the pointer that is nearest. Because the test is <=, a later
// point wins a tie, so the hedge beats a prop point at the same spot, matching the drawing order.
// Without any point that near, a visible tooltip is hidden.
bool HistoryChart::event(QEvent* e) {
    if (e->type() != QEvent::ToolTip) return QWidget::event(e);
    auto* help = static_cast<QHelpEvent*>(e);
    const card::ChartLine* best_line = nullptr;
    const card::ChartPoint* best = nullptr;
    double best_distance = HOVER_PX;
    for (const card::ChartLine* line : {&model_.prop, &model_.hedge}) {
        for (const auto& point : line->points) {
            const QPointF d = position(*line, point) - QPointF(help->pos());
            const double distance = std::hypot(d.x(), d.y());
            if (distance <= best_distance) {
                best_distance = distance;
                best_line = line;
                best = &point;
            }
        }
    }
    if (!best) {
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    // Line name, day label and value grouped to two decimals.
    QToolTip::showText(help->globalPos(),
                       QStringLiteral("%1 — %2: %3")
                           .arg(qs(best_line->name), qs(card::day_label(best->day)),
                                qs(num::grouped(best->value, 2))),
                       this);
    return true;
}

}  // namespace korvel::ui
