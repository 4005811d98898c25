// The site file: what it refuses and on which line, what it reads, and the
// selection and file names a site run builds on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/site/site_file.h"
#include "jobs/site/site_run.h"

namespace rt8100::jobs {
namespace {

// Shared by the parsing, round-trip and selection tests, so a change here moves their expected
// values. The second controller has no name and the second line leaves out timeout and group,
// which lets the tests check the fallbacks. Group 0 ID 1 appears on both lines on purpose: an
// address need only be unique within its line.
constexpr const char* kGood = R"([[line]]
name = "bus-a"
serial = "/dev/ttyUSB7"
baud = 19200
parity = "even"
timeout = 800
controllers = [ { group = 0, id = 1, name = "正门" }, { group = 2, id = 1 } ]

[[line]]
name = "bus-b"
tcp = "192.0.2.15:2002"
controllers = [
  { id = 1, name = "车库" },
]
)";

TEST(SiteFile, ReadsLinesSettingsAndControllers) {
  Site site;
  std::vector<SiteError> errors;
  ASSERT_TRUE(ParseSite(kGood, site, errors)) << SiteErrorText(errors.front());
  ASSERT_EQ(site.lines.size(), 2u);
  const SiteLine& a = site.lines[0];
  EXPECT_EQ(a.name, "bus-a");
  EXPECT_EQ(a.link.kind, LinkKind::kSerial);
  EXPECT_EQ(a.link.serial_port, "/dev/ttyUSB7");
  EXPECT_EQ(a.link.baud, 19200);
  EXPECT_EQ(a.link.parity, Parity::kEven);
  EXPECT_EQ(a.link.timeout_ms, 800);
  ASSERT_EQ(a.controllers.size(), 2u);
  EXPECT_EQ(a.controllers[0].name, "正门");
  EXPECT_EQ(a.controllers[1].address.group, 2);
  // With no name in the file, the label is built from the address: group 2 and ID 1 give "2-1".
  EXPECT_EQ(ControllerLabel(a.controllers[1]), "2-1");
  const SiteLine& b = site.lines[1];
  EXPECT_EQ(b.link.kind, LinkKind::kTcp);
  EXPECT_EQ(b.link.host, "192.0.2.15");
  EXPECT_EQ(b.link.tcp_port, 2002);
  EXPECT_EQ(b.link.ReplyTimeoutMs(), 3000);  // the link options' default
  // A controller that leaves out its group is read as group 0.
  EXPECT_EQ(b.controllers[0].address.group, 0);
}

TEST(SiteFile, WrittenTextReadsBackTheSame) {
  Site site;
  std::vector<SiteError> errors;
  ASSERT_TRUE(ParseSite(kGood, site, errors));
  // Both characters are special inside a quoted TOML string, so the writer has to escape them or
  // the text would not parse back to this name.
  site.lines[1].controllers[0].name = "quote \" and \\ back";
  Site again;
  ASSERT_TRUE(ParseSite(SiteText(site), again, errors)) << SiteText(site);
  ASSERT_EQ(again.lines.size(), 2u);
  // Equal texts alone would miss a setting that SiteText never writes, since it would be absent
  // from both. The name and parity are therefore also checked as values.
  EXPECT_EQ(SiteText(again), SiteText(site));
  EXPECT_EQ(again.lines[1].controllers[0].name, "quote \" and \\ back");
  EXPECT_EQ(again.lines[0].link.parity, Parity::kEven);
}

// Each case breaks one rule; the error must name the line of the file it is on.
TEST(SiteFile, RefusesWithTheLineOfTheFault) {
  struct Case {
    const char* what;
    std::string text;
    // Counted from 1; 0 means the error belongs to the file as a whole, as with an empty file.
    int line;
    // A part of the message, not all of it. An empty string matches any message, so such a case
    // checks only the line number.
    const char* says;
  };
  const std::string head = "[[line]]\nname = \"a\"\nserial = \"/dev/ttyS91\"\n";
  const std::vector<Case> cases = {
      {"misspelt line key", head + "timout = 500\ncontrollers = [ { id = 1 } ]\n", 4,
       "unknown key \"timout\""},
      {"misspelt controller key", head + "controllers = [\n  { id = 1 },\n  { idd = 2 },\n]\n", 6,
       "unknown key \"idd\""},
      {"key outside a line", "sites = \"x\"\n" + head, 1, "unknown key \"sites\""},
      {"site as a key", "site = \"x\"\n" + head, 1, "must be written as a [site] table"},
      {"misspelt site key", "[site]\nnmae = \"x\"\n" + head, 2, "unknown key \"nmae\" in [site]"},
      {"empty site name", "[site]\nname = \"\"\n" + head, 2, "site's name must be"},
      {"two controllers at one address",
       head + "controllers = [\n  { group = 0, id = 4 },\n  { id = 4, name = \"b\" },\n]\n", 6,
       "two controllers at group 0 ID 4 (the other on line 5)"},
      {"two controllers of one name",
       head + "controllers = [ { id = 1, name = \"门\" } ]\n\n[[line]]\nname = \"b\"\n"
              "tcp = \"127.0.0.1:9\"\ncontrollers = [\n  { id = 2, name = \"门\" },\n]\n",
       10, "two controllers named \"门\" (the other on line 4)"},
      {"two lines on one device",
       head + "controllers = []\n\n[[line]]\nname = \"b\"\nserial = \"COM92\"\n", 6,
       "uses the device of line 1"},
      {"two lines on one TCP endpoint",
       "[[line]]\nname = \"a\"\ntcp = \"10.0.0.1:2001\"\n[[line]]\nname = \"b\"\n"
       "tcp = \"10.0.0.1\"\n",
       4, "uses the device of line 1"},
      {"two lines of one name", head + "\n[[line]]\nname = \"a\"\ntcp = \"h:1\"\n", 5,
       "two lines named \"a\""},
      {"both serial and tcp", head + "tcp = \"h:1\"\n", 1, "exactly one of serial and tcp"},
      {"neither serial nor tcp", "[[line]]\nname = \"a\"\n", 1, "exactly one of serial and tcp"},
      {"no name", "[[line]]\nserial = \"/dev/ttyS91\"\n", 1, "has no name"},
      {"ID out of range", head + "controllers = [ { id = 255 } ]\n", 4, "id must be"},
      {"ID as text", head + "controllers = [ { id = \"1\" } ]\n", 4, "id must be"},
      {"controller without an ID", head + "controllers = [ { name = \"x\" } ]\n", 4,
       "a controller without an id"},
      {"group out of range", head + "controllers = [ { group = 16, id = 1 } ]\n", 4,
       "group must be"},
      {"baud rate the port cannot set", head + "baud = 9601\n", 4, "unsupported baud rate"},
      {"parity misspelt", head + "parity = \"evn\"\n", 4, "parity must be"},
      {"bad TCP endpoint", "[[line]]\nname = \"a\"\ntcp = \"h:99999\"\n", 3, ""},
      {"controllers not a list", head + "controllers = { id = 1 }\n", 4, "must be a list"},
      {"TOML syntax", head + "baud = \n", 4, ""},
      {"duplicate TOML key", head + "baud = 9600\nbaud = 4800\n", 5, ""},
      {"empty file", "", 0, "names no line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    std::vector<SiteError> errors;
    EXPECT_FALSE(ParseSite(c.text, site, errors));
    // ASSERT rather than EXPECT, because front() on an empty vector is undefined behaviour. It
    // leaves the whole test, so later cases do not run.
    ASSERT_FALSE(errors.empty());
    // Only the first error is compared; a case may produce others after it.
    EXPECT_EQ(errors.front().file_line, c.line) << SiteErrorText(errors.front());
    EXPECT_NE(errors.front().message.find(c.says), std::string::npos)
        << SiteErrorText(errors.front());
  }
}

TEST(SiteFile, ListsEveryErrorNotOnlyTheFirst) {
  Site site;
  std::vector<SiteError> errors;
  EXPECT_FALSE(
      ParseSite("[[line]]\nname = \"a\"\nserial = \"/dev/ttyS91\"\nspeed = 1\n"
                "controllers = [ { id = 1 }, { id = 1 }, { id = 300 } ]\n",
                site, errors));
  ASSERT_EQ(errors.size(), 3u);
  // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
  // rest of the message free.
  EXPECT_EQ(SiteErrorText(errors[0]).rfind("line 4: unknown key \"speed\"", 0), 0u);
}

TEST(SiteFile, SafeFileNames) {
  // Separators, wildcards, quotes and control characters become one underscore apiece, while UTF-8
  // text passes unchanged. The empty name, "." and ".." are replaced as whole names, so ".." gives
  // one underscore and "..hidden" keeps its dots.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"正门", "正门"},
      {"a/b", "a_b"},
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {"x\ny\tz", "x_y_z"},
      {"C:\\door?*", "C__door__"},
      {"<a|b>\"", "_a_b__"},
      {"..hidden", "..hidden"},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(SafeFileName(name), safe) << name;
}

TEST(SiteSelection, NarrowsByNameAddressAndLine) {
  Site site;
  std::vector<SiteError> errors;
  ASSERT_TRUE(ParseSite(kGood, site, errors));
  Site selected;
  std::string error;
  // The first list picks controllers by name or by group-ID label, the second picks lines; an
  // empty list does not narrow. The result keeps the site's order, not the request's: "车库" is
  // asked for first but comes out on the second line.
  ASSERT_TRUE(SelectSite(site, {{"车库", "2-1"}, {}}, selected, error)) << error;
  ASSERT_EQ(selected.lines.size(), 2u);
  EXPECT_EQ(ControllerLabel(selected.lines[0].controllers.at(0)), "2-1");
  EXPECT_EQ(selected.lines[1].controllers.at(0).name, "车库");

  // Reuses the output that still holds two lines, so the size check also shows that SelectSite
  // replaces earlier contents.
  ASSERT_TRUE(SelectSite(site, {{}, {"bus-b"}}, selected, error));
  ASSERT_EQ(selected.lines.size(), 1u);
  EXPECT_EQ(selected.lines[0].name, "bus-b");

  // A line whose controllers are all left out is not opened at all.
  ASSERT_TRUE(SelectSite(site, {{"正门"}, {}}, selected, error));
  ASSERT_EQ(selected.lines.size(), 1u);

  EXPECT_FALSE(SelectSite(site, {{"nobody"}, {}}, selected, error));
  EXPECT_EQ(error, "no controller named \"nobody\"");
  EXPECT_FALSE(SelectSite(site, {{}, {"bus-z"}}, selected, error));
  // Both names exist, but "车库" is on bus-b, so the two filters together leave nothing, and that is
  // an error rather than an empty selection.
  EXPECT_FALSE(SelectSite(site, {{"车库"}, {"bus-a"}}, selected, error));
  EXPECT_EQ(error, "no controller is selected");
}

TEST(SiteFile, LineFromScanKeepsTheSettingMostControllersAnswerAt) {
  std::vector<ScanFind> finds(4);
  // Two different controllers answer at 9600 and one at 19200, so 9600 wins.
  finds[0] = {9600, Parity::kNone, {0, 1}, false, ""};
  finds[1] = {9600, Parity::kNone, {0, 5}, false, ""};
  finds[2] = {19200, Parity::kNone, {0, 7}, false, ""};
  finds[3] = {9600, Parity::kNone, {0, 5}, false, ""};  // found twice: listed once
  LinkSettings link;
  link.serial_port = "/dev/ttyUSB0";
  int left_out = 0;
  const SiteLine line = LineFromScan(finds, link, "ttyUSB0", left_out);
  EXPECT_EQ(line.link.baud, 9600);
  // Counts finds at other settings, here only ID 7. The repeated ID 5 is neither listed again nor
  // counted: four finds make two listed, one left out and one repeat.
  EXPECT_EQ(left_out, 1);
  ASSERT_EQ(line.controllers.size(), 2u);
  Site site;
  site.name = "office";
  site.lines = {line};
  Site back;
  std::vector<SiteError> errors;
  // A line built from a scan must pass the parser's own rules once written out; listing ID 5
  // twice, for instance, would be refused as two controllers at one address.
  EXPECT_TRUE(ParseSite(SiteText(site), back, errors)) << SiteText(site);
  EXPECT_EQ(back.name, "office");
}

}  // namespace
}  // namespace rt8100::jobs
