// The drawing alone, from a report value built here: a site large enough
// that the table breaks across pages, names long enough to wrap, a
// controller not reached, a line that did not open. Read back with
// poppler's tools as a reader (and a mail client) would see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pdf_check.h"
#include "report/report_chart.h"
#include "report/report_model.h"
#include "support/temp_dir.h"

namespace rt8100::test {
namespace {

// Builds a report value in BigSite, hands it to the PDF, HTML and JSON writers, and checks what
// can be read back from their output. Each test that needs a site makes its own, and files that
// should be written go to a temporary directory of that test, so the expected counts follow from
// the per_line argument and not from the order of the tests. The margin is in PDF points, the unit
// in which an A4 page is 595.28 wide.
constexpr double kMargin = 48;

// Makes four lines with per_line controllers each. The indexes pick the special cases: the fourth
// line never opens, so none of its controllers is reached; i == 2 gets the long name, i == 3 does
// not answer, and i == 4 has its clock 130 seconds off. A small per_line leaves cases out:
// BigSite(2) has 8 controllers, 6 of them reached, and no clock far off. The tests below depend on
// these numbers.
report::SiteReport BigSite(int per_line) {
  report::SiteReport r;
  r.site = "华东大厦 <A座> & 地下车库";
  r.date = "2026-12-18 09:00";
  r.by = "张工";
  r.version = "0.1.0";
  r.days = 30;
  for (int l = 0; l < 4; ++l) {
    report::LineReport line;
    line.name = "bus-" + std::string(1, static_cast<char>('a' + l));
    line.link = "serial /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0, 9600 baud";
    line.opened = l != 3;
    line.why = line.opened ? "" : "cannot open /dev/ttyUSB3: No such file or directory";
    line.verdict = line.opened ? "正常" : "线路无法打开";
    line.controllers = per_line;
    line.exchanges = 400;
    line.slowest_ms = 123;
    line.slowest_what = "读取门禁参数";
    r.lines.push_back(line);
    for (int i = 1; i <= per_line; ++i) {
      report::ControllerReport c;
      c.line = line.name;
      c.address = "0-" + std::to_string(i);
      c.name =
          i == 2 ? "地下二层车库东侧出入口（靠近消防通道的那一扇门）" : "门" + std::to_string(i);
      c.reached = line.opened && i != 3;
      if (!c.reached) {
        // A controller on a line that did not open repeats that line's own reason, so its row
        // explains itself; one on an open line has only the missing answer to report.
        c.why = line.opened ? "无应答（300 ms 内）" : "线路无法打开：" + line.why;
      } else {
        c.version = "RT8100 V2.31 build 2026-01-15 with a long version text";
        c.clock = "2026-12-18 08:59:50";
        c.clock_offset_s = i == 4 ? -130 : 1;
        c.users = 1000 + i;
        c.unread = 12;
        c.settings = {{"门禁参数", {"继电器执行时间：3秒", "开门等待进入时间：10秒"}},
                      {"控制字一：194",
                       {"门开关监控：打开", "开门状态门开关感应器为：闭路", "红外线监控：打开",
                        "报警状态红外感应器为：闭路", "门锁关闭方式：自动锁上",
                        "刷卡后输入用户密码：需要", "手动按键开门：允许", "<ENT>键开门：禁止"}},
                      {"日历", {"每周休息日：6 ;7", "节假日：01月01日；05月01日；10月01日；"}}};
        for (int d = 0; d < 30; ++d) {
          // The days run from 2026-11-01 to 2026-11-30. The zero is put in while d + 1 is below
          // 10: d = 8 gives "09", d = 9 gives "10".
          report::DayCounts day{
              "2026-11-" + std::string(d + 1 < 10 ? "0" : "") + std::to_string(d + 1), {}};
          // The first count climbs from 0 to 29 * 40 = 1160, the second jumps from 2 to 300 on
          // every seventh day, and the third is zero until the last day. The JSON test reads the
          // first one back as "card-open".
          day.counts = {d * 40L, d % 7 == 0 ? 300L : 2L, d == 29 ? 1L : 0L, 17, 5};
          c.days.push_back(day);
        }
      }
      r.controllers.push_back(c);
    }
  }
  return r;
}

TEST(ReportPdf, EveryWordInsideTheMarginsAndNoneOverlapping) {
  TempDir dir;
  const report::SiteReport r = BigSite(12);  // 48 rows of wrapped cells: three table pages
  const std::string pdf = dir.path() + "/r.pdf";
  std::string error;
  ASSERT_TRUE(report::WriteReportPdf(r, pdf, error)) << error;
  const PdfPages pages = ReadWords(pdf);
  // Cover, two table pages, a page per controller, a page per line.
  EXPECT_EQ(pages.pages, 1 + 3 + 48 + 4);
  EXPECT_NEAR(pages.width, 595.28, 0.5);  // A4
  EXPECT_NEAR(pages.height, 841.89, 0.5);
  // Without this the two loops below would pass on a page set from which no words could be read.
  ASSERT_GT(pages.words.size(), 1000u);
  for (const std::string& w : WordsOutside(pages, kMargin, 0.5)) ADD_FAILURE() << "outside: " << w;
  for (const std::string& w : OverlappingWords(pages, 0.5)) ADD_FAILURE() << "overlap: " << w;

  const std::string text = PdfText(pdf);
  for (const char* says : {"华东大厦 <A座> & 地下车库", "门禁系统交付报告", "张工",
                           "时钟偏差超过 5 秒", "-130", "无应答（300 ms 内）", "线路无法打开"}) {
    EXPECT_NE(text.find(says), std::string::npos) << says;
  }
  std::string squeezed = text;
  // Text extraction may put spaces between pieces drawn separately, so they are all removed before
  // the search. The 33 is three open lines with 11 of 12 controllers reached; the 48 counts the
  // unopened line's too.
  std::erase(squeezed, ' ');
  EXPECT_NE(squeezed.find("已连通控制器33/48"), std::string::npos);
  // No wanted settings anywhere: the cover says nothing of differences.
  EXPECT_EQ(text.find("与现场文件设定不符"), std::string::npos);
  const std::string fonts = PdfFonts(pdf);
  EXPECT_NE(fonts.find("WenQuanYiMicroHei"), std::string::npos) << fonts;
  // Every font is embedded (the "emb" column).
  std::istringstream lines(fonts);
  std::string line;
  // The first two lines of the font listing are the column names and a ruler; they name no font
  // and would fail the check in the loop.
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    EXPECT_NE(line.find(" yes "), std::string::npos) << line;
  }
}

TEST(ReportPdf, DifferencesShowOnlyWhenTheFileWantsSettings) {
  TempDir dir;
  report::SiteReport r = BigSite(2);
  // Three states are set up here: compared and equal (0), compared and different (2), and, for the
  // controllers left alone, not compared at all. The cell must keep the first and the last apart,
  // as a tick and a dash.
  r.controllers[0].differences = 0;
  r.controllers[1].differences = 2;
  r.controllers[1].difference_lines = {"开门等待进入时间：想要 5秒，实为 10秒",
                                       "手动按键开门：想要 禁止，实为 允许"};
  // Counts controllers and not settings: one controller with two differences gives 1.
  EXPECT_EQ(r.Differing(), 1);
  EXPECT_EQ(report::DifferencesCell(r.controllers[0]), "✓");
  EXPECT_EQ(report::DifferencesCell(r.controllers[1]), "2");
  EXPECT_EQ(report::DifferencesCell(r.controllers[2]), "–");
  const std::string pdf = dir.path() + "/r.pdf";
  std::string error;
  ASSERT_TRUE(report::WriteReportPdf(r, pdf, error)) << error;
  const std::string text = PdfText(pdf);
  EXPECT_NE(text.find("与现场文件设定不符"), std::string::npos);
  EXPECT_NE(text.find("手动按键开门：想要 禁止，实为 允许"), std::string::npos);
  const PdfPages pages = ReadWords(pdf);
  for (const std::string& w : WordsOutside(pages, kMargin, 0.5)) ADD_FAILURE() << "outside: " << w;
  for (const std::string& w : OverlappingWords(pages, 0.5)) ADD_FAILURE() << "overlap: " << w;
}

TEST(ReportPdf, AFileThatCannotBeWrittenIsAnError) {
  std::string error;
  EXPECT_FALSE(report::WriteReportPdf(BigSite(1), "/nonexistent-dir/r.pdf", error));
  // The message has to name the path, so that whoever runs the report can tell which file failed.
  EXPECT_NE(error.find("/nonexistent-dir/r.pdf"), std::string::npos) << error;
  EXPECT_FALSE(report::WriteReportHtml(BigSite(1), "/nonexistent-dir/r.html", error));
}

TEST(ReportHtml, OneSelfContainedFileWithEscapedTextAndInlineCharts) {
  TempDir dir;
  const report::SiteReport r = BigSite(2);
  const std::string path = dir.path() + "/r.html";
  std::string error;
  ASSERT_TRUE(report::WriteReportHtml(r, path, error)) << error;
  std::ifstream in(path);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("华东大厦 &lt;A座&gt; &amp; 地下车库"), std::string::npos);
  EXPECT_EQ(html.find("<A座>"), std::string::npos);
  // A chart per reached controller, nothing fetched from elsewhere.
  std::size_t svgs = 0;
  // Stepping one past each match makes the next search find a later "<svg" rather than the same
  // one again.
  for (std::size_t at = 0; (at = html.find("<svg", at)) != std::string::npos; ++at) ++svgs;
  // Three open lines with two controllers each; the two on the unopened line get no chart.
  EXPECT_EQ(svgs, 6u);
  for (const char* fetch : {"src=", "href=", "<script", "url("}) {
    EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
  }
}

TEST(ReportJson, HoldsWhatTheReportWasDrawnFrom) {
  const report::SiteReport r = BigSite(2);
  // Text that is not valid JSON makes parse throw, and at() throws on a missing key, so either one
  // fails the test.
  const nlohmann::json j = nlohmann::json::parse(report::ReportJson(r));
  EXPECT_EQ(j.at("site"), r.site);
  EXPECT_EQ(j.at("summary").at("reached"), 6);
  // Reached clocks are one second off here, which does not count; the controller with -130 exists
  // only when per_line is at least 4.
  EXPECT_EQ(j.at("summary").at("clocks_off"), 0);
  // Null means that nothing was compared, which a 0 would misreport as everything matching.
  EXPECT_TRUE(j.at("summary").at("differing").is_null());
  const nlohmann::json& c = j.at("controllers").at(0);
  EXPECT_EQ(c.at("address"), "0-1");
  EXPECT_EQ(c.at("days").size(), 30u);
  EXPECT_EQ(c.at("days").at(29).at("card-open"), 29 * 40);
  // With two controllers per line, indexes 6 and 7 belong to the fourth line, the one that did not
  // open.
  EXPECT_TRUE(j.at("controllers").at(6).at("clock_offset_s").is_null());  // not reached
}

TEST(ReportChart, StepsReachTheLargestDayInAFewRoundSteps) {
  struct Case {
    long max;
    long step;
  };
  // The step is the smallest of 1, 2, 5, 10, 20, 50 and so on whose five-fold reaches the maximum:
  // 10 fits in five steps of 2, while 11 needs steps of 5. The pairs sit on both sides of such
  // edges, and a maximum of 0 still gives a step of 1.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{5, 1}, Case{6, 2}, Case{10, 2}, Case{11, 5},
                        Case{23, 5}, Case{26, 10}, Case{1000, 200}, Case{1001, 500}}) {
    EXPECT_EQ(report::NiceStep(c.max, 5), c.step) << c.max;
  }
}

}  // namespace
}  // namespace rt8100::test
