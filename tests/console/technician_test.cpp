// What a service technician meets beyond the log texts: controller texts in
// Chinese, fields that keep out what their filter refuses whatever brings it,
// and the status bar that explains a failure line.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "console/capture_control.h"
#include "console/console_text.h"
#include "console_fixture.h"
#include "support/peer.h"

namespace rt8100::console::testing {
namespace {

class TechnicianTest : public SimConsoleTest {
 protected:
  QString Status() const { return Find<QLabel>("StatusBar1")->text(); }
};

TEST_F(TechnicianTest, ChineseVersionTextIsDecodedOnce) {
  StartAndConnect({QStringLiteral("--version-text"), QStringLiteral("门禁控制器V1.6")});
  const qsizetype mark = Msg().size();
  Click("Button88");
  EXPECT_EQ(MsgFrom(mark), QStringList{QStringLiteral("读取设备型号版本:门禁控制器V1.6")});
}

TEST_F(TechnicianTest, ChineseUserNameIsDecodedOnce) {
  // A controller whose named read answers with 张三 (GB2312 D5C5 C8FD).
  test::TcpPeer peer;
  peer.Start([](const std::string&) {
    return std::vector<test::PeerAction>{
        {test::ReplyFrame(0, "1234560000010000D5C5C8FD00000000"), 0}};
  });
  ASSERT_TRUE(ConnectTcp(peer.port()));
  Find<QCheckBox>("edWithName")->setChecked(true);
  const qsizetype mark = Msg().size();
  Click("Button29");
  const QStringList lines = MsgFrom(mark);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  姓名:张三"))) << lines[1].toStdString();
  peer.Stop();
}

TEST_F(TechnicianTest, FilteredFieldsKeepOutCommittedAndPastedText) {
  QLineEdit* week_start = window_->WeekTimeEdits()[0][0];
  // {field, text brought in, text the field holds}
  const struct {
    QLineEdit* field;
    const char* brought;
    const char* held;
  } cases[] = {
      {Edit("edSetCardSn"), "中G", ""},
      {Edit("edSetCardSn"), "12ab中", "12AB"},
      {Edit("edUserID"), "中G78", "78"},
      {Edit("edSysPwd"), "9a4", "94"},
      {week_start, "中8:3o0", "8:30"},
      {Edit("edSendData"), "f2 e0中00", "F2E000"},
      {Edit("edCID2"), "zz", ""},
      // Filtered before the field's length cuts it.
      {Edit("edSetCardSn"), "00 a1 b2 c3 d4", "00A1B2C3D4"},
      {Edit("edUserID"), "1中2中3中4中5中6中7中8", "12345678"},
  };
  for (const auto& c : cases) {
    const QString brought = QString::fromUtf8(c.brought);
    const QString held = QString::fromUtf8(c.held);
    const std::string name = c.field->objectName().toStdString();

    // An input method's committed text.
    c.field->clear();
    c.field->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(brought);
    QCoreApplication::sendEvent(c.field, &commit);
    EXPECT_EQ(c.field->text(), held) << name << " committed " << c.brought;

    // A paste by the shortcut.
    c.field->clear();
    QApplication::clipboard()->setText(brought);
    QTest::keyClick(c.field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(c.field->text(), held) << name << " pasted " << c.brought;
  }
}

TEST_F(TechnicianTest, EditingShortcutsPassTheKeyFilters) {
  // Click, select all, type: the typed digits replace a full field.
  QLineEdit* card = Edit("edSetCardSn");
  card->setText(QStringLiteral("0000000001"));
  QTest::keyClick(card, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(card, QStringLiteral("7f"));
  EXPECT_EQ(card->text(), QStringLiteral("7F"));
  // Undo brings the full field back; Home and typing then inserts in front
  // of the text of a field that has room.
  QTest::keyClick(card, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(card->text(), QStringLiteral("0000000001"));
  QLineEdit* user_id = Edit("edUserID");
  user_id->setText(QStringLiteral("12"));
  QTest::keyClick(user_id, Qt::Key_Home);
  QTest::keyClick(user_id, Qt::Key_9);
  EXPECT_EQ(user_id->text(), QStringLiteral("912"));
}

TEST_F(TechnicianTest, StatusBarExplainsARefusal) {
  StartAndConnect();
  // Not logged on: the controller refuses the clock setting with 7. The log
  // line stays as it is, the status bar gives the reason, and LastResult
  // keeps what it held (the clock setting does not store it).
  const CommandResult before = window_->LastResult();
  const qsizetype mark = Msg().size();
  Click("Button5");
  EXPECT_EQ(MsgFrom(mark), (QStringList{QStringLiteral(" 设置时间失败"), QString()}));
  EXPECT_EQ(Status(), QStringLiteral("设置时间：错误号:7,命令无权限"));
  EXPECT_EQ(window_->LastResult(), before);

  Click("Button6");
  EXPECT_EQ(Status(), QStringLiteral("读取时间：成功"));
  EXPECT_EQ(window_->LastResult(), 0);
}

// The parameter setters that keep LastResult as it is still put their own
// result on the status bar, not the previous operation's: refused with 7
// while not logged on.
TEST_F(TechnicianTest, SettersThatKeepLastResultStillShowTheirOwn) {
  StartAndConnect();
  Click("Button6");
  ASSERT_EQ(Status(), QStringLiteral("读取时间：成功"));
  for (const char* button : {"Button50", "Button31", "Button74", "BitBtn2"}) {
    Click(button);
    const QString caption = Find<QAbstractButton>(button)->text();
    EXPECT_EQ(Status(), caption + QStringLiteral("：错误号:7,命令无权限")) << button;
    EXPECT_EQ(window_->LastResult(), 0) << button;
  }
}

TEST_F(TechnicianTest, NameLookupFailureNamesTheHostAndTheReason) {
  // An empty label is refused by the resolver itself: nothing leaves the
  // machine.
  Find<QComboBox>("cbPortType")->setCurrentText(QStringLiteral("TCP"));
  SetText("edHostAddr", QStringLiteral("bad..host"));
  Click("btnOpenPort");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Err().isEmpty(); }, 5000));
  const QString prefix = QStringLiteral("SOCKET地址解析错误：“bad..host”，");
  ASSERT_EQ(Err().size(), 1);
  EXPECT_TRUE(Err()[0].startsWith(prefix)) << Err()[0].toStdString();
  EXPECT_GT(Err()[0].size(), prefix.size());  // the resolver's reason follows
  EXPECT_FALSE(TabsShown());
}

TEST_F(TechnicianTest, LastConnectionIsRememberedWhenTheSettingsAskForIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("console.ini"));
  {
    QSettings writer(path, QSettings::IniFormat);
    writer.setValue(QStringLiteral("console/remember_connection"), QStringLiteral("true"));
    writer.setValue(QStringLiteral("passwords/system"), QStringLiteral("12a"));
  }
  auto load = [&path] { return LoadConsoleSettings(QSettings(path, QSettings::IniFormat)); };
  // One window at a time owns the client's notifications.
  window_.reset();
  window_ = std::make_unique<TfrmTestMain>(link_, client_, issuer_, load());
  window_->show();
  // The refused password default is reported once, without its value.
  ASSERT_EQ(Err().size(), 1);
  EXPECT_TRUE(Err()[0].contains(QStringLiteral("passwords/system"))) << Err()[0].toStdString();
  EXPECT_TRUE(Err()[0].endsWith(QStringLiteral("改用 9462")));
  EXPECT_FALSE(Err()[0].contains(QStringLiteral("12a")));

  sim_ = std::make_unique<test::SimProcess>(
      SimArgs({QStringLiteral("--address"), QStringLiteral("3:17")}));
  ASSERT_TRUE(sim_->ready());
  Find<SpinEdit>("edNetGrp")->setValue(3);
  Find<SpinEdit>("edNetID")->setValue(17);
  Find<QComboBox>("edParity")->setCurrentIndex(2);
  ASSERT_TRUE(ConnectTcp(sim_->port(), 1500));
  Click("btnClosePort");
  window_.reset();

  // The next start offers what opened.
  const ConsoleSettings settings = load();
  ASSERT_TRUE(settings.last_connection.has_value());
  window_ = std::make_unique<TfrmTestMain>(link_, client_, issuer_, settings);
  window_->show();
  EXPECT_EQ(Find<QComboBox>("cbPortType")->currentText(), QStringLiteral("TCP"));
  EXPECT_EQ(Find<SpinEdit>("edTcpPort")->value(), sim_->port());
  EXPECT_EQ(Find<SpinEdit>("edTimeOut")->value(), 1500);
  EXPECT_EQ(Find<QComboBox>("edParity")->currentIndex(), 2);
  EXPECT_EQ(window_->CurrentAddress().group, 3);
  EXPECT_EQ(window_->CurrentAddress().id, 17);
  ASSERT_TRUE(ConnectTcp(sim_->port(), 1500));

  // Without the setting nothing is written.
  QTemporaryDir other;
  const QString quiet = other.filePath(QStringLiteral("console.ini"));
  window_.reset();
  window_ = std::make_unique<TfrmTestMain>(
      link_, client_, issuer_, LoadConsoleSettings(QSettings(quiet, QSettings::IniFormat)));
  window_->show();
  ASSERT_TRUE(ConnectTcp(sim_->port()));
  window_.reset();
  EXPECT_FALSE(QFile::exists(quiet));
}

// The focus chain visits the named controls of a tab in this order.
void ExpectTabOrder(QWidget* window, const std::vector<const char*>& names) {
  std::vector<QWidget*> chain;
  QWidget* w = window;
  do {
    chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != window && chain.size() < 2000);
  std::ptrdiff_t last = -1;
  for (const char* name : names) {
    auto* control = window->findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(control, nullptr) << name;
    const auto at = std::find(chain.begin(), chain.end(), control) - chain.begin();
    EXPECT_GT(at, last) << name << " comes too early in the Tab order";
    last = at;
  }
}

TEST_F(TechnicianTest, TabOrderFollowsTheLayout) {
  ExpectTabOrder(
      window_.get(),
      {"edNetGrp", "edNetID", "btnLinkOn", "btnLinkOff", "Button44",
       // 通讯端口: issuer group, controller group, reader format
       "cbCRPort", "cbCRBaudRate", "Button1", "Button2", "edCardSn", "btnReadCard1", "cbPortType",
       "cbPort", "cbBaudRate", "edParity", "edHostAddr", "edTcpPort", "edTimeOut", "btnOpenPort",
       "btnClosePort", "edCardType", "edCodeType",
       // 通用指令: left, middle and right columns
       "edSysPwd", "edKeyPwd", "Button30", "Button6", "Button5", "Button88", "Button12", "Button13",
       "edSetCardSn", "edUserID", "edLimitDate", "edLimitType", "edUserPwd", "Button3", "Button9",
       "Button19", "Button10", "cbReadDevType", "btnReadCardNo", "Button17", "edUserPos",
       "Button29", "edBeginUserID", "edEndUserID", "Button86", "Button87",
       // 直接指令
       "edCID2", "edCmdGroup", "edCmdType", "edSendData", "Button42"});
  // The frames shown on the direct-command tab are not Tab stops.
  EXPECT_EQ(Edit("edSendString")->focusPolicy(), Qt::ClickFocus);
}

TEST_F(TechnicianTest, NoCaptionIsCutAtTheMinimumSize) {
  window_->ShowOperationTabs();
  window_->resize(1, 1);  // the layout holds the window at its minimum
  auto* tabs = Find<QTabWidget>("PageControl1");
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    QCoreApplication::processEvents();
    for (QWidget* w : tabs->widget(i)->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
      EXPECT_GE(w->width(), w->minimumSizeHint().width())
          << tabs->tabText(i).toStdString() << ": " << w->objectName().toStdString() << " \""
          << (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                       : qobject_cast<QAbstractButton*>(w)->text())
                 .toStdString()
          << "\"";
    }
  }
}

// The user reads by card and by user ID, and their "带姓名" box, are there
// only when the settings ask for them.
TEST_F(TechnicianTest, KeyReadsFollowTheSetting) {
  for (const char* name : {"Button70", "Button71", "edWithName"}) {
    EXPECT_TRUE(Find<QWidget>(name)->isHidden()) << name;
  }
  ConsoleSettings settings;
  settings.key_reads = true;
  Link link;
  TcpClient client;
  CardIssuerPort issuer;
  TfrmTestMain window(link, client, issuer, settings);
  for (const char* name : {"Button70", "Button71", "edWithName"}) {
    auto* widget = window.findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_FALSE(widget->isHidden()) << name;
  }
}

// The capture button pressed while a command waits changes the link's
// listener only once the exchange, which calls it, has returned.
TEST_F(TechnicianTest, CaptureStartsAfterTheExchangeUnderWay) {
  StartAndConnect({QStringLiteral("--reply-delay"), QStringLiteral("1000")}, 5000);
  QTemporaryDir dir;
  auto* capture = window_->findChild<CaptureControl*>(QStringLiteral("captureControl"));
  ASSERT_NE(capture, nullptr);
  capture->choose_file = [&dir] { return dir.filePath(QStringLiteral("frames.cap")); };
  bool capturing_during = true;
  QTimer::singleShot(500, window_.get(), [&] {
    QTest::mouseClick(capture->button(), Qt::LeftButton);
    capturing_during = capture->capturing();
  });
  Click("Button6");
  EXPECT_FALSE(capturing_during);
  EXPECT_TRUE(QTest::qWaitFor([capture] { return capture->capturing(); }, 2000));
  capture->Stop();
  // The exchange under way when the button was pressed is not in the file,
  // not even its reply without its request.
  QFile file(dir.filePath(QStringLiteral("frames.cap")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines =
      QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QLatin1Char('#')));
}

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// While a reply is slow the window keeps painting, shows a busy cursor and a
// status line naming the operation and the time left, and drops a second
// click on the button instead of running it after the first.
TEST_F(TechnicianTest, AWaitingCommandShowsItselfAndDropsASecondClick) {
  StartAndConnect({QStringLiteral("--reply-delay"), QStringLiteral("1500")}, 5000);
  auto* read = Find<QAbstractButton>("Button6");
  auto* status = Find<QLabel>("StatusBar1");
  PaintCounter status_paints(status);
  QString status_during;
  bool busy_during = false;
  int paints_before_check = 0;
  QTimer::singleShot(800, window_.get(), [&] {
    status_during = status->text();
    busy_during = QApplication::overrideCursor() != nullptr &&
                  QApplication::overrideCursor()->shape() == Qt::BusyCursor;
    paints_before_check = status_paints.paints;
    QTest::mouseClick(read, Qt::LeftButton);
    QTest::mouseDClick(read, Qt::LeftButton);
  });
  const qsizetype mark = Msg().size();
  read->click();
  // A click taken in during the wait and run afterwards would have had its
  // reply by now.
  QTest::qWait(2500);

  const QString prefix = QStringLiteral("读取时间：等待控制器应答，剩余 ");
  EXPECT_TRUE(status_during.startsWith(prefix) && status_during.endsWith(QStringLiteral(" 秒")))
      << status_during.toStdString();
  const double left = status_during.mid(prefix.size()).section(QLatin1Char(' '), 0, 0).toDouble();
  EXPECT_GT(left, 0.0);
  EXPECT_LT(left, 5.0);
  EXPECT_TRUE(busy_during);
  EXPECT_GT(paints_before_check, 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("读取时间：") + ResultStatusText(0));
  const QStringList lines = MsgFrom(mark);
  ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral(" 读取  日期："))) << lines[0].toStdString();
}

// A loop's stop control keeps its input while a pass waits for its reply:
// monitoring a controller that answers slowly stops at the pass under way.
TEST_F(TechnicianTest, MonitoringStopsWhileAPassWaits) {
  StartAndConnect({QStringLiteral("--reply-delay"), QStringLiteral("1000")}, 5000);
  Find<QTabWidget>("PageControl1")->setCurrentIndex(6);
  auto* stop = Find<QAbstractButton>("Button18");
  bool waiting_when_stopped = false;
  QTimer::singleShot(600, window_.get(), [&] {
    waiting_when_stopped = QApplication::overrideCursor() != nullptr;
    QTest::mouseClick(stop, Qt::LeftButton);
  });
  // Ends the loop past the guard should the click have been dropped.
  bool stopped_by_fallback = false;
  QTimer::singleShot(20000, window_.get(), [&] {
    stopped_by_fallback = true;
    stop->click();
  });
  Click("Button14");  // returns when the monitoring loop has ended
  EXPECT_TRUE(waiting_when_stopped);
  EXPECT_FALSE(stopped_by_fallback);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// During monitoring nearly all the time is spent waiting for a status reply;
// a button clicked meanwhile is not lost but runs its command between two
// status reads, as it would had the click come between them.
TEST_F(TechnicianTest, AClickDuringMonitoringRunsBetweenTwoReads) {
  StartAndConnect({QStringLiteral("--reply-delay"), QStringLiteral("1000")}, 5000);
  Find<QTabWidget>("PageControl1")->setCurrentIndex(6);
  auto* stop = Find<QAbstractButton>("Button18");
  auto* holidays = Find<QAbstractButton>("Button15");
  const qsizetype mark = Msg().size();
  bool waiting_when_clicked = false;
  QTimer::singleShot(600, window_.get(), [&] {
    waiting_when_clicked = QApplication::overrideCursor() != nullptr;
    QTest::mouseClick(holidays, Qt::LeftButton);
  });
  // Stops once the holiday read has written its lines (or past a guard).
  auto* poll = new QTimer(window_.get());
  int ticks = 0;
  QObject::connect(poll, &QTimer::timeout, window_.get(), [&] {
    const bool read = MsgFrom(mark).join(QLatin1Char('\n')).contains(QStringLiteral("节假日数量"));
    if (read || ++ticks > 300) {
      poll->stop();
      stop->click();
    }
  });
  poll->start(50);
  Click("Button14");
  EXPECT_TRUE(waiting_when_clicked);
  EXPECT_LE(ticks, 300) << MsgFrom(mark).join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(MsgFrom(mark).join(QLatin1Char('\n')).contains(QStringLiteral("节假日数量")));
}

}  // namespace
}  // namespace rt8100::console::testing
