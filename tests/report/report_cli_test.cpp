// rt8100ctl site report as a technician runs it at hand-over: two simulated
// lines (one over TCP, one on a pseudo-terminal), one listed controller
// that nothing answers, one clock set wrong, records collected beforehand.
// The PDF is read back with poppler's tools.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_check.h"
#include "support/child_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace rt8100::test {
namespace {

// The tag names the two output files, so runs in the same directory with different tags keep their
// output apart.
class Ctl : public ChildRun {
 public:
  Ctl(const TempDir& dir, const std::vector<std::string>& args, const std::string& tag)
      : ChildRun(RT8100CTL_PATH, args, dir.path() + "/" + tag + ".out",
                 dir.path() + "/" + tag + ".err") {}
};

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Writes an offset with an explicit plus sign, the way the PDF is searched for it: 3 gives +3, 0
// gives 0, and -3 keeps the sign to_string wrote.
std::string Offset(long long s) {
  return (s > 0 ? "+" : "") + std::to_string(s);
}

// Takes one site through the hand-over: set a clock wrong, collect records into a store, build the
// report from that store, then compare the JSON data with the PDF. The JSON supplies the expected
// names, addresses and offsets, so the two outputs are checked against each other.
TEST(SiteReport, EveryControllerOnItsPageTheSilentOneSayingWhy) {
  TempDir dir;
  const std::string pty = dir.path() + "/pty-b";
  // Serves addresses 0:1 and 0:2 but not id 9, which the site file lists on the same line as 后门.
  SimProcess a({"--listen", "127.0.0.1:0", "--address", "0:1", "--address", "0:2", "--demo"});
  // 机房 shares 正门's address on its own line: its chart must hold its own
  // records only.
  SimProcess b({"--pty", pty, "--address", "0:1", "--records", "25"});
  // Both simulators must be up before the site file is written, since it needs the port the first
  // one chose and the terminal path the second one serves.
  ASSERT_TRUE(a.ready() && b.ready()) << a.error() << b.error();
  const std::string tcp = "127.0.0.1:" + std::to_string(a.port());
  const std::string site = dir.Write("site.toml",
                                     "[site]\nname = \"华东大厦 A座\"\n\n"
                                     "[[line]]\nname = \"bus-a\"\ntcp = \"" +
                                         tcp +
                                         "\"\ntimeout = 300\ncontrollers = [ "
                                         "{ id = 1, name = \"正门\" }, "
                                         "{ id = 9, name = \"后门\" }, "
                                         "{ id = 2, name = \"车库入口\" } ]\n\n"
                                         "[[line]]\nname = \"bus-b\"\nserial = \"" +
                                         pty +
                                         "\"\ntimeout = 300\ncontrollers = [ "
                                         "{ id = 1, name = \"机房\" } ]\n");
  // 车库入口's clock an hour behind.
  Ctl logon(dir, {"--tcp", tcp, "--id", "2", "log-on", "9462", "539706"}, "logon");
  ASSERT_EQ(logon.Wait(), 0) << logon.err();
  // Sets the clock to the start of 2000, so the offset is many years negative; the bound of
  // -800000000 seconds checked below is about 25 years.
  Ctl clock(dir, {"--tcp", tcp, "--id", "2", "set-clock", "2000-01-01", "00:00:00"}, "clock");
  ASSERT_EQ(clock.Wait(), 0) << clock.err();
  const std::string store = dir.path() + "/records.sqlite";
  // Fills the store that the report run below is given, from which its charts are drawn.
  Ctl collect(dir,
              {"site", "run", site, "collect-records", "--store", store, "--out",
               dir.path() + "/collected"},
              "collect");
  ASSERT_EQ(collect.Wait(), 4) << collect.err();  // the silent one is not reached

  const std::string pdf = dir.path() + "/handover.pdf";
  Ctl report(dir,
             {"site", "report", site, "--out", pdf, "--by", "张工", "--store", store, "--json"},
             "report");
  // An unreached controller gives status 4 here as well, although the report is written in full;
  // the checks below read that PDF.
  ASSERT_EQ(report.Wait(), 4) << report.err();
  EXPECT_NE(report.err().find("not reached: bus-a/后门"), std::string::npos) << report.err();
  std::istringstream out(report.out());
  // The output is taken as two lines of JSON: the report's data, then an object holding the exit
  // status.
  std::string first, last;
  std::getline(out, first);
  std::getline(out, last);
  const nlohmann::json data = nlohmann::json::parse(first);
  EXPECT_EQ(nlohmann::json::parse(last).at("exit"), 4);
  ASSERT_EQ(data.at("controllers").size(), 4u);

  const std::string text = PdfText(pdf);
  EXPECT_NE(text.find("华东大厦 A座"), std::string::npos);
  EXPECT_NE(text.find("张工"), std::string::npos);
  // The layout mode of pdftotext pads with spaces to keep columns in place, so they are removed
  // before a label is matched together with its value. Line breaks stay, so both must stand on one
  // line. Three of the four listed controllers answer.
  std::string squeezed = text;
  std::erase(squeezed, ' ');
  EXPECT_NE(squeezed.find("已连通控制器3/4"), std::string::npos);
  for (const nlohmann::json& c : data.at("controllers")) {
    const std::string name = c.at("name");
    EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_NE(text.find(c.at("address").get<std::string>()), std::string::npos) << name;
    // The silent controller needs its name and the reason in the PDF, with the 300 ms from the
    // site file; the loop then moves on, as clock, settings and records take an answer.
    if (name == "后门") {
      EXPECT_FALSE(c.at("reached").get<bool>());
      EXPECT_NE(text.find("后门"), std::string::npos);
      EXPECT_NE(text.find("无应答（300 ms 内）"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(c.at("reached").get<bool>()) << c;
    const long long offset = c.at("clock_offset_s");
    EXPECT_NE(text.find(Offset(offset)), std::string::npos) << name << " " << offset;
    // The settings as the console's parameter report words them, grouped
    // under its captions, and the calendar.
    std::vector<std::string> titles;
    for (const nlohmann::json& sec : c.at("settings")) titles.push_back(sec.at("title"));
    // An ASSERT, because the titles are indexed up to 5 right after it.
    ASSERT_EQ(titles.size(), 6u) << c.at("settings");
    EXPECT_EQ(titles[0], "门禁参数");
    EXPECT_EQ(titles[1].rfind("控制字一：", 0), 0u);
    EXPECT_EQ(titles[4], "读卡器格式");
    EXPECT_EQ(titles[5], "日历");
    EXPECT_NE(text.find("继电器执行时间："), std::string::npos);
    if (name == "车库入口") {
      EXPECT_LT(offset, -800000000LL);
    } else {
      // Five seconds is also the limit in the report's own warning text, so these controllers must
      // not count among the clocks that are off.
      EXPECT_LE(std::llabs(offset), 5) << name;
    }
    // The chart holds what was collected, by the controller's own link and
    // address: each line's simulator gave its controllers records.
    ASSERT_EQ(c.at("days").size(), 30u);
    // Adds up the five kinds of event over the 30 days, so the check does not depend on how the
    // records spread over days or kinds.
    long charted = 0;
    for (const nlohmann::json& day : c.at("days")) {
      for (const char* k : {"card-open", "refusal", "alarm", "door", "other"}) {
        charted += day.at(k).get<long>();
      }
    }
    EXPECT_GT(charted, 0) << name;
    if (name == "机房") {
      // Exactly the 25 records its simulator was started with. 正门 has the same address 0:1 and a
      // count above zero, so mixing the two lines would push the sum past 25.
      EXPECT_EQ(charted, 25);
    }
  }
  // Just 车库入口, whose clock was set above; the silent controller has no offset to count.
  EXPECT_EQ(data.at("summary").at("clocks_off"), 1);
  EXPECT_NE(text.find("时钟偏差超过 5 秒"), std::string::npos);
  for (const nlohmann::json& l : data.at("lines")) {
    EXPECT_GT(l.at("exchanges").get<long>(), 0) << l;
  }
  EXPECT_EQ(data.at("lines").at(0).at("timeouts"), 2);  // the silent one, tried twice
  // Two attempts make one retry. The counts are for the whole line, so they also show that its
  // other two controllers answered without a time-out.
  EXPECT_EQ(data.at("lines").at(0).at("retries"), 1);

  const std::string fonts = PdfFonts(pdf);
  EXPECT_NE(fonts.find("WenQuanYiMicroHei"), std::string::npos) << fonts;
  const PdfPages pages = ReadWords(pdf);
  // Eight pages in all; the silent controller has one of its own among the four.
  EXPECT_EQ(pages.pages, 1 + 1 + 4 + 2);  // cover, table, controllers, lines
  // Half a point of slack absorbs rounding in the boxes. ADD_FAILURE does not end the test, so all
  // misplaced words are listed in one run.
  for (const std::string& w : WordsOutside(pages, 48, 0.5)) ADD_FAILURE() << "outside: " << w;
  for (const std::string& w : OverlappingWords(pages, 0.5)) ADD_FAILURE() << "overlap: " << w;
}

TEST(SiteReport, HtmlOnALineThatDoesNotOpenAndUsageErrorsWriteNothing) {
  TempDir dir;
  // The site file has no [site] table, so the heading has to come from the file name, and its
  // serial device is a path that does not exist in the new directory.
  const std::string site =
      dir.Write("site.toml", "[[line]]\nname = \"bus-x\"\nserial = \"" + dir.path() +
                                 "/no-such-adapter\"\ncontrollers = [ { id = 3 } ]\n");
  const std::string html = dir.path() + "/r.html";
  // The store named here has not been created either, and the report must still come out.
  Ctl report(dir,
             {"site", "report", site, "--format", "html", "--out", html, "--store",
              dir.path() + "/none.sqlite"},
             "html");
  // A line that cannot be opened counts as not reached: status 4, with a page that gives the
  // reason and the address 0-3 of the one controller listed.
  ASSERT_EQ(report.Wait(), 4) << report.err();
  std::ifstream in(html);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("<h1>site</h1>"), std::string::npos);  // the file's name
  EXPECT_NE(page.find("cannot open " + dir.path() + "/no-such-adapter"), std::string::npos);
  EXPECT_NE(page.find("0-3"), std::string::npos);

  // Each row holds one mistake: an unknown format, zero days, a stray argument, a line the site
  // file does not have, and --by given to site check.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"site", "report", site, "--format", "doc"},
        std::vector<std::string>{"site", "report", site, "--days", "0"},
        std::vector<std::string>{"site", "report", site, "extra"},
        std::vector<std::string>{"site", "report", site, "--line", "bus-y"},
        std::vector<std::string>{"site", "check", site, "--by", "x"}}) {
    const std::string out = dir.path() + "/usage.pdf";
    std::vector<std::string> with_out = args;
    // The output path is added to every row, so a run that went ahead in spite of the mistake
    // would leave a file for Exists to find.
    with_out.insert(with_out.end(), {"--out", out});
    Ctl usage(dir, with_out, "usage");
    EXPECT_EQ(usage.Wait(), 2) << args.back() << usage.err();
    EXPECT_FALSE(Exists(out)) << args.back();
  }
}

}  // namespace
}  // namespace rt8100::test
