#pragma once

// The history window's chart, painted by hand from the chart's figures (card/history_chart.h):
// the legend on top, the prop balance and the total on the left scale, the hedge result on the
// right one, a date tick per day (or fewer on a long history), a point on every known day. The
// Windows program's Qt has no Qt Charts and no print support (which QCustomPlot needs), and a
// chart of three lines does not need either.
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "card/history_chart.h"

namespace korvel::ui {

class HistoryChart : public QWidget {
    Q_OBJECT
  public:
    explicit HistoryChart(card::ChartModel model, QWidget* parent = nullptr);

    const card::ChartModel& model() const { return model_; }
    // Where a point of `line` is drawn at the widget's present size (tests, tooltips).
    QPointF position(const card::ChartLine& line, const card::ChartPoint& point) const;
    // The area inside the axes at the widget's present size.
    QRectF plot_area() const;
    QColor colour_of(const card::ChartLine& line) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    double x_of(std::int64_t day, const QRectF& area) const;
    double y_of(double value, const card::AxisTicks& ticks, const QRectF& area) const;

    card::ChartModel model_;
    // The widest tick label of each side, for the room beside the plot area.
    int left_label_px_ = 0;
    int right_label_px_ = 0;
};

}  // namespace korvel::ui
