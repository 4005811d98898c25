// The report as an A4 PDF: cairo draws, pango sets the text (so Chinese
// breaks and shapes as it should), and cairo's PDF surface embeds the subset
// of the font the text uses. Everything is laid out in points inside one
// text area; nothing is drawn in the margins, so a printer that cannot
// print to the edge loses nothing.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "report/report_chart.h"
#include "report/report_model.h"

namespace rt8100::report {

namespace {

constexpr double kPageW = 595.28;  // A4 in points
constexpr double kPageH = 841.89;
constexpr double kMargin = 48;
constexpr double kLeft = kMargin;
constexpr double kRight = kPageW - kMargin;
constexpr double kTop = kMargin;
constexpr double kBottom = kPageH - kMargin;
constexpr double kFooterH = 16;
// The body runs from 48 down to 771.89, the footer's rule sits at 777.89 and the bottom margin
// begins at 793.89. The 6 points keep the last row off that rule.
constexpr double kBodyBottom = kBottom - kFooterH - 6;
constexpr double kWidth = kRight - kLeft;

// The font the package depends on first; pango falls back through
// fontconfig for a glyph it lacks (the tick).
constexpr const char* kFamily = "WenQuanYi Micro Hei, Noto Sans CJK SC, sans-serif";

// Components run from 0 to 1, as cairo takes them.
struct Rgb {
  double r, g, b;
};
constexpr Rgb kInk{0.10, 0.10, 0.12};
constexpr Rgb kGrey{0.42, 0.42, 0.45};
constexpr Rgb kRule{0.78, 0.78, 0.80};
constexpr Rgb kShade{0.93, 0.94, 0.96};
constexpr Rgb kAccent{0.16, 0.33, 0.55};
constexpr Rgb kWarn{0.72, 0.16, 0.12};

// Owns the PDF surface, the drawing context and one text layout, and keeps the cursor `y` that the
// page functions move down. Text, Line and Box draw where they are told and leave `y` alone;
// Heading moves it and NewPage resets it. NewPage must come before the first drawing and Close
// after the last.
class Pdf {
 public:
  Pdf(const std::string& path, const std::string& footer) : footer_(footer) {
    // When the file cannot be opened, cairo returns an object in an error state rather than null,
    // so the calls after it can go ahead and ok() reports the failure.
    surface_ = cairo_pdf_surface_create(path.c_str(), kPageW, kPageH);
    cr_ = cairo_create(surface_);
    layout_ = pango_cairo_create_layout(cr_);
    // Breaks between words where it can, and inside a word that is wider than the box.
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  }
  ~Pdf() {
    // Released in the reverse order of creation, since the layout was made from the context and
    // the context from the surface.
    g_object_unref(layout_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  // A copy would release the same cairo and pango objects twice.
  Pdf(const Pdf&) = delete;
  Pdf& operator=(const Pdf&) = delete;

  // Asked once after construction, for a path that cannot be opened, and again after Close,
  // because a write error may show only when the surface is finished. `error` is left alone on
  // success.
  bool ok(std::string& error) const {
    const cairo_status_t s = cairo_surface_status(surface_);
    if (s == CAIRO_STATUS_SUCCESS) return true;
    error = cairo_status_to_string(s);
    return false;
  }

  void SetMeta(const std::string& title, const std::string& author) {
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_AUTHOR, author.c_str());
  }

  // Ends the current page (if one was begun) and starts the next at the top.
  void NewPage() {
    // The footer is drawn when a page is left, so the first call, with `page_` still 0, has
    // nothing to finish.
    if (page_ > 0) Finish();
    ++page_;
    y = kTop;
  }
  void Finish() {
    // Footer and page number share one line: both boxes span the full width, one aligned left and
    // the other right.
    Text(kLeft, kBottom - kFooterH + 4, kWidth, footer_, 8, false, kGrey, PANGO_ALIGN_LEFT);
    Text(kLeft, kBottom - kFooterH + 4, kWidth, "第 " + std::to_string(page_) + " 页", 8, false,
         kGrey, PANGO_ALIGN_RIGHT);
    Line(kLeft, kBottom - kFooterH, kRight, kBottom - kFooterH, kRule, 0.5);
    // Emits the page and starts an empty one, so the footer has to be drawn before this.
    cairo_show_page(cr_);
  }
  void Close() {
    if (page_ > 0) Finish();
    cairo_surface_finish(surface_);
  }

  // Sets `text` in a box `width` wide at (x, top); returns its height.
  double Text(double x, double top, double width, const std::string& text, double size, bool bold,
              Rgb ink = kInk, PangoAlignment align = PANGO_ALIGN_LEFT, bool measure_only = false) {
    // The one layout is set up anew for each text, so no width or alignment carries over from the
    // call before. A measured height holds for the drawing only if width, size and weight are the
    // same in both calls.
    Prepare(width, text, size, bold, align);
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    if (!measure_only) {
      cairo_set_source_rgb(cr_, ink.r, ink.g, ink.b);
      cairo_move_to(cr_, x, top);
      pango_cairo_show_layout(cr_, layout_);
    }
    return static_cast<double>(h) / PANGO_SCALE;
  }
  double Measure(double width, const std::string& text, double size, bool bold) {
    return Text(0, 0, width, text, size, bold, kInk, PANGO_ALIGN_LEFT, true);
  }
  // The width the text takes on one line.
  double TextWidth(const std::string& text, double size, bool bold) {
    // A negative width turns wrapping off.
    Prepare(-1, text, size, bold, PANGO_ALIGN_LEFT);
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    return static_cast<double>(w) / PANGO_SCALE;
  }

  void Line(double x0, double y0, double x1, double y1, Rgb ink, double width) {
    cairo_set_source_rgb(cr_, ink.r, ink.g, ink.b);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_stroke(cr_);
  }
  void Box(double x, double top, double w, double h, Rgb fill) {
    cairo_set_source_rgb(cr_, fill.r, fill.g, fill.b);
    cairo_rectangle(cr_, x, top, w, h);
    cairo_fill(cr_);
  }

  // A heading at the cursor, with a rule under it.
  void Heading(const std::string& text, double size = 15) {
    y += Text(kLeft, y, kWidth, text, size, true, kAccent);
    y += 3;
    Line(kLeft, y, kRight, y, kAccent, 1);
    y += 10;
  }
  // Starts a new page when `need` points do not fit below the cursor.
  void Room(double need) {
    // A text that ends exactly at kBodyBottom still fits. For a need of 234 points the page is
    // turned once `y` is past 537.89. The caller must ask before drawing, as nothing drawn can be
    // moved afterwards.
    if (y + need > kBodyBottom) NewPage();
  }

  // For transforms the class does not offer. Save and restore must be paired, or all later drawing
  // stays moved and turned.
  cairo_t* cr() { return cr_; }
  double y = kTop;

 private:
  void Prepare(double width, const std::string& text, double size, bool bold,
               PangoAlignment align) {
    PangoFontDescription* font = pango_font_description_from_string(kFamily);
    // An absolute size is taken in device units, here points, so the text does not depend on a
    // resolution setting.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout_, width < 0 ? -1 : static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_alignment(layout_, align);
    pango_layout_set_text(layout_, text.c_str(), static_cast<int>(text.size()));
  }

  std::string footer_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoLayout* layout_ = nullptr;
  int page_ = 0;
};

// A table whose rows wrap their cells and break across pages, the header
// repeated on each.
struct Column {
  std::string title;
  // The widths of a table should add up to kWidth, because the header's shading and the rules span
  // the whole text width whatever the columns take.
  double width;
  PangoAlignment align = PANGO_ALIGN_LEFT;
};

// Row measures its tallest cell, turns the page if that does not fit, then draws and moves the
// cursor of the Pdf it refers to, which must outlive the table. A row is kept whole on one page
// rather than split.
class Table {
 public:
  Table(Pdf& pdf, std::vector<Column> columns, double size)
      : pdf_(pdf), columns_(std::move(columns)), size_(size) {}

  void Header() { Row(Titles(), true, std::nullopt); }
  void Row(const std::vector<std::string>& cells, std::optional<Rgb> ink = std::nullopt) {
    Row(cells, false, ink);
  }

 private:
  std::vector<std::string> Titles() const {
    std::vector<std::string> t;
    for (const Column& c : columns_) t.push_back(c.title);
    return t;
  }
  double Height(const std::vector<std::string>& cells, bool bold) {
    double h = 0;
    for (std::size_t i = 0; i < cells.size() && i < columns_.size(); ++i) {
      // Uses the same width, size and weight as the drawing in Row; if they differed, the text
      // would wrap otherwise than measured and run over the rule below it.
      h = std::max(h, pdf_.Measure(columns_[i].width - 2 * kPad, cells[i], size_, bold));
    }
    return h + 2 * kPad;
  }
  void Row(const std::vector<std::string>& cells, bool header, std::optional<Rgb> ink) {
    const double h = Height(cells, header);
    // Decided before anything of the row is drawn. The header passes through this same function,
    // and the test on `header` keeps it from asking for another header in turn.
    if (pdf_.y + h > kBodyBottom) {
      pdf_.NewPage();
      if (!header) Header();
    }
    double x = kLeft;
    // The shading goes first, or it would cover the titles.
    if (header) pdf_.Box(kLeft, pdf_.y, kWidth, h, kShade);
    // Surplus cells are dropped, and missing ones leave their columns blank.
    for (std::size_t i = 0; i < cells.size() && i < columns_.size(); ++i) {
      pdf_.Text(x + kPad, pdf_.y + kPad, columns_[i].width - 2 * kPad, cells[i], size_, header,
                ink.value_or(kInk), columns_[i].align);
      x += columns_[i].width;
    }
    pdf_.y += h;
    pdf_.Line(kLeft, pdf_.y, kRight, pdf_.y, kRule, 0.4);
  }

  static constexpr double kPad = 3.5;
  Pdf& pdf_;
  std::vector<Column> columns_;
  double size_;
};

// Follows the same rule as the HTML page's Offset; keep the two alike, so that both outputs show
// the same text.
std::string OffsetText(const std::optional<long long>& s) {
  if (!s) return "–";
  return (*s > 0 ? "+" : "") + std::to_string(*s);
}
std::string Number(const std::optional<int>& n) {
  return n ? std::to_string(*n) : "–";
}

void Cover(Pdf& pdf, const SiteReport& r) {
  pdf.NewPage();
  pdf.y = kTop + 90;
  pdf.y +=
      pdf.Text(kLeft, pdf.y, kWidth, "门禁系统交付报告", 26, true, kAccent, PANGO_ALIGN_CENTER);
  pdf.y += 14;
  pdf.y += pdf.Text(kLeft, pdf.y, kWidth, r.site, 20, false, kInk, PANGO_ALIGN_CENTER);
  pdf.y += 50;
  const double label_w = 120;
  auto pair = [&](const std::string& label, const std::string& value, Rgb ink = kInk) {
    // Label and value start at the same height and the taller one sets the step, so a value that
    // wraps pushes the next pair down. The value's box is 499.28 - 140 - 120 = 239.28 wide, which
    // leaves 70 free on either side.
    const double h1 = pdf.Text(kLeft + 70, pdf.y, label_w, label, 12, false, kGrey);
    const double h2 =
        pdf.Text(kLeft + 70 + label_w, pdf.y, kWidth - 140 - label_w, value, 12, false, ink);
    pdf.y += std::max(h1, h2) + 8;
  };
  pair("日期", r.date);
  pair("技术员", r.by);
  pair("程序版本", r.version);
  pdf.y += 24;
  pdf.Line(kLeft + 70, pdf.y, kRight - 70, pdf.y, kRule, 0.8);
  pdf.y += 14;
  pdf.y += pdf.Text(kLeft + 70, pdf.y, kWidth - 140, "摘要", 14, true, kAccent);
  pdf.y += 10;
  const int listed = static_cast<int>(r.controllers.size());
  const int reached = r.Reached();
  pair("已连通控制器", std::to_string(reached) + " / " + std::to_string(listed),
       reached == listed ? kInk : kWarn);
  pair("用户总数", std::to_string(r.UsersInAll()));
  const int off = r.ClocksOff();
  pair("时钟偏差超过 " + std::to_string(r.clock_max_offset_s) + " 秒", std::to_string(off),
       off == 0 ? kInk : kWarn);
  // With nothing compared the line is missing, which differs from a 0 in the ordinary ink.
  if (const std::optional<int> differing = r.Differing()) {
    pair("与现场文件设定不符", std::to_string(*differing), *differing == 0 ? kInk : kWarn);
  }
  pair("线路", std::to_string(r.lines.size()));
}

void ControllerTable(Pdf& pdf, const SiteReport& r) {
  pdf.NewPage();
  pdf.Heading("控制器一览");
  // Joins controllers to lines by name. With operator[] below, a name without a line report gives
  // an empty cell, and a repeated line name keeps the last verdict.
  std::map<std::string, std::string> verdicts;
  for (const LineReport& l : r.lines) verdicts[l.name] = l.verdict;
  // The fixed widths add up to 464, which leaves 35.28 for the last column; whoever changes a
  // width must change that number as well.
  Table table(pdf,
              {{"线路", 48},
               {"地址", 32},
               {"名称", 62},
               {"型号版本", 90},
               {"时钟偏差(秒)", 52, PANGO_ALIGN_RIGHT},
               {"用户", 34, PANGO_ALIGN_RIGHT},
               {"未读记录", 46, PANGO_ALIGN_RIGHT},
               {"线路诊断", 100},
               {"设定", kWidth - 464, PANGO_ALIGN_CENTER}},
              8.5);
  table.Header();
  for (const ControllerReport& c : r.controllers) {
    const std::string model = c.reached ? c.version : "未连通：" + c.why;
    table.Row({c.line, c.address, c.name, model, OffsetText(c.clock_offset_s), Number(c.users),
               Number(c.unread), verdicts[c.line], DifferencesCell(c)},
              c.reached ? std::nullopt : std::optional<Rgb>(kWarn));
  }
}

// Sections into two columns, each into the one with less in it so far.
double SettingsColumns(Pdf& pdf, const std::vector<SettingsSection>& sections, double top) {
  const double gap = 18;
  const double col_w = (kWidth - gap) / 2;
  // Each column has its own cursor. With sections 100, 40 and 30 points high, the first goes left,
  // the second right, and the third right too, since 40 is less than 100. Equal heights go left.
  double col_y[2] = {top, top};
  for (const SettingsSection& s : sections) {
    const int col = col_y[1] < col_y[0] ? 1 : 0;
    const double x = kLeft + col * (col_w + gap);
    // A reference, so that the additions below move the column's own cursor.
    double& y = col_y[col];
    y += pdf.Text(x, y, col_w, s.title, 9.5, true, kAccent) + 2;
    for (const std::string& line : s.lines) {
      y += pdf.Text(x + 8, y, col_w - 8, line, 8.5, false) + 1;
    }
    y += 7;
  }
  // The longer column decides where the page goes on.
  return std::max(col_y[0], col_y[1]);
}

void ControllerPage(Pdf& pdf, const SiteReport& r, const ControllerReport& c) {
  pdf.NewPage();
  pdf.Heading("控制器 " + ControllerTitle(c));
  auto pair = [&](const std::string& label, const std::string& value, Rgb ink = kInk) {
    const double h1 = pdf.Text(kLeft, pdf.y, 90, label, 9.5, false, kGrey);
    const double h2 = pdf.Text(kLeft + 90, pdf.y, kWidth - 90, value, 9.5, false, ink);
    pdf.y += std::max(h1, h2) + 3;
  };
  pair("线路", c.line);
  pair("地址", c.address);
  if (!c.name.empty()) pair("名称", c.name);
  if (!c.reached) {
    pair("状态", "未连通：" + c.why, kWarn);
  } else {
    pair("型号版本", c.version);
    // An offset equal to the limit is not marked, in line with the count on the cover.
    const bool off = c.clock_offset_s && std::llabs(*c.clock_offset_s) > r.clock_max_offset_s;
    pair("时钟",
         c.clock + "（偏差 " + OffsetText(c.clock_offset_s) + " 秒" +
             (off ? "，超出允许范围" : "") + "）",
         off ? kWarn : kInk);
    pair("用户数", Number(c.users));
    pair("未读记录", Number(c.unread));
  }
  pdf.y += 8;
  if (c.reached && !c.settings.empty()) {
    pdf.y += pdf.Text(kLeft, pdf.y, kWidth, "设定", 12, true, kAccent) + 6;
    pdf.y = SettingsColumns(pdf, c.settings, pdf.y);
  }
  if (c.differences && *c.differences > 0) {
    // Keeps the heading together with the first lines of its list, so that it does not stand alone
    // at the foot of a page.
    pdf.Room(60);
    pdf.y += pdf.Text(kLeft, pdf.y, kWidth, "与现场文件设定不同之处", 12, true, kWarn) + 6;
    for (const std::string& line : c.difference_lines) {
      // Asked again for each line, so a long list runs on over further pages.
      pdf.Room(14);
      pdf.y += pdf.Text(kLeft + 8, pdf.y, kWidth - 8, line, 8.5, false) + 1;
    }
    pdf.y += 8;
  }
  const double chart_h = 210;
  // The chart is painted at fixed places inside its frame and cannot break, so its 210 points and
  // 24 for the title must fit before the title is set. The sentence shown instead gets by with 40.
  pdf.Room(HasRecords(c) ? chart_h + 24 : 40);
  pdf.y += pdf.Text(kLeft, pdf.y, kWidth, "最近 " + std::to_string(r.days) + " 天的记录", 12, true,
                    kAccent) +
           6;
  if (!HasRecords(c)) {
    pdf.y += pdf.Text(kLeft, pdf.y, kWidth, NoChartText(c, r.days), 9.5, false, kGrey);
    return;
  }
  // Takes the cursor as it stands now. Painting through Text, Line and Box does not move it, so
  // the chart's height is added afterwards.
  ChartFrame frame{kLeft, pdf.y, kWidth, chart_h};
  DrawChart(
      ChartPainter{
          [&](double x0, double y0, double x1, double y1, double width, int grey) {
            const Rgb ink = grey == 0 ? kInk : kRule;
            pdf.Line(x0, y0, x1, y1, ink, width);
          },
          [&](double x, double top, double w, double h, int kind) {
            const ChartColour col = kChartColours[kind];
            // From 0..255 to cairo's 0..1: a green of 139 becomes about 0.55.
            pdf.Box(x, top, w, h, {col.r / 255.0, col.g / 255.0, col.b / 255.0});
          },
          [&](double x, double top, double w, const std::string& text, double size, int align) {
            pdf.Text(x, top, w, text, size, false, kGrey,
                     align < 0   ? PANGO_ALIGN_LEFT
                     : align > 0 ? PANGO_ALIGN_RIGHT
                                 : PANGO_ALIGN_CENTER);
          },
          [&](double cx, double cy, const std::string& text, double size) {
            // The y axis title, turned a quarter to read bottom to top.
            const double w = pdf.TextWidth(text, size, false);
            // Moves the origin to the label's centre and turns a quarter anticlockwise, so that
            // the text can be set around (0, 0). The state is saved because the turn would
            // otherwise apply to all that is drawn later.
            cairo_save(pdf.cr());
            cairo_translate(pdf.cr(), cx, cy);
            cairo_rotate(pdf.cr(), -M_PI / 2);
            // Starting half the width back centres the text along the turned axis. The 2 points of
            // slack keep a rounded width from wrapping the last character.
            pdf.Text(-w / 2, -size * 0.7, w + 2, text, size, false, kGrey);
            cairo_restore(pdf.cr());
          },
          [&](const std::string& text, double size) { return pdf.TextWidth(text, size, false); }},
      frame, c.days);
  pdf.y += chart_h;
  if (!c.records_note.empty()) {
    pdf.y += 4;
    pdf.y += pdf.Text(kLeft, pdf.y, kWidth, c.records_note, 8.5, false, kGrey);
  }
}

void LinePage(Pdf& pdf, const LineReport& l) {
  pdf.NewPage();
  pdf.Heading("线路 " + l.name);
  Table table(pdf, {{"项目", 170}, {"结果", kWidth - 170}}, 10);
  table.Header();
  table.Row({"连接", l.link});
  if (!l.opened) table.Row({"状态", "无法打开：" + l.why}, kWarn);
  table.Row({"线路诊断", l.verdict});
  table.Row({"已连通控制器", std::to_string(l.reached) + " / " + std::to_string(l.controllers)});
  table.Row({"为报告所做的交换", std::to_string(l.exchanges)});
  table.Row({"超时", std::to_string(l.timeouts)},
            l.timeouts > 0 ? std::optional<Rgb>(kWarn) : std::nullopt);
  table.Row({"重试", std::to_string(l.retries)});
  // A negative time stands for no reply, and `slowest_what` then has nothing to name.
  table.Row({"最慢应答", l.slowest_ms < 0
                             ? "无应答"
                             : std::to_string(l.slowest_ms) + " ms（" + l.slowest_what + "）"});
  char took[32];
  std::snprintf(took, sizeof took, "%.2f 秒", l.seconds);
  table.Row({"用时", took});
}

}  // namespace

bool WriteReportPdf(const SiteReport& r, const std::string& path, std::string& error) {
  {
    Pdf pdf(path, r.site + " · 交付报告 · " + r.date);
    // A path that cannot be opened ends the job before any layout work. ok() puts cairo's reason
    // into `error`, and the path is then set before it.
    if (!pdf.ok(error)) {
      error = "cannot write " + path + ": " + error;
      return false;
    }
    pdf.SetMeta(r.site + " 交付报告", r.by);
    // Each of these functions calls NewPage itself, so each part starts on a fresh page and no
    // drawing comes before the first one.
    Cover(pdf, r);
    ControllerTable(pdf, r);
    for (const ControllerReport& c : r.controllers) ControllerPage(pdf, r, c);
    for (const LineReport& l : r.lines) LinePage(pdf, l);
    // Has to come before the last check: it draws the last page's footer and writes out the rest
    // of the file, and only then does the status cover the whole output.
    pdf.Close();
    if (!pdf.ok(error)) {
      error = "cannot write " + path + ": " + error;
      return false;
    }
  }
  return true;
}

}  // namespace rt8100::report
