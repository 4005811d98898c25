// The console's pure helpers, key filters and field normalisers, without a
// window.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "console/console_settings.h"
#include "console/console_text.h"

namespace rt8100::console {
namespace {

// The width is a minimum, not a limit: 123 at width 2 stays "123", and 100000000 at width 8 keeps
// its nine digits. The number 2147483648 is one past the largest signed 32-bit value, so it fails
// if the argument is ever narrowed.
TEST(ZeroPad, PadsToWidthAndKeepsLongerTexts) {
  const struct {
    qint64 number;
    int width;
    const char* expected;
  } cases[] = {
      {7, 2, "07"},          {12, 8, "00000012"},         {123, 2, "123"},
      {0, 10, "0000000000"}, {100000000, 8, "100000000"}, {2147483648LL, 10, "2147483648"},
      {5, 0, "5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZeroPad(c.number, c.width), QString::fromLatin1(c.expected))
        << c.number << " width " << c.width;
  }
}

// Text before the first separator gives the hour modulo 24, and the digits after it give the
// minute modulo 60: "25.70" becomes 25 - 24 = 1 and 70 - 60 = 10, so "01:10". Without a separator
// the first two digits are the hour and the rest the minute. The long run of nines leaves 15 and
// 39, the true remainders, so the digits may not pass through an integer that overflows.
TEST(NormaliseTimeText, FollowsTheSeparatorAndModuloRules) {
  const struct {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"7", "07:00"},     {"1234", "12:34"},
      {"25.70", "01:10"}, {":30", "00:30"},
      {"", "00:00"},      {"8.5", "08:05"},
      {"24:00", "00:00"}, {"23:59", "23:59"},
      {"8:5:9", "08:59"},                      // later separators are dropped, their digits kept
      {"1.2.3", "01:23"}, {"12345", "12:45"},  // 345 minutes modulo 60
      {"ab9c", "09:00"},  {"99999999999999999999999:99999999999999999999", "15:39"},
  };
  // The typed text goes into the failure message in quotes, so that the empty case can be told
  // from a missing one.
  for (const auto& c : cases) {
    EXPECT_EQ(NormaliseTimeText(QString::fromLatin1(c.typed)), QString::fromLatin1(c.expected))
        << '"' << c.typed << '"';
  }
}

// A segment counts as unused when both ends are 00:00 or when either end is empty. A start of
// 00:00 alone does not make it so: 00:00 to 23:59 gives "00002359", the whole day.
TEST(TimeRangeCode, UnusedSegmentsAreAllF) {
  const struct {
    const char* start;
    const char* end;
    const char* expected;
  } cases[] = {
      {"08:30", "17:45", "08301745"}, {"00:00", "00:00", "FFFFFFFF"}, {"", "17:45", "FFFFFFFF"},
      {"08:30", "", "FFFFFFFF"},      {"00:00", "23:59", "00002359"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeRangeCode(QString::fromLatin1(c.start), QString::fromLatin1(c.end)),
              QString::fromLatin1(c.expected))
        << c.start << "-" << c.end;
  }
}

// The two padding helpers differ on long input: ZeroPad keeps it whole, while LeftPadField cuts it
// to the width.
TEST(TextHelpers, PairSplitAndLeftPadField) {
  EXPECT_EQ(PairSplit(QStringLiteral("F2E000")), QStringLiteral("F2 E0 00 "));
  // Only complete pairs come out, each followed by a blank, so the odd last character is dropped.
  EXPECT_EQ(PairSplit(QStringLiteral("F2E")), QStringLiteral("F2 "));
  EXPECT_EQ(PairSplit(QString()), QString());
  EXPECT_EQ(LeftPadField(QStringLiteral("12"), 8), QStringLiteral("00000012"));
  EXPECT_EQ(LeftPadField(QString(), 4), QStringLiteral("0000"));
  // The cut is made on the left: of twelve digits at width 10 the last ten remain.
  EXPECT_EQ(LeftPadField(QStringLiteral("123456789012"), 10), QStringLiteral("3456789012"));
  EXPECT_EQ(TrimBlanksAndControls(QStringLiteral("\r\n RT8100 V1.0 \t\x01")),
            QStringLiteral("RT8100 V1.0"));
}

// Every key filter over the same keys: what the field receives, or nothing.
TEST(KeyFilters, AcceptRaiseOrSwallowEachKey) {
  using Filter = QChar (*)(QChar);
  // The order of this table fixes the meaning of the columns in expected below. A new filter needs
  // a row here, a column there and a higher loop bound.
  const struct {
    const char* name;
    Filter filter;
  } filters[] = {{"hex", &HexKeyFilter},
                 {"time", &TimeKeyFilter},
                 {"digit", &DigitKeyFilter},
                 {"card", &CardKeyFilter}};
  // Expected result per filter, in the order above; 0 means swallowed.
  const struct {
    char16_t key;
    // Lower-case hex letters come back raised, so 'f' expects 'F' from the hex and card filters.
    // Backspace has to pass every filter or the operator could not correct a field, while the
    // codes for copy, paste and cut pass the hex filter alone.
    char16_t expected[4];
  } cases[] = {
      {u'0', {u'0', u'0', u'0', u'0'}},
      {u'9', {u'9', u'9', u'9', u'9'}},
      {u'A', {u'A', 0, 0, u'A'}},
      {u'f', {u'F', 0, 0, u'F'}},
      {u'g', {0, 0, 0, 0}},
      {u'G', {0, 0, 0, 0}},
      {u':', {0, u':', 0, 0}},
      {u'.', {0, u'.', 0, 0}},
      {u' ', {0, 0, 0, 0}},
      {u'-', {0, 0, 0, 0}},
      {8, {8, 8, 8, 8}},    // Backspace
      {3, {3, 0, 0, 0}},    // Ctrl+C
      {22, {22, 0, 0, 0}},  // Ctrl+V
      {24, {24, 0, 0, 0}},  // Ctrl+X
      {1, {0, 0, 0, 0}},    // Ctrl+A
      {u'中', {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    for (int f = 0; f < 4; ++f) {
      // A swallowed key comes back as the null character, whose unicode() is 0, so one comparison
      // covers accepted, raised and swallowed keys.
      const QChar got = filters[f].filter(QChar(c.key));
      EXPECT_EQ(got.unicode(), c.expected[f])
          << filters[f].name << " filter, key " << static_cast<int>(c.key);
    }
  }
}

// The value is (limit + 1) * 64 plus a group index. Limit 0 takes the week index, limit 1 the
// workday index and limit 2 no group, so {1, 9, 2} gives 2 * 64 + 2 = 0x82 and ignores the 9. A
// limit of -1, the index of a combo box with no selection, gives 0 * 64 plus the week index, here
// 0x04.
TEST(ConsoleUserType, KindTimes64PlusGroup) {
  const struct {
    int limit, week, work;
    int expected;
  } cases[] = {
      {0, 0, 3, 0x40}, {0, 15, 0, 0x4F}, {1, 5, 0, 0x80},  {1, 0, 3, 0x83},
      {1, 9, 2, 0x82}, {2, 7, 3, 0xC0},  {-1, 4, 1, 0x04},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleUserType(c.limit, c.week, c.work), c.expected)
        << c.limit << "/" << c.week << "/" << c.work;
  }
}

// Group names are written in Chinese numerals up to the tenth and with digits from the eleventh
// on. The list index is one less than the number in the name, so week[10] is group 11.
TEST(GroupTexts, WeekAndWorkdayLists) {
  const QStringList week = WeekGroupTexts();
  // An assertion, because the fixed indexes below would run past a shorter list.
  ASSERT_EQ(week.size(), 16);
  EXPECT_EQ(week.front(), QStringLiteral("第一组"));
  EXPECT_EQ(week[9], QStringLiteral("第十组"));
  EXPECT_EQ(week[10], QStringLiteral("第11组"));
  EXPECT_EQ(week.back(), QStringLiteral("第16组"));
  EXPECT_EQ(WorkGroupTexts(),
            (QStringList{QStringLiteral("工作日一"), QStringLiteral("工作日二"),
                         QStringLiteral("工作日三"), QStringLiteral("工作日四")}));
}

// A zone field goes together with the blank that set it apart, whether it stands first or last. A
// "t" inside quotes is literal text, so 'taille' has to survive.
TEST(TimeFormatWithoutZone, DropsZoneFieldsOnly) {
  const struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"h:mm:ss AP t", "h:mm:ss AP"},
      {"HH:mm:ss t", "HH:mm:ss"},
      {"t HH:mm:ss", "HH:mm:ss"},
      {"HH:mm:ss tttt", "HH:mm:ss"},
      {"HH'h'mm'taille'ss", "HH'h'mm'taille'ss"},
      {"HH:mm:ss", "HH:mm:ss"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeFormatWithoutZone(QString::fromLatin1(c.format)), QString::fromLatin1(c.expected))
        << c.format;
  }
  // Whatever the locale, the log time has seconds and no zone.
  const QString text = LogTimeText(QTime(9, 5, 7));
  // Minute and second are checked but not the hour, which a locale may write with or without a
  // leading zero.
  EXPECT_TRUE(text.contains(QStringLiteral("05"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("07"))) << text.toStdString();
}

TEST(ConsoleSettings, PasswordDefaultsComeFromTheIniFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("console.ini"));
  {
    // Nothing has been written to this path yet, so each value read here is a built-in default.
    const QSettings missing(path, QSettings::IniFormat);
    const ConsoleSettings s = LoadConsoleSettings(missing);
    EXPECT_EQ(s.system_password, QStringLiteral("9462"));
    EXPECT_EQ(s.keyboard_password, QStringLiteral("539706"));
    EXPECT_EQ(s.user_password, QStringLiteral("9462"));
    EXPECT_EQ(s.init_system_password, QStringLiteral("9462"));
    EXPECT_EQ(s.init_keyboard_password, QStringLiteral("539706"));
  }
  {
    // The writer has a scope of its own so that it is destroyed, and its pending values flushed,
    // before the reader is created.
    QSettings writer(path, QSettings::IniFormat);
    // The values take different routes through the loader: right length, too short, not all
    // digits, and too long. Seven digits do not fit the six of a keyboard password.
    writer.setValue(QStringLiteral("passwords/system"), QStringLiteral("1234"));
    writer.setValue(QStringLiteral("passwords/keyboard"), QStringLiteral("42"));
    writer.setValue(QStringLiteral("passwords/user"), QStringLiteral("12a4"));
    writer.setValue(QStringLiteral("passwords/init_system"), QStringLiteral("77"));
    writer.setValue(QStringLiteral("passwords/init_keyboard"), QStringLiteral("1234567"));
  }
  const QSettings reader(path, QSettings::IniFormat);
  const ConsoleSettings s = LoadConsoleSettings(reader);
  EXPECT_EQ(s.system_password, QStringLiteral("1234"));
  EXPECT_EQ(s.keyboard_password, QStringLiteral("000042"));  // zero-filled like the field
  EXPECT_EQ(s.user_password, QStringLiteral("9462"));        // not digits: the default
  EXPECT_EQ(s.init_system_password, QStringLiteral("0077"));
  EXPECT_EQ(s.init_keyboard_password, QStringLiteral("539706"));  // too long: the default
  // Zero-filling is not reported as a problem; the two rejected values are. The assertion protects
  // the indexing that follows.
  ASSERT_EQ(s.problems.size(), 2);
  EXPECT_TRUE(s.problems[0].contains(QStringLiteral("passwords/user")));
  EXPECT_TRUE(s.problems[1].contains(QStringLiteral("passwords/init_keyboard")));
  EXPECT_FALSE(s.remember_connection);
  EXPECT_FALSE(s.last_connection.has_value());
  // Just the end of the path is compared, since the directory before it depends on the user's
  // environment.
  EXPECT_TRUE(ConsoleSettingsPath().endsWith(QStringLiteral("rt8100/console.ini")));
}

// A FIFO planted as the settings file would block the start: the console
// starts with the defaults and says why. Through a link to a regular file
// the settings are read, the capture's secrets setting among them.
TEST(ConsoleSettings, OnlyARegularFileIsRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath(QStringLiteral("fifo.ini"));
  // Nothing opens the writing end, so a loader that opened this FIFO for reading in blocking mode
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const ConsoleSettings defaults = LoadConsoleSettingsFile(fifo);
  EXPECT_EQ(defaults.system_password, QStringLiteral("9462"));
  EXPECT_FALSE(defaults.capture_secrets);
  ASSERT_EQ(defaults.problems.size(), 1);
  EXPECT_TRUE(defaults.problems[0].contains(fifo)) << defaults.problems[0].toStdString();
  EXPECT_TRUE(defaults.problems[0].contains(QStringLiteral("不是普通文件")));

  const QString file = dir.filePath(QStringLiteral("console.ini"));
  {
    QSettings writer(file, QSettings::IniFormat);
    writer.setValue(QStringLiteral("passwords/system"), QStringLiteral("1234"));
    writer.setValue(QStringLiteral("console/capture_secrets"), QStringLiteral("true"));
  }
  const QString link = dir.filePath(QStringLiteral("link.ini"));
  // The file type has to be judged on the link's target; judged on the link itself, this file
  // would be refused too.
  ASSERT_TRUE(QFile::link(file, link));
  const ConsoleSettings read = LoadConsoleSettingsFile(link);
  EXPECT_EQ(read.system_password, QStringLiteral("1234"));
  EXPECT_TRUE(read.capture_secrets);
  EXPECT_TRUE(read.problems.isEmpty());
  // A missing file is the normal state before any settings are saved and gives no problem line,
  // unlike the FIFO.
  EXPECT_TRUE(LoadConsoleSettingsFile(dir.filePath(QStringLiteral("none.ini"))).problems.isEmpty());
}

// console.ini keeps the parity as the number of its "校验位" item, as files
// written before have it; the number is read back as the same parity, and a
// number no parity has leaves the default.
TEST(ConsoleSettings, ParityIsStoredAsItsNumber) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("console.ini"));
  // Writes the ini text as raw bytes, so the cases do not depend on how the console itself saves,
  // and closes the file before loading so that the bytes are there. The open is checked with
  // EXPECT because ASSERT contains a plain return, which a lambda that returns a value cannot
  // have.
  const auto load = [&path](const char* text) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    return LoadConsoleSettingsFile(path).last_connection;
  };
  const auto old = load(
      "[console]\nremember_connection=true\n"
      "[connection]\nkind=serial\nport=COM3\nbaud=19200\nparity=3\n");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->link.parity, Parity::kMark);
  EXPECT_EQ(old->link.baud, 19200);
  // This text has no port or baud either, and the connection is still restored: one unknown number
  // costs its own field, not the whole entry.
  const auto unknown =
      load("[console]\nremember_connection=true\n[connection]\nkind=serial\nparity=7\n");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->link.parity, Parity::kNone);

  // The opposite direction: the saved file has to hold the number 2, not a name, for the loader to
  // understand it.
  ConnectionSettings even;
  even.link.parity = Parity::kEven;
  SaveConnection(path, even);
  const QSettings written(path, QSettings::IniFormat);
  EXPECT_EQ(written.value(QStringLiteral("connection/parity")).toString(), QStringLiteral("2"));
}

}  // namespace
}  // namespace rt8100::console
