// The records-per-day chart, laid out once for both the PDF and the HTML
// page's SVG: the layout calls a painter, and each output paints with its
// own means, so both show the same axes, ticks and legend.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report/report_model.h"

namespace rt8100::report {

struct ChartFrame {
  double x, y, w, h;  // top left corner and size, in the output's units
};

struct ChartColour {
  int r, g, b;
};
// One colour per record family, told apart also in grey print.
extern const ChartColour kChartColours[kRecordClasses];

struct ChartPainter {
  // A line; `grey` 0 for an axis, 1 for a grid line.
  std::function<void(double x0, double y0, double x1, double y1, double width, int grey)> line;
  // A filled box in family `kind`'s colour.
  std::function<void(double x, double top, double w, double h, int kind)> box;
  // Text in a box `w` wide from `top`; align -1 left, 0 centre, 1 right.
  std::function<void(double x, double top, double w, const std::string& text, double size,
                     int align)>
      text;
  // Text centred on (cx, cy), turned to read bottom to top.
  std::function<void(double cx, double cy, const std::string& text, double size)> vertical_text;
  std::function<double(const std::string& text, double size)> text_width;
};

void DrawChart(const ChartPainter& paint, const ChartFrame& frame,
               const std::vector<DayCounts>& days);

// The y axis's step: 1, 2 or 5 times a power of ten, so that at most
// `ticks` steps reach `max` (at least 1).
long NiceStep(long max, int ticks);

}  // namespace rt8100::report
