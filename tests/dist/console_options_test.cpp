// The console's command line, the connection it offers at start, and the
// language of Qt's own texts and the system's messages.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QPushButton>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>

#include "console/command_line.h"

namespace rt8100::console {
namespace {

// Checks the console's start-up decisions through plain return values. Parse puts a program name
// in front of the arguments, as a real command line has one, and hands the list to
// ParseConsoleOptions, which reports a mistake in the error text of its result. The parsed options
// then go to StartConnection, together with a remembered connection and a device list, to show
// which source wins for each setting. The language tests change state of the whole process: the
// installed Qt translations and the C locale.
ConsoleOptions Parse(std::initializer_list<const char*> args) {
  QStringList list{QStringLiteral("rt8100-console")};
  for (const char* a : args) list << QString::fromUtf8(a);
  return ParseConsoleOptions(list);
}

TEST(ConsoleOptions, TakeAConnectionToPreselect) {
  ConsoleOptions o = Parse({"--serial", "/dev/ttyUSB0", "--group", "3", "--id", "254"});
  ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
  EXPECT_EQ(o.serial, QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(o.group, 3);
  EXPECT_EQ(o.id, 254);
  // An option that was not given stays unset, which differs from being given an empty value.
  EXPECT_FALSE(o.tcp_host);
  EXPECT_FALSE(o.issuer);
  o = Parse({"--serial", "/tmp/tty", "--issuer", "/tmp/issuer"});
  EXPECT_EQ(o.issuer, QStringLiteral("/tmp/issuer"));

  struct Tcp {
    const char* text;
    const char* host;
    std::optional<int> port;
  };
  // Brackets separate an IPv6 address from its port and are dropped from the host. A bare "::1" is
  // taken whole as a host, so its last colon does not start a port.
  for (const Tcp& t :
       {Tcp{"192.0.2.15:2002", "192.0.2.15", 2002}, Tcp{"controller", "controller", {}},
        Tcp{"[::1]:2001", "::1", 2001}, Tcp{"::1", "::1", {}}, Tcp{"[fe80::1]", "fe80::1", {}}}) {
    o = Parse({"--tcp", t.text});
    ASSERT_TRUE(o.error.isEmpty()) << t.text << ": " << o.error.toStdString();
    EXPECT_EQ(o.tcp_host, QString::fromUtf8(t.host)) << t.text;
    EXPECT_EQ(o.tcp_port, t.port) << t.text;
  }
}

TEST(ConsoleOptions, RefuseWhatCannotBeAConnection) {
  // Each row is a whole command line. Several sit just past a limit: port 65536, group 16, id 255.
  // Others would pass a lenient number parser, such as 20x1 read as 20.
  const std::vector<std::vector<const char*>> refused = {
      {"--serial", "/dev/ttyUSB0", "--tcp", "127.0.0.1"},
      {"--tcp", "host:0"},
      {"--tcp", "host:65536"},
      {"--tcp", "host:20x1"},
      {"--tcp", ":2001"},
      {"--tcp", "[::1"},
      {"--tcp", "[::1]2001"},
      {"--group", "16"},
      {"--group", "-1"},
      {"--id", "0"},
      {"--id", "255"},
      {"--id", "0x10"},
      {"--serial"},
      {"--issuer"},
      {"--issuer", ""},
      {"--baud", "9600"},
      {"/dev/ttyUSB0"},
  };
  for (const auto& args : refused) {
    // Parse takes an initializer list, which cannot be made from a vector at run time, so the list
    // is built here.
    QStringList list{QStringLiteral("rt8100-console")};
    for (const char* a : args) list << QString::fromUtf8(a);
    EXPECT_FALSE(ParseConsoleOptions(list).error.isEmpty()) << list.join(' ').toStdString();
  }
}

TEST(ConsoleOptions, VersionAnswersBesideAMistake) {
  // The caller can answer --version even though the unknown option also sets an error.
  const ConsoleOptions o = Parse({"--version", "--frobnicate"});
  EXPECT_TRUE(o.version);
  EXPECT_FALSE(o.error.isEmpty());
}

TEST(StartConnection, RememberedThenFirstDeviceThenTheFormsDefault) {
  const QStringList devices{QStringLiteral("/dev/serial/by-id/usb-x"),
                            QStringLiteral("/dev/ttyUSB0")};
  ConnectionSettings remembered;
  remembered.link.kind = LinkKind::kTcp;
  remembered.link.host = "10.0.0.5";
  remembered.group = 2;
  remembered.id = 9;

  EXPECT_EQ(StartConnection(std::nullopt, {}, {}).link.serial_port, "COM2");
  EXPECT_EQ(StartConnection(std::nullopt, {}, {}).link.kind, LinkKind::kSerial);
  EXPECT_EQ(StartConnection(std::nullopt, devices, {}).link.serial_port,
            devices.first().toStdString());
  // The remembered connection wins although devices are present.
  const ConnectionSettings kept = StartConnection(remembered, devices, {});
  EXPECT_EQ(kept.link.kind, LinkKind::kTcp);
  EXPECT_EQ(kept.link.host, "10.0.0.5");
  EXPECT_EQ(kept.group, 2);
}

TEST(StartConnection, CommandLineGoesOverTheRememberedOne) {
  ConnectionSettings remembered;
  remembered.link.kind = LinkKind::kTcp;
  remembered.link.host = "10.0.0.5";
  // This differs from the usual 2001, so a port left over from the remembered host would show in
  // the last check.
  remembered.link.tcp_port = 4001;
  remembered.link.baud = 19200;
  remembered.group = 2;
  remembered.id = 9;

  ConnectionSettings c =
      StartConnection(remembered, {}, Parse({"--serial", "/tmp/tty", "--id", "4"}));
  EXPECT_EQ(c.link.kind, LinkKind::kSerial);
  EXPECT_EQ(c.link.serial_port, "/tmp/tty");
  EXPECT_EQ(c.link.baud, 19200);  // not named: as remembered
  EXPECT_EQ(c.group, 2);
  EXPECT_EQ(c.id, 4);

  // A host without a port gets the usual port, not the remembered host's.
  c = StartConnection(remembered, {}, Parse({"--tcp", "127.0.0.1"}));
  EXPECT_EQ(c.link.kind, LinkKind::kTcp);
  EXPECT_EQ(c.link.host, "127.0.0.1");
  EXPECT_EQ(c.link.tcp_port, 2001);
}

TEST(ConsoleLanguage, QtsOwnButtonsAreChinese) {
  // A locale that is not Chinese maps to zh_CN, while a Chinese one keeps its own territory.
  EXPECT_EQ(QtTextLocale(QLocale(QLocale::English, QLocale::UnitedStates)).name(),
            QStringLiteral("zh_CN"));
  EXPECT_EQ(QtTextLocale(QLocale(QLocale::Chinese, QLocale::Taiwan)).name(),
            QStringLiteral("zh_TW"));
  // This comes before the box is built, because standard buttons get their text when they are
  // created.
  ASSERT_TRUE(InstallQtTranslations(QLocale(QLocale::Chinese, QLocale::China)))
      << "Qt's translations (qt6-translations-l10n) are not installed";
  QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
  EXPECT_EQ(box.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
  // The file dialog's kind column, which Qt's catalogue leaves in English.
  EXPECT_EQ(QFileIconProvider().type(QFileInfo(QDir::tempPath())), QStringLiteral("文件夹"));
}

// Each test runs in a process of its own, so the locale change stays here.
TEST(ConsoleLanguage, SystemMessagesAreChineseInTheCLocale) {
  // A null locale only queries. The result is copied because a later setlocale call may overwrite
  // the returned buffer.
  const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages != "C" && messages != "POSIX" && messages.rfind("C.", 0) != 0) {
    GTEST_SKIP() << "the operator's own locale (" << messages << ") is kept";
  }
  // Without this catalogue strerror falls back to English, and the comparison below would fail
  // whatever the function did.
  if (!std::filesystem::exists("/usr/share/locale/zh_CN/LC_MESSAGES/libc.mo")) {
    GTEST_SKIP() << "the C library's Chinese messages (libc-l10n) are not installed";
  }
  UseChineseSystemMessagesInCLocale();
  EXPECT_STREQ(std::strerror(ENOENT), "没有那个文件或目录");
}

}  // namespace
}  // namespace rt8100::console
