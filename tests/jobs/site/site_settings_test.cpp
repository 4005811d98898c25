// The wanted settings of a site file: each key's values as the controller
// encodes them, the refusals with their lines, which table wins, and the
// literals pull writes reading back as the same values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/site/site_file.h"
#include "jobs/site/site_settings.h"

namespace rt8100::jobs {
namespace {

// Feeds small site files to ParseSite and checks the setting maps it fills. A value goes in under
// [defaults], comes back as encoded text under a dotted key, and is turned into a literal by
// SettingLiteral and parsed again. Refusals are checked by the line of the first error and layered
// tables through EffectiveSettings; the last test compares, shares and prints held settings. kLine
// completes each file with one line and one controller.
const std::string kLine =
    "\n[[line]]\nname = \"bus-a\"\ntcp = \"127.0.0.1:2001\"\ncontrollers = [ { id = 1 } ]\n";

bool Parse(const std::string& defaults, Site& site, std::vector<SiteError>& errors) {
  return ParseSite("[defaults]\n" + defaults + "\n" + kLine, site, errors);
}

// canonical is the encoded text filed under key. A nested table gets the same flat name as a
// dotted key, so { 2 = { monday = [] } } is found as week_segments.2.monday.
struct Good {
  const char* toml;
  const char* key;
  const char* canonical;
};

TEST(SiteSettings, EachKindReadsAsTheControllerEncodesItAndWritesBackTheSame) {
  // Delays such as relay_delay are held in tenths, so 2.5 becomes 25, while open_delay_ex keeps
  // 255 as it is. A segment is eight digits, 08:30-17:45 giving 08301745, and an unused slot is
  // FFFFFFFF; an empty text leaves its slot unused without moving the next one up. Holidays come
  // out sorted, and an empty rest_days gives 255 twice.
  const Good cases[] = {
      {"relay_delay = 2.5", "relay_delay", "25"},
      {"open_delay = 3", "open_delay", "30"},
      {"alarm_confirm = 0.1", "alarm_confirm", "1"},
      {"alarm_delay = 25.5", "alarm_delay", "255"},
      {"leave_delay = 0.0", "leave_delay", "0"},
      {"open_delay_ex = 255", "open_delay_ex", "255"},
      {"reader_format = 34", "reader_format", "3"},
      {"code_type = 5", "code_type", "5"},
      {"key_open = true", "key_open", "1"},
      {"user_id_open = false", "user_id_open", "0"},
      {"closed_segments = true", "closed_segments", "1"},
      {"clock_max_offset = 30", "clock_max_offset", "30"},
      {"workday_segments.4 = [\"08:30-17:45\"]", "workday_segments.4",
       "08301745FFFFFFFFFFFFFFFFFFFFFFFF"},
      {"non_workday_segments = [\"\", \"00:00-23:59\"]", "non_workday_segments",
       "FFFFFFFF00002359FFFFFFFFFFFFFFFF"},
      {"week_segments.16.sunday = [\"00:00-23:59\"]", "week_segments.16.sunday",
       "00002359FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {"week_segments = { 2 = { monday = [] } }", "week_segments.2.monday",
       "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {"rest_days = [\"saturday\", \"sunday\"]", "rest_days", "6,7"},
      {"rest_days = []", "rest_days", "255,255"},
      {"holidays = [\"10-01\", \"01-01\"]", "holidays", "0101,1001"},
      {"users = \"users/a.txt\"", "users", "users/a.txt"},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.toml);
    Site site;
    std::vector<SiteError> errors;
    // The streamed text is evaluated only when the assertion fails, so a successful parse does not
    // reach errors.front() on an empty list.
    ASSERT_TRUE(Parse(c.toml, site, errors)) << SiteErrorText(errors.front());
    ASSERT_EQ(site.defaults.count(c.key), 1u);
    EXPECT_EQ(site.defaults.at(c.key).value, c.canonical);
    EXPECT_EQ(site.defaults.at(c.key).file_line, 2);
    // What pull writes for the value is read back as the same value.
    const std::string literal = SettingLiteral(*FindSettingKey(c.key), c.canonical);
    Site again;
    ASSERT_TRUE(Parse(std::string(c.key) + " = " + literal, again, errors))
        << literal << ": " << SiteErrorText(errors.front());
    EXPECT_EQ(again.defaults.at(c.key).value, c.canonical) << literal;
  }
}

TEST(SiteSettings, RefusesUnknownKeysRangesAndSegmentsWithTheirLine) {
  const char* bad[] = {
      "relay_dlay = 2",                                       // misspelt
      "relay_delay = 25.6",                                   // above the byte
      "relay_delay = 0.25",                                   // not a step of 0.1
      "relay_delay = -1",                                     //
      "relay_delay = \"2\"",                                  // a text
      "open_delay_ex = 256",                                  //
      "reader_format = 32",                                   // no such reader
      "code_type = 6",                                        //
      "switch_watch = 1",                                     // a switch is a boolean
      "workday_segments.5 = []",                              // groups 1-4
      "workday_segments.1 = [\"8:00-12:00\"]",                // two-digit hours
      "workday_segments.1 = [\"08:00-24:00\"]",               //
      "workday_segments.1 = [\"08:60-12:00\"]",               //
      "workday_segments.1 = [\"08:00-08:00\"]",               // kept as not in use
      "workday_segments.1 = [\"\", \"\", \"\", \"\", \"\"]",  // five of four
      "week_segments.17.monday = []",                         //
      "week_segments.1.mon = []",                             //
      "week_segments.1.monday = [1]",                         //
      "rest_days = [\"saturday\", \"sunday\", \"monday\"]",   //
      "rest_days = [\"samstag\"]",                            //
      "holidays = [\"02-30\"]",                               //
      "holidays = [\"10-1\"]",                                //
      "holidays = [\"10-01\", \"10-01\"]",                    //
      "normally_open_segments = []",                          // read only
      "monitor_segments = []",                                //
      "users = \"\"",                                         //
      "clock_max_offset = 86401",                             //
  };
  for (const char* toml : bad) {
    SCOPED_TRACE(toml);
    Site site;
    std::vector<SiteError> errors;
    EXPECT_FALSE(Parse(std::string("relay_delay = 1.0\n") + toml, site, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().file_line, 3) << SiteErrorText(errors.front());
  }
}

TEST(SiteSettings, TheMostSpecificTableWinsKeyByKey) {
  const std::string text = R"([defaults]
relay_delay = 1.0
open_delay = 5.0
week_segments.1.monday = ["08:00-12:00"]

[[line]]
name = "bus-a"
tcp = "127.0.0.1:2001"
settings = { open_delay = 6.0, week_segments = { 1 = { tuesday = ["09:00-10:00"] } } }
controllers = [ { id = 1, settings = { relay_delay = 2.0 } }, { id = 2 } ]
)";
  Site site;
  std::vector<SiteError> errors;
  ASSERT_TRUE(ParseSite(text, site, errors)) << SiteErrorText(errors.front());
  const SiteLine& line = site.lines.at(0);
  // The arguments run from general to specific and the later table wins. relay_delay is 1.0 in the
  // defaults and 2.0 for controller 1, which gets 20 while controller 2 keeps 10; open_delay is
  // 6.0 on the line and beats 5.0.
  const SettingMap one =
      EffectiveSettings(site.defaults, line.settings, line.controllers.at(0).settings);
  const SettingMap two =
      EffectiveSettings(site.defaults, line.settings, line.controllers.at(1).settings);
  EXPECT_EQ(one.at("relay_delay").value, "20");
  EXPECT_EQ(two.at("relay_delay").value, "10");
  EXPECT_EQ(one.at("open_delay").value, "60");
  // Each weekday is a key of its own, so the line's tuesday joins the monday of the defaults
  // instead of replacing the whole week_segments table.
  EXPECT_EQ(two.count("week_segments.1.monday"), 1u);
  EXPECT_EQ(two.count("week_segments.1.tuesday"), 1u);
}

TEST(SiteSettings, ComparesWantedWithHeldAndHoistsWhatEveryoneShares) {
  // Each entry is an encoded value and its file line. alarm_delay is missing from held and
  // relay_delay is equal on both sides; neither yields a difference.
  SettingMap wanted{{"relay_delay", {"25", 2}},
                    {"holidays", {"0101,1001", 3}},
                    {"alarm_delay", {"20", 4}},
                    {"need_pwd", {"1", 5}}};
  const HeldSettings held{{"relay_delay", "25"}, {"holidays", "1001"}, {"need_pwd", "0"}};
  const std::vector<SettingDifference> d = CompareSettings(wanted, held);
  ASSERT_EQ(d.size(), 2u);
  // need_pwd is expected before holidays, which is neither alphabetical nor the order of their
  // file lines, 5 and 3. Values are worded as site file literals.
  EXPECT_EQ(d[0].key, "need_pwd");
  EXPECT_EQ(d[0].wanted, "true");
  EXPECT_EQ(d[0].held, "false");
  EXPECT_EQ(d[1].key, "holidays");
  EXPECT_EQ(d[1].wanted, "[\"01-01\", \"10-01\"]");
  EXPECT_EQ(d[1].held, "[\"10-01\"]");

  const HeldSettings a{{"relay_delay", "25"}, {"open_delay", "30"}};
  const HeldSettings b{{"relay_delay", "25"}, {"open_delay", "40"}};
  // Only a key with the same value in both maps is shared; open_delay is 30 and 40, so it stays
  // out.
  EXPECT_EQ(SharedSettings({&a, &b}), (HeldSettings{{"relay_delay", "25"}}));
  // monitor_segments is refused in a site file, so it is printed as a comment. Its 32 F characters
  // are four unused slots, hence the empty list.
  EXPECT_EQ(SettingsTableText({{"relay_delay", "25"}, {"monitor_segments", std::string(32, 'F')}}),
            "relay_delay = 2.5\n# monitor_segments = []\n");
}

}  // namespace
}  // namespace rt8100::jobs
