// The main window's shell: start state, opening and closing serial and TCP
// links, socket notifications, the log panes, the address and the field
// filters as an operator meets them.
#include <QClipboard>
#include <QGroupBox>
#include <QSpinBox>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "console_fixture.h"
#include "link/serial_port.h"

namespace rt8100::console::testing {
namespace {

// Built on ConsoleTest rather than SimConsoleTest because the tests here make the connection
// themselves, over TCP or serial, and some need no simulator. TearDown destroys the window first;
// sim_ goes later with the fixture, so the simulator outlives the window's link.
class ShellTest : public ConsoleTest {
 protected:
  // {common, serial, tcp}: cbPortType/edTimeOut, the serial fields, the TCP fields.
  void ExpectControls(bool common, bool serial, bool tcp) {
    // The three groups are checked separately because the common fields stay enabled for either
    // port type, while serial and TCP fields exclude each other. With a link open all three are
    // false.
    for (const char* name : {"cbPortType", "edTimeOut"}) {
      EXPECT_EQ(Find(name)->isEnabled(), common) << name;
    }
    for (const char* name : {"cbPort", "cbBaudRate", "edParity"}) {
      EXPECT_EQ(Find(name)->isEnabled(), serial) << name;
    }
    for (const char* name : {"edHostAddr", "edTcpPort"}) {
      EXPECT_EQ(Find(name)->isEnabled(), tcp) << name;
    }
  }
  // The log-on buttons follow the link, not the log-on itself: they are disabled here and both
  // enabled as soon as a link is open.
  void ExpectClosedButtons() {
    EXPECT_TRUE(Find("btnOpenPort")->isEnabled());
    EXPECT_FALSE(Find("btnClosePort")->isEnabled());
    EXPECT_FALSE(Find("btnLinkOn")->isEnabled());
    EXPECT_FALSE(Find("btnLinkOff")->isEnabled());
  }
  void ExpectOpenButtons() {
    EXPECT_FALSE(Find("btnOpenPort")->isEnabled());
    EXPECT_TRUE(Find("btnClosePort")->isEnabled());
    EXPECT_TRUE(Find("btnLinkOn")->isEnabled());
    EXPECT_TRUE(Find("btnLinkOff")->isEnabled());
  }
  std::unique_ptr<test::SimProcess> sim_;
};

TEST_F(ShellTest, StartsWithOnlyThePortTabAndTheDefaults) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("RT8100测试程序V1.6"));
  EXPECT_EQ(window_->size(), QSize(732, 492));
  auto* tabs = Find<QTabWidget>("PageControl1");
  // An assertion, because the loop below dereferences tabs->widget(i) for eight tabs.
  ASSERT_EQ(tabs->count(), 8);
  const char* captions[] = {"通讯端口",   "通用指令", "记录处理", "控制参数一",
                            "控制参数二", "门禁时段", "门禁读取", "直接指令"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(tabs->tabText(i), QString::fromUtf8(captions[i]));
    // Object names count from 1 and tab indexes from 0, so index 1 is TabSheet2, the name by which
    // other tests find the page.
    EXPECT_EQ(tabs->widget(i)->objectName(), QStringLiteral("TabSheet%1").arg(i + 1));
    EXPECT_EQ(tabs->isTabVisible(i), i == 0) << i;
  }
  ExpectClosedButtons();
  ExpectControls(true, true, false);

  // The machine's own serial devices (if any) come before COM1 ... COM50.
  auto* port = Find<QComboBox>("cbPort");
  ASSERT_GE(port->count(), 50);
  // The COM names are the last 50 entries. With two serial devices on the machine the list has 52
  // entries, COM1 is at index 2 and COM50 at index 51.
  const int first_com = port->count() - 50;
  EXPECT_EQ(port->itemText(first_com), QStringLiteral("COM1"));
  EXPECT_EQ(port->itemText(first_com + 49), QStringLiteral("COM50"));
  for (int i = 0; i < first_com; ++i) {
    EXPECT_TRUE(port->itemText(i).startsWith(QStringLiteral("/dev/")))
        << port->itemText(i).toStdString();
  }
  // The preset is checked by text, since its index moves with the number of devices listed before
  // it.
  EXPECT_EQ(port->currentText(), QStringLiteral("COM2"));
  EXPECT_TRUE(port->isEditable());
  EXPECT_EQ(Find<QComboBox>("cbPortType")->currentText(), QStringLiteral("串口"));
  EXPECT_EQ(Find<QComboBox>("cbBaudRate")->currentText(), QStringLiteral("9600"));
  EXPECT_EQ(Find<QComboBox>("edParity")->currentText(), QStringLiteral("0-无校验(No)"));
  EXPECT_EQ(Text("edHostAddr"), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(Find<QSpinBox>("edTcpPort")->value(), 2001);
  EXPECT_EQ(Find<QSpinBox>("edTcpPort")->maximum(), 65535);
  EXPECT_EQ(Find<QSpinBox>("edTimeOut")->value(), 3000);
  EXPECT_EQ(window_->CurrentAddress().group, 0);
  EXPECT_EQ(window_->CurrentAddress().id, 1);

  // Switching the type there and back must leave the controls exactly as at the start.
  Find<QComboBox>("cbPortType")->setCurrentText(QStringLiteral("TCP"));
  ExpectControls(true, false, true);
  Find<QComboBox>("cbPortType")->setCurrentText(QStringLiteral("串口"));
  ExpectControls(true, true, false);
}

TEST_F(ShellTest, TcpConnectShowsTabsAndDisconnectHidesThem) {
  sim_ = std::make_unique<test::SimProcess>(SimArgs());
  ASSERT_TRUE(sim_->ready()) << sim_->error();
  // The connect finishes through a socket notification, so ConnectTcp waits in the event loop
  // until the tabs appear.
  ASSERT_TRUE(ConnectTcp(sim_->port()));
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(Find<QTabWidget>("PageControl1")->isTabVisible(i));
  ExpectOpenButtons();
  ExpectControls(false, false, false);
  EXPECT_EQ(Msg(), QStringList{QStringLiteral("与“127.0.0.1”连接建立")});

  // Leaves the last tab selected, so that the check after closing proves the window returns to the
  // first tab and does not stay on a hidden one.
  Find<QTabWidget>("PageControl1")->setCurrentIndex(7);
  // The checks below follow without a wait, so the close and its log line have to be complete when
  // the click returns.
  Click("btnClosePort");
  EXPECT_FALSE(TabsShown());
  EXPECT_EQ(Find<QTabWidget>("PageControl1")->currentIndex(), 0);
  ExpectClosedButtons();
  ExpectControls(true, false, true);  // TCP stays selected
  EXPECT_EQ(Msg().back(), QStringLiteral("与“127.0.0.1”连接断开"));
  EXPECT_TRUE(Err().isEmpty());
}

TEST_F(ShellTest, RemoteCloseWhileIdleHidesTheTabs) {
  // The simulator closes the connection right after answering one request.
  sim_ = std::make_unique<test::SimProcess>(
      SimArgs({QStringLiteral("--close-after"), QStringLiteral("1")}));
  ASSERT_TRUE(sim_->ready()) << sim_->error();
  ASSERT_TRUE(ConnectTcp(sim_->port()));
  // Once the reply is in, no command is left to run into the broken connection. The window has to
  // learn of the close from the socket notification alone, which is why the tabs are awaited
  // below.
  Click("Button88");  // answered, then the peer closes; no command runs after it
  EXPECT_TRUE(Msg().contains(QStringLiteral("读取设备型号版本:RT8100 SIM V1.0")));
  EXPECT_TRUE(QTest::qWaitFor([this] { return !TabsShown(); }, 5000));
  // The Part's line, then one that tells the peer's close from "断开端口".
  const QString peer_closed = QStringLiteral("与“127.0.0.1”的连接被对方关闭");
  EXPECT_EQ(Msg().mid(Msg().size() - 2),
            (QStringList{QStringLiteral("与“127.0.0.1”连接断开"), peer_closed}));
  // The ordinary disconnect line stays out of the error pane; the line about the peer does not.
  EXPECT_EQ(Err(), QStringList{peer_closed});
  ExpectClosedButtons();
}

TEST_F(ShellTest, ConnectFailureIsASocketErrorInBothPanes) {
  // A loopback port that nobody listens on: bind one, then let it go.
  int port = 0;
  {
    // The address is zero-initialised, so bind is given port 0 and the system picks a free port,
    // which getsockname then reports. The socket never listens and is closed again, so a connect
    // to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    ::close(fd);
  }
  Find<QComboBox>("cbPortType")->setCurrentText(QStringLiteral("TCP"));
  Find<SpinEdit>("edTcpPort")->setValue(port);
  Click("btnOpenPort");
  // The refusal arrives through the event loop. The count of two is checked below without another
  // wait, so both lines have to be logged together.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Err().isEmpty(); }, 5000));
  // The form's line first; the system's reason follows it (status bar test).
  EXPECT_EQ(Err().first(), QStringLiteral("SOCKET连接错误"));
  EXPECT_EQ(Msg().first(), QStringLiteral("SOCKET连接错误"));
  EXPECT_EQ(Err().size(), 2);
  EXPECT_FALSE(TabsShown());
  ExpectClosedButtons();
}

TEST_F(ShellTest, EmptyHostIsRefusedBeforeAnySocketActivity) {
  Find<QComboBox>("cbPortType")->setCurrentText(QStringLiteral("TCP"));
  // Blanks alone count as an empty address, so the text has to be trimmed before the test for
  // emptiness.
  SetText("edHostAddr", QStringLiteral("   "));
  Click("btnOpenPort");
  EXPECT_EQ(Err(), QStringList{QStringLiteral(" IP地址不能为空")});
  // The client must still be idle: the refusal comes before a connect is started.
  EXPECT_FALSE(client_.Active());
}

// The failure line, then once the system's reason, naming the device a COMn
// name stands for.
TEST_F(ShellTest, SerialOpenFailureLogsInBothPanesAndKeepsTabsHidden) {
  QTemporaryDir dir;
  // A name inside a fresh temporary directory cannot exist, so the open fails with ENOENT on any
  // machine.
  const QString missing = dir.filePath(QStringLiteral("no-such-tty"));
  // The system's text in the process's language (the test's is the C
  // locale's), then the remedy in the console's.
  const QString reason = QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOENT)) +
                         QStringLiteral("：请检查端口名称，以及转换器是否已插好");
  // The first line repeats the port as the operator entered it, the second uses where. COMn stands
  // for /dev/ttyS(n-1), so COM250 is ttyS249, a number too high to exist on an ordinary machine.
  const struct {
    QString port;
    QString where;
  } cases[] = {{missing, missing},
               {QStringLiteral("COM250"), QStringLiteral("COM250 (/dev/ttyS249)")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port.toStdString());
    // Both panes are compared whole, so the lines of the previous case have to go first.
    Find<LogPane>("edMsg")->ClearLines();
    Find<LogPane>("edErrMsg")->ClearLines();
    Find<QComboBox>("cbPort")->setCurrentText(c.port);
    Click("btnOpenPort");
    const QStringList lines = {QStringLiteral(" 初始化串口") + c.port + QStringLiteral("失败!"),
                               c.where + reason};
    EXPECT_EQ(Msg(), lines);
    EXPECT_EQ(Err(), lines);
    EXPECT_FALSE(TabsShown());
    ExpectClosedButtons();
  }
}

// A line another program holds is refused naming the holder's PID, as
// rt8100ctl names it (the holder here is this test).
TEST_F(ShellTest, SerialPortHeldByAnotherProgramNamesTheHolder) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("rt8100-tty"));
  sim_ = std::make_unique<test::SimProcess>(SimArgs({}, path));
  ASSERT_TRUE(sim_->ready()) << sim_->error();
  // The holder lives in this process and keeps the line open until the test ends, so the PID
  // expected in the message is the test's own.
  SerialPort holder;
  ASSERT_TRUE(holder.Open(path.toStdString(), 9600)) << holder.error();

  Find<QComboBox>("cbPort")->setCurrentText(path);
  Click("btnOpenPort");
  // The expected name is read from the kernel, which cuts it to 15 characters; the name of the
  // test binary could be longer and would not match.
  std::ifstream comm("/proc/self/comm");
  std::string program;
  std::getline(comm, program);
  const QString held =
      QStringLiteral("被进程 %1（%2）占用").arg(::getpid()).arg(QString::fromStdString(program));
  EXPECT_EQ(Err(), (QStringList{QStringLiteral(" 初始化串口") + path + QStringLiteral("失败!"),
                                path + QStringLiteral(": ") + held}));
  EXPECT_FALSE(TabsShown());
}

TEST_F(ShellTest, SerialLinkOverTheSimulatorsPseudoTerminal) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("rt8100-tty"));
  sim_ = std::make_unique<test::SimProcess>(SimArgs({}, path));
  ASSERT_TRUE(sim_->ready()) << sim_->error();
  // Makes sure the pseudo-terminal really is at the requested path, so that a failure below is the
  // console's and not the simulator's.
  ASSERT_EQ(sim_->pty_path(), path.toStdString()) << sim_->ready_line();

  Find<QComboBox>("cbPort")->setCurrentText(path);
  // A rate other than the preset 9600, so the selected value is used for the open.
  Find<QComboBox>("cbBaudRate")->setCurrentText(QStringLiteral("19200"));
  Click("btnOpenPort");
  // The timeout is the window's default of 3000, because this test does not go through ConnectTcp,
  // which would set 500. A serial open needs no notification, so the result is checked right after
  // the click.
  EXPECT_EQ(Msg(), (QStringList{QStringLiteral(" 初始化串口：") + path + QStringLiteral(" 成功!"),
                                QStringLiteral(" 超时：3000毫秒")}));
  EXPECT_TRUE(TabsShown());
  ExpectOpenButtons();
  ExpectControls(false, false, false);

  const qsizetype mark = Msg().size();
  // Reading the clock is a full request and reply, which shows that the line carries data and was
  // not merely opened.
  Click("Button6");
  ASSERT_EQ(MsgFrom(mark).size(), 2);
  EXPECT_TRUE(MsgFrom(mark)[0].startsWith(QStringLiteral(" 读取  日期：")))
      << MsgFrom(mark)[0].toStdString();

  Click("btnClosePort");
  EXPECT_EQ(Msg().mid(Msg().size() - 2),
            (QStringList{QStringLiteral(" 关闭串口") + path + QStringLiteral("成功!"), QString()}));
  EXPECT_FALSE(TabsShown());
  ExpectClosedButtons();
  ExpectControls(true, true, false);
  EXPECT_TRUE(Err().isEmpty());
}

// A value outside Pane (an old level number) goes nowhere.
TEST_F(ShellTest, AddLogLevelsEmptyLinesAndBlanks) {
  window_->AddLog(Pane::kMessages, QStringLiteral("one"));
  window_->AddLog(Pane::kMessagesAndErrors, QStringLiteral("two"));
  window_->AddLog(static_cast<Pane>(3), QStringLiteral("three"));
  window_->AddLog(static_cast<Pane>(0), QStringLiteral("zero"));
  // Leaving out the text adds an empty line, the separator that closes most operations. A single
  // blank is kept as it is and not trimmed to an empty line.
  window_->AddLog(Pane::kMessages);
  window_->AddLog(Pane::kMessages, QStringLiteral(" "));
  window_->AddLog(Pane::kMessagesAndErrors);
  EXPECT_EQ(Msg(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QString(),
                                QStringLiteral(" "), QString()}));
  EXPECT_EQ(Err(), (QStringList{QStringLiteral("two"), QString()}));
}

TEST_F(ShellTest, MsgPaneIsEmptiedPast400LinesAndClearScreenKeepsErrors) {
  window_->AddLog(Pane::kMessagesAndErrors, QStringLiteral("error"));
  for (int i = 2; i <= 400; ++i) window_->AddLog(Pane::kMessages, QString::number(i));
  EXPECT_EQ(Msg().size(), 400);
  // The line that passes the limit is cleared along with the others: the pane is empty afterwards
  // and does not hold "401". A mark taken from Msg().size() no longer fits after this, so tests
  // that use one have to stay under 400 lines.
  window_->AddLog(Pane::kMessages, QStringLiteral("401"));
  EXPECT_TRUE(Msg().isEmpty());
  EXPECT_EQ(Err(), QStringList{QStringLiteral("error")});

  window_->AddLog(Pane::kMessages, QStringLiteral("again"));
  EXPECT_EQ(Msg(), QStringList{QStringLiteral("again")});
  // Clears edMsg alone; the error line from the start of the test has to survive this as it
  // survived the overflow.
  Click("Button44");
  EXPECT_TRUE(Msg().isEmpty());
  EXPECT_EQ(Err(), QStringList{QStringLiteral("error")});
}

TEST_F(ShellTest, AddressAndPortFollowTheSpinEditsAndAreClampedOnLeaving) {
  auto* id = Find<SpinEdit>("edNetID");
  // Keys go to the line edit inside the spin box, while the focus event that ends the input goes
  // to the spin box itself.
  auto* id_edit = id->findChild<QLineEdit*>();
  id_edit->selectAll();
  // The field has to accept a text above its maximum while it is typed and clamp it on leaving. If
  // it refused the third digit it would end at 30, not at 254.
  QTest::keyClicks(id_edit, QStringLiteral("300"));
  Leave(id);
  QCoreApplication::processEvents();
  EXPECT_EQ(id->value(), 254);
  EXPECT_EQ(id_edit->text(), QStringLiteral("254"));
  EXPECT_EQ(window_->CurrentAddress().id, 254);

  auto* group = Find<SpinEdit>("edNetGrp");
  EXPECT_TRUE(group->findChild<QLineEdit*>()->isReadOnly());
  group->setValue(15);
  EXPECT_EQ(window_->CurrentAddress().group, 15);
  EXPECT_EQ(window_->CurrentAddress().id, 254);
  // A step up at the maximum must not wrap round to 0, which would address another group.
  group->stepUp();  // stays in 0..15
  EXPECT_EQ(window_->CurrentAddress().group, 15);

  // A TCP port above 65535 would silently address another port.
  auto* tcp_port = Find<SpinEdit>("edTcpPort");
  auto* tcp_edit = tcp_port->findChild<QLineEdit*>();
  // Serial is the selected type at the start, so the TCP port is disabled and would take no keys
  // without this.
  tcp_port->setEnabled(true);
  tcp_edit->selectAll();
  // Cut to 16 bits, 100000000 would be port 57600, a valid but wrong number; clamping gives 65535.
  QTest::keyClicks(tcp_edit, QStringLiteral("100000000"));
  Leave(tcp_port);
  QCoreApplication::processEvents();
  EXPECT_EQ(tcp_port->value(), 65535);
}

TEST_F(ShellTest, KeyFiltersAndNormalisersOfTheFields) {
  // Each entry is one time segment, with its start at [0] and its end at [1]. The week page has
  // six of them, the workday page four.
  const auto& week = window_->WeekTimeEdits();
  const auto& work = window_->WorkTimeEdits();
  ASSERT_EQ(week.size(), 6u);
  ASSERT_EQ(work.size(), 4u);
  // The first segment starts as 00:00 to 23:59, the whole day. A segment with 00:00 at both ends
  // is one that TimeRangeCode reports as unused.
  EXPECT_EQ(week[0][1]->text(), QStringLiteral("23:59"));
  EXPECT_EQ(work[0][1]->text(), QStringLiteral("23:59"));
  EXPECT_EQ(week[0][0]->text(), QStringLiteral("00:00"));
  EXPECT_EQ(week[5][1]->text(), QStringLiteral("00:00"));
  EXPECT_EQ(week[0][0]->parent(), Find<QGroupBox>("WeekLimit"));
  EXPECT_EQ(work[3][1]->parent(), Find<QGroupBox>("WorkLimit"));

  // {field, keys typed, text after leaving}
  const struct {
    QLineEdit* field;
    const char* keys;
    const char* after;
  } cases[] = {
      {Edit("edUserID"), "12", "00000012"},
      {Edit("edUserID"), "1x-2", "00000012"},
      {Edit("edSetCardSn"), "a1bg", "0000000A1B"},
      {Edit("edSysPwd"), "7", "0007"},
      {Edit("edKeyPwd"), "5a", "000005"},
      {Edit("edUserPwd"), "123456", "1234"},  // at most 4
      {Edit("edCID2"), "4a", "4A"},
      {Edit("edCID2"), "zz4g", "4"},
      {Edit("edSendData"), "f2 e0-00", "F2E000"},
      {week[2][0], "8.5", "08:05"},
      {week[2][1], "24:00", "00:00"},
      {work[1][0], "7a", "07:00"},
  };
  // Filter, length limit and normaliser act together: for "a1bg" the filter raises the letters and
  // swallows the g, and leaving pads "A1B" to the ten characters of a card number. Fields such as
  // edCID2 and edSendData are filtered but not padded, so "4" stays "4".
  for (const auto& c : cases) {
    // The length limit counts the text already in the field. Without the clear, the four preset
    // digits of edUserPwd would keep new keys out.
    c.field->clear();
    TypeAndLeave(c.field, QString::fromLatin1(c.keys));
    EXPECT_EQ(c.field->text(), QString::fromLatin1(c.after))
        << c.field->objectName().toStdString() << " typed " << c.keys;
  }
}

}  // namespace
}  // namespace rt8100::console::testing
