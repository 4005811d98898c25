// The report as one HTML file for mailing: the same sections as the PDF,
// styles inline, the charts as inline SVG drawn by the same chart layout;
// no script, no file or address it would fetch.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "report/report_chart.h"
#include "report/report_model.h"

namespace rt8100::report {

namespace {

// Works byte by byte, so an ampersand it has just written is not escaped again, and multi-byte
// UTF-8 characters pass through unchanged, as none of their bytes equals an ASCII one. Report
// texts go through here on their way into the page; a new field must too, or a name holding "<"
// would break the markup.
std::string Escape(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The SVG has no text measure of its own: a CJK character counts as the
// font size wide, anything else as six tenths of it.
double EstimateWidth(const std::string& text, double size) {
  double w = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 sequence. Two Chinese characters at size 10 give
    // 20, and "00-00" gives 30. The length is at least 1, so the loop ends even on malformed
    // bytes.
    const int len = ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
    w += len >= 3 ? size : size * 0.6;
    i += static_cast<std::size_t>(len);
  }
  return w;
}

std::string Svg(const std::vector<DayCounts>& days) {
  const double w = 700, h = 260;
  std::ostringstream s;
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
    << "\" viewBox=\"0 0 " << w << ' ' << h << "\" font-family=\"sans-serif\">";
  // The functions stand in the order ChartPainter declares them. The drawing ones append to `s` by
  // reference, so elements land in paint order and the painter must not outlive this call. Font
  // sizes are scaled by 1.3 both when drawing and when measuring; change one alone and the legend
  // captions no longer match the room left for them.
  ChartPainter p{
      [&](double x0, double y0, double x1, double y1, double width, int grey) {
        s << "<line x1=\"" << Num(x0) << "\" y1=\"" << Num(y0) << "\" x2=\"" << Num(x1)
          << "\" y2=\"" << Num(y1) << "\" stroke=\"" << (grey == 0 ? "#222" : "#ccc")
          << "\" stroke-width=\"" << Num(width * 1.3) << "\"/>";
      },
      [&](double x, double top, double bw, double bh, int kind) {
        const ChartColour c = kChartColours[kind];
        s << "<rect x=\"" << Num(x) << "\" y=\"" << Num(top) << "\" width=\"" << Num(bw)
          << "\" height=\"" << Num(bh) << "\" fill=\"rgb(" << c.r << ',' << c.g << ',' << c.b
          << ")\"/>";
      },
      [&](double x, double top, double tw, const std::string& text, double size, int align) {
        // SVG anchors text at a point, not in a box, so the box is reduced to its left edge, right
        // edge or middle, to match text-anchor.
        const double ax = align < 0 ? x : align > 0 ? x + tw : x + tw / 2;
        // `y` is the baseline in SVG while the chart passes the top. Size 7.5 becomes 9.75, and
        // the baseline lies about 8.8 below the top.
        s << "<text x=\"" << Num(ax) << "\" y=\"" << Num(top + size * 1.3 * 0.9)
          << "\" font-size=\"" << Num(size * 1.3) << "\" fill=\"#555\" text-anchor=\""
          << (align < 0   ? "start"
              : align > 0 ? "end"
                          : "middle")
          << "\">" << Escape(text) << "</text>";
      },
      [&](double cx, double cy, const std::string& text, double size) {
        // Half a size to the right, because after the turn the glyphs rise to the left of their
        // baseline.
        s << "<text transform=\"translate(" << Num(cx + size * 0.5) << ',' << Num(cy)
          << ") rotate(-90)\" font-size=\"" << Num(size * 1.3)
          << "\" fill=\"#555\" text-anchor=\"middle\">" << Escape(text) << "</text>";
      },
      [](const std::string& text, double size) { return EstimateWidth(text, size * 1.3); }};
  DrawChart(p, {0, 0, w, h}, days);
  s << "</svg>";
  return s.str();
}

// Zero gets no sign and a negative number brings its own: 3 gives "+3", 0 gives "0", -3 gives
// "-3".
std::string Offset(const std::optional<long long>& v) {
  if (!v) return "–";
  return (*v > 0 ? "+" : "") + std::to_string(*v);
}
std::string HtmlNumber(const std::optional<int>& v) {
  return v ? std::to_string(*v) : "–";
}

// The classes `warn`, `grey`, `n`, `cols` and `sec` are written by the code below, so a rename
// must be made in both places. `sec` keeps a settings section from being split between the two
// columns.
constexpr const char* kStyle =
    "body{font-family:'WenQuanYi Micro Hei','Noto Sans CJK SC',sans-serif;color:#1a1a1f;"
    "max-width:900px;margin:2em auto;padding:0 1em}h1{color:#29548c;text-align:center}"
    "h2{color:#29548c;border-bottom:2px solid #29548c;padding-bottom:3px;margin-top:2em}"
    "h3{color:#29548c;font-size:1em;margin:.8em 0 .2em}table{border-collapse:collapse;width:100%}"
    "th{background:#eef0f4;text-align:left}th,td{padding:3px 6px;border-bottom:1px solid #ccc;"
    "font-size:.9em}td.n{text-align:right}.warn{color:#b8291f}.grey{color:#666}"
    ".cols{columns:2}.sec{break-inside:avoid}ul{margin:0;padding-left:1.2em}"
    "dl{display:grid;grid-template-columns:9em auto;gap:2px 1em}dt{color:#666}dd{margin:0}";

}  // namespace

bool WriteReportHtml(const SiteReport& r, const std::string& path, std::string& error) {
  std::ostringstream h;
  h << "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>"
    << Escape(r.site) << " 交付报告</title><style>" << kStyle << "</style></head><body>\n";
  h << "<h1>门禁系统交付报告</h1><h1>" << Escape(r.site) << "</h1>\n<dl>";
  // Writes into whichever list is open at that moment and escapes both parts, so callers pass
  // plain text.
  auto pair = [&h](const std::string& k, const std::string& v, bool warn = false) {
    h << "<dt>" << Escape(k) << "</dt><dd" << (warn ? " class=\"warn\"" : "") << '>' << Escape(v)
      << "</dd>";
  };
  pair("日期", r.date);
  pair("技术员", r.by);
  pair("程序版本", r.version);
  h << "</dl>\n<h2>摘要</h2><dl>";
  const int listed = static_cast<int>(r.controllers.size());
  pair("已连通控制器", std::to_string(r.Reached()) + " / " + std::to_string(listed),
       r.Reached() != listed);
  pair("用户总数", std::to_string(r.UsersInAll()));
  pair("时钟偏差超过 " + std::to_string(r.clock_max_offset_s) + " 秒",
       std::to_string(r.ClocksOff()), r.ClocksOff() > 0);
  // Left out altogether when no controller was compared, so a 0 here means compared and equal.
  if (const auto d = r.Differing()) pair("与现场文件设定不符", std::to_string(*d), *d > 0);
  pair("线路", std::to_string(r.lines.size()));
  h << "</dl>\n<h2>控制器一览</h2><table><tr><th>线路</th><th>地址</th><th>名称</th>"
       "<th>型号版本</th><th>时钟偏差(秒)</th><th>用户</th><th>未读记录</th><th>线路诊断</th>"
       "<th>设定</th></tr>\n";
  std::map<std::string, std::string> verdicts;
  // The line's name joins a controller to its verdict. The lookup in the row loop uses operator[],
  // which gives an empty cell for a name without a line report.
  for (const LineReport& l : r.lines) verdicts[l.name] = l.verdict;
  for (const ControllerReport& c : r.controllers) {
    h << "<tr" << (c.reached ? "" : " class=\"warn\"") << "><td>" << Escape(c.line) << "</td><td>"
      << Escape(c.address) << "</td><td>" << Escape(c.name) << "</td><td>"
      << Escape(c.reached ? c.version : "未连通：" + c.why) << "</td><td class=\"n\">"
      << Offset(c.clock_offset_s) << "</td><td class=\"n\">" << HtmlNumber(c.users)
      << "</td><td class=\"n\">" << HtmlNumber(c.unread) << "</td><td>" << Escape(verdicts[c.line])
      << "</td><td>" << Escape(DifferencesCell(c)) << "</td></tr>\n";
  }
  h << "</table>\n";
  for (const ControllerReport& c : r.controllers) {
    h << "<h2>控制器 " << Escape(ControllerTitle(c)) << "</h2><dl>";
    pair("线路", c.line);
    pair("地址", c.address);
    if (!c.name.empty()) pair("名称", c.name);
    if (!c.reached) {
      pair("状态", "未连通：" + c.why, true);
    } else {
      // Strictly more than the limit, as in ClocksOff: with a limit of 5, an offset of -5 passes
      // and 6 is marked. Without an offset nothing is marked.
      const bool off = c.clock_offset_s && std::llabs(*c.clock_offset_s) > r.clock_max_offset_s;
      pair("型号版本", c.version);
      pair("时钟",
           c.clock + "（偏差 " + Offset(c.clock_offset_s) + " 秒" + (off ? "，超出允许范围" : "") +
               "）",
           off);
      pair("用户数", HtmlNumber(c.users));
      pair("未读记录", HtmlNumber(c.unread));
    }
    h << "</dl>\n";
    if (c.reached && !c.settings.empty()) {
      h << "<h3>设定</h3><div class=\"cols\">";
      for (const SettingsSection& s : c.settings) {
        h << "<div class=\"sec\"><h3>" << Escape(s.title) << "</h3><ul>";
        for (const std::string& line : s.lines) h << "<li>" << Escape(line) << "</li>";
        h << "</ul></div>";
      }
      h << "</div>\n";
    }
    if (c.differences && *c.differences > 0) {
      h << "<h3 class=\"warn\">与现场文件设定不同之处</h3><ul>";
      for (const std::string& line : c.difference_lines) h << "<li>" << Escape(line) << "</li>";
      h << "</ul>\n";
    }
    h << "<h3>最近 " << r.days << " 天的记录</h3>";
    if (!HasRecords(c)) {
      h << "<p class=\"grey\">" << Escape(NoChartText(c, r.days)) << "</p>\n";
    } else {
      h << Svg(c.days) << '\n';
      if (!c.records_note.empty()) h << "<p class=\"grey\">" << Escape(c.records_note) << "</p>";
    }
  }
  for (const LineReport& l : r.lines) {
    h << "<h2>线路 " << Escape(l.name) << "</h2><dl>";
    pair("连接", l.link);
    if (!l.opened) pair("状态", "无法打开：" + l.why, true);
    pair("线路诊断", l.verdict);
    pair("已连通控制器", std::to_string(l.reached) + " / " + std::to_string(l.controllers));
    pair("为报告所做的交换", std::to_string(l.exchanges));
    pair("超时", std::to_string(l.timeouts), l.timeouts > 0);
    pair("重试", std::to_string(l.retries));
    // A negative time stands for no reply, so `slowest_what` is not used then.
    pair("最慢应答", l.slowest_ms < 0
                         ? "无应答"
                         : std::to_string(l.slowest_ms) + " ms（" + l.slowest_what + "）");
    char took[32];
    std::snprintf(took, sizeof took, "%.2f 秒", l.seconds);
    pair("用时", took);
    h << "</dl>\n";
  }
  h << "</body></html>\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << h.str();
  // The stream buffers, so a full disk may show only on the flush; testing earlier could report
  // success for a short file. A failed open ends up in the same test. The page is complete in
  // memory before the file is opened and truncated.
  out.flush();
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace rt8100::report
