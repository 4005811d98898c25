/*
 * Lays out a stacked bar chart and hands each line, box and text to the painter's functions, so it
 * needs to know nothing of the output format. The legend comes first, then the day totals fix the
 * y step and scale, and then grid, bars and axes are painted in that order, because later shapes
 * cover earlier ones. Distances are in the frame's units, with y growing downwards.
 */
#include "report/report_chart.h"

#include <algorithm>
#include <cmath>

namespace rt8100::report {

const ChartColour kChartColours[kRecordClasses] = {
    {59, 139, 75},    // card openings: green
    {230, 140, 40},   // refusals: orange
    {200, 50, 45},    // alarms: red
    {55, 110, 175},   // door events: blue
    {150, 150, 150},  // other: grey
};

long NiceStep(long max, int ticks) {
  if (max <= 0 || ticks <= 0) return 1;
  long power = 1;
  while (true) {
    for (long m : {1L, 2L, 5L}) {
      const long step = m * power;
      // Rounds up, so a part step counts as a whole one. For max 12 and 5 ticks, step 1 needs 12
      // and step 2 needs 6, so 5 is returned, which needs 3.
      if ((max + step - 1) / step <= ticks) return step;
    }
    power *= 10;
  }
}

void DrawChart(const ChartPainter& p, const ChartFrame& f, const std::vector<DayCounts>& days) {
  constexpr double kLegendH = 16, kTitleW = 14, kTickW = 34, kXLabelH = 14, kXTitleH = 14;
  constexpr double kSmall = 7.5, kLabel = 8.5;
  // The legend along the top, left to right.
  double lx = f.x + kTitleW + kTickW;
  for (int k = 0; k < kRecordClasses; ++k) {
    p.box(lx, f.y + 3, 9, 9, k);
    const double w = p.text_width(kRecordClassCaptions[k], kLabel) + 2;
    p.text(lx + 13, f.y + 1.5, w, kRecordClassCaptions[k], kLabel, -1);
    lx += 13 + w + 14;
  }
  const double left = f.x + kTitleW + kTickW;
  const double right = f.x + f.w - 4;
  const double top = f.y + kLegendH + 8;
  const double bottom = f.y + f.h - kXLabelH - kXTitleH;
  long max = 0;
  for (const DayCounts& d : days) max = std::max(max, d.Total());
  const long step = NiceStep(max, 5);
  // At least one step even without records, or the scale would divide by zero. A largest day of 12
  // gives an axis up to 15.
  const long steps = std::max(1L, (max + step - 1) / step);
  const double scale = (bottom - top) / static_cast<double>(step * steps);
  for (long i = 0; i <= steps; ++i) {
    const double y = bottom - static_cast<double>(i * step) * scale;
    if (i > 0) p.line(left, y, right, y, 0.3, 1);
    p.text(f.x + kTitleW, y - kSmall * 0.65, kTickW - 5, std::to_string(i * step), kSmall, 1);
  }
  p.vertical_text(f.x + kTitleW / 2, (top + bottom) / 2, "记录数", kLabel);
  const std::size_t n = std::max<std::size_t>(days.size(), 1);
  const double slot = (right - left) / static_cast<double>(n);
  const double bar = std::max(1.0, slot * 0.7);
  // A label every few days, so that labels never touch.
  const double label_w = p.text_width("00-00", kSmall) + 6;
  // In a frame 700 wide with 30 days, a slot is 21.6 wide; labels of 35.25 then give 1.6, rounded
  // up to 2, so alternate days are labelled.
  const std::size_t every =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(label_w / slot)));
  for (std::size_t i = 0; i < days.size(); ++i) {
    const double x = left + slot * static_cast<double>(i) + (slot - bar) / 2;
    double y = bottom;
    for (int k = 0; k < kRecordClasses; ++k) {
      const double h = static_cast<double>(days[i].counts[k]) * scale;
      if (h <= 0) continue;
      p.box(x, y - h, bar, h, k);
      // The next family is stacked on top of this one.
      y -= h;
    }
    // Counted from the newest day, so that today always has its label.
    if ((days.size() - 1 - i) % every == 0 && days[i].date.size() >= 10) {
      const double cx = left + slot * (static_cast<double>(i) + 0.5);
      p.text(cx - label_w / 2, bottom + 2.5, label_w, days[i].date.substr(5), kSmall, 0);
    }
  }
  p.line(left, top, left, bottom, 0.8, 0);
  p.line(left, bottom, right, bottom, 0.8, 0);
  p.text(left, f.y + f.h - kXTitleH + 1, right - left, "日期", kLabel, 0);
}

}  // namespace rt8100::report
