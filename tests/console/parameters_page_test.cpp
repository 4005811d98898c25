// The control parameter tabs, the reader format buttons of the port tab and
// "读取门禁参数" against the simulator: each button's lines with the form's
// defaults (and a few changed fields), what the controller holds afterwards,
// and the failure lines of a controller that refuses or does not answer.
#include <QElapsedTimer>
#include <QLabel>

#include <QToolButton>
#include <cstdio>

#include "commands/door_params.h"
#include "commands/users.h"
#include "console/batch_window.h"
#include "console/radio_group.h"
#include "console/spin_edit.h"
#include "console_fixture.h"
#include "jobs/readout/parameter_report.h"
#include "jobs/readout/read_all.h"

namespace rt8100::console::testing {
namespace {

const QString kMethod3 = QStringLiteral("除去校验位,取低位3字节,高位补0");

class ParametersTest : public SimConsoleTest {
 protected:
  QStringList Run(const char* button) {
    const qsizetype mark = Msg().size();
    Click(button);
    return MsgFrom(mark);
  }
  void SetSpin(const char* name, int value) { Find<SpinEdit>(name)->setValue(value); }
  void SetRadio(const char* name, int index) { Find<RadioGroup>(name)->SetItemIndex(index); }
  AccessParameters Held() {
    AccessParameters p;
    EXPECT_EQ(ReadAccessParameters(link_, window_->CurrentAddress(), p), 0);
    return p;
  }
  // Shows a worker window from its button as the operator does: "开始" once
  // shown, and "关闭" when the job has ended by itself. Returns when the
  // modal window is closed.
  void RunFromButton(BatchWindow* window, const char* button) {
    bool started = false;
    EveryPass([window, started]() mutable {
      if (!window->isVisible()) return false;
      auto* start = window->findChild<QToolButton*>(QStringLiteral("btnStart"));
      if (!started) {
        started = true;
        start->click();
        return false;
      }
      if (window->WorkerBusy() || !start->isEnabled()) return false;
      window->findChild<QToolButton*>(QStringLiteral("btnExit"))->click();
      return true;
    });
    Click(button);
  }
  int Word2() {
    int w2 = -1, w3 = -1;
    EXPECT_EQ(ReadControlWords(link_, window_->CurrentAddress(), w2, w3), 0);
    return w2;
  }
};

TEST_F(ParametersTest, EachButtonSendsWhatTheFormShowsAndLogsItsLines) {
  StartAndConnect();
  Click("btnLinkOn");
  const QStringList errors = Err();
  const QString e;  // an empty line
  const QString sp = QStringLiteral(" ");
  struct Case {
    const char* button;
    std::function<void()> setup;
    QStringList lines;
    std::function<void()> check;
    int last_result = 0;  // -99: the handler keeps LastResult
  };
  const std::vector<Case> cases = {
      {"Button45",
       nullptr,
       {QStringLiteral(" 设置继电器执行时间：1.0 秒"), e},
       [&] { EXPECT_EQ(Held().RelayDelay, 10); }},
      // Beyond the label's range: sent and logged as it stands.
      {"Button46",
       [&] { SetSpin("edOpenDelay", 255); },
       {QStringLiteral(" 设置开门等待进入延时：25.5 秒"), e},
       [&] { EXPECT_EQ(Held().OpenDelay, 255); }},
      {"Button47",
       [&] { SetSpin("edAlarmConfirm", 5); },
       {QStringLiteral(" 设置红外报警延时确认：0.5 秒"), e},
       [&] { EXPECT_EQ(Held().AlarmConfirm, 5); }},
      {"Button48", nullptr, {QStringLiteral(" 设置安防报警驱动延时：2.0 秒"), e}, nullptr},
      {"Button74",
       nullptr,
       {QStringLiteral("    设定开启红外监控后的等待延时：5.0 秒"), e},
       nullptr,
       -99},
      {"Button50",
       [&] { SetRadio("edSwitchWatch", 0); },
       {QStringLiteral("  设置门开关监控状态：打开"), e, e},
       [&] { EXPECT_EQ(Held().ControlWord1, 0x80); },
       -99},
      {"Button51",
       nullptr,
       {QStringLiteral("  设置红外监控状态：关闭"), e, e},
       [&] { EXPECT_EQ(Held().ControlWord1, 0x80); },
       -99},
      {"Button52",
       [&] { SetRadio("edAutoLock", 1); },
       {QStringLiteral("  设置门电磁锁特性：手动锁上"), e, e},
       [&] { EXPECT_EQ(Held().ControlWord1, 0xA0); },
       -99},
      {"Button53",
       [&] { SetRadio("edSwitchOpen", 0); },
       {QStringLiteral("  设置门开关感应器在开门状态的有效输出电平：开路"), e, e},
       [&] { EXPECT_EQ(Held().ControlWord1, 0xA8); },
       -99},
      {"Button54",
       [&] { SetRadio("edRayAlarm", 0); },
       {QStringLiteral("  设置红外感应器在报警状态的有效输出电平：开路"), e, e},
       [&] { EXPECT_EQ(Held().ControlWord1, 0xAC); },
       -99},
      {"Button55",
       [&] { SetRadio("edNeedPwd", 0); },
       {QStringLiteral("  设置刷卡后是否需要用户密码：需要"), e, e},
       [&] { EXPECT_EQ(Held().ControlWord1, 0xAE); },
       -99},
      // Back to the form's defaults: word 0 and the delays 10, 100, 20, 20.
      {"Button31",
       [&] {
         SetRadio("edSwitchWatch", 1);
         SetRadio("edAutoLock", 0);
         SetRadio("edSwitchOpen", 1);
         SetRadio("edRayAlarm", 1);
         SetRadio("edNeedPwd", 1);
         SetSpin("edOpenDelay", 100);
         SetSpin("edAlarmConfirm", 20);
       },
       {QStringLiteral("  设置第一控制字：0"), QStringLiteral("    门开关监控：关闭"),
        QStringLiteral("    开门状态门开关感应器为：闭路"), QStringLiteral("    红外线监控：关闭"),
        QStringLiteral("    报警状态红外感应器为：闭路"),
        QStringLiteral("    门锁关闭方式：自动锁上"), QStringLiteral("    刷卡后用户密码：不需要"),
        QStringLiteral("    手动按键开门：允许"), QStringLiteral("    <ENT>键开门：禁止"), sp,
        QStringLiteral("    继电器执行时间：1.0 秒"),
        QStringLiteral("    开门等待进入延时：10.0 秒"),
        QStringLiteral("    红外报警确认延时：2.0 秒"),
        QStringLiteral("    安防报警驱动延时：2.0 秒"), e},
       [&] {
         const AccessParameters p = Held();
         EXPECT_EQ(p.ControlWord1, 0);
         EXPECT_EQ(p.RelayDelay, 10);
         EXPECT_EQ(p.OpenDelay, 100);
         EXPECT_EQ(p.AlarmConfirm, 20);
       },
       -99},
      // The two key switches, whose senses are opposite.
      {"Button31",
       [&] {
         SetRadio("edKeyOpen", 1);
         SetRadio("edEnterOpen", 0);
       },
       {QStringLiteral("  设置第一控制字：17"), QStringLiteral("    门开关监控：关闭"),
        QStringLiteral("    开门状态门开关感应器为：闭路"), QStringLiteral("    红外线监控：关闭"),
        QStringLiteral("    报警状态红外感应器为：闭路"),
        QStringLiteral("    门锁关闭方式：自动锁上"), QStringLiteral("    刷卡后用户密码：不需要"),
        QStringLiteral("    手动按键开门：禁止"), QStringLiteral("    <ENT>键开门：允许"), sp,
        QStringLiteral("    继电器执行时间：1.0 秒"),
        QStringLiteral("    开门等待进入延时：10.0 秒"),
        QStringLiteral("    红外报警确认延时：2.0 秒"),
        QStringLiteral("    安防报警驱动延时：2.0 秒"), e},
       [&] { EXPECT_EQ(Held().ControlWord1, 0x11); },
       -99},
      {"BitBtn2",
       nullptr,
       {QStringLiteral("  设置第二控制字：3"), QStringLiteral("    ALARM输出在报警时：闭路"),
        QStringLiteral("    “紧急事件”输入MDIN与GND闭合时：闭门，任何卡不响应"),
        QStringLiteral("    个人ID号＋密码开门：允许"), sp},
       [&] { EXPECT_EQ(Word2(), 3); },
       -99},
      {"BitBtn2",
       [&] {
         SetRadio("edAlarmOut", 1);
         SetRadio("edEmergency", 1);
         SetRadio("edUserIDOpen", 1);
       },
       {QStringLiteral("  设置第二控制字：8"), QStringLiteral("    ALARM输出在报警时：开路"),
        QStringLiteral("    “紧急事件”输入MDIN与GND闭合时：门常开"),
        QStringLiteral("    个人ID号＋密码开门：禁止"), sp},
       [&] { EXPECT_EQ(Word2(), 8); },
       -99},
      {"Button8",
       [&] { SetSpin("edOpenDelayEx", 7); },
       {QStringLiteral(" 设置开门等待进入延时（分钟部分）：7 分钟"), e},
       nullptr},
      // The value read is logged, not copied into the field.
      {"Button11",
       [&] { SetSpin("edOpenDelayEx", 0); },
       {QStringLiteral(" 读取开门等待进入延时（分钟部分）：7 分钟"), e},
       [&] { EXPECT_EQ(Find<SpinEdit>("edOpenDelayEx")->value(), 0); }},
      // edCodeType at its start-up item 3: 0x32.
      {"Button41",
       nullptr,
       {QStringLiteral(" 设置感应卡的种类:44BIT；卡片编号的获取方法:") + kMethod3, e},
       [&] { EXPECT_EQ(Held().ReaderFormat, 0x32); },
       -99},
      {"Button7",
       nullptr,
       {QStringLiteral("  读取感应卡的种类:44BIT；卡片编号的获取方法:") + kMethod3 +
            QStringLiteral("          ,TYPE=3X"),
        sp},
       nullptr,
       -99},
      {"Button39",
       [&] { Find<QComboBox>("edCodeType")->setCurrentIndex(5); },
       {QStringLiteral(" 卡片编号的获取方法:除去校验位,取低位5字节"), e},
       [&] { EXPECT_EQ(Held().ReaderFormat, 0x52); }},
      {"Button40",
       nullptr,
       {QStringLiteral("  设置感应卡的种类:44BIT"), e},
       [&] { EXPECT_EQ(Held().ReaderFormat & 0x0F, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    if (c.setup) c.setup();
    window_->SetLastResult(-7);
    EXPECT_EQ(Run(c.button), c.lines);
    EXPECT_EQ(window_->LastResult(), c.last_result == -99 ? -7 : c.last_result);
    if (c.check) c.check();
  }

  // "读取门禁参数" writes the report's lines, as the read-all job does.
  std::vector<std::string> report;
  jobs::AccessParameterReport(link_, window_->CurrentAddress(),
                              [&report](const std::string& l) { report.push_back(l); });
  QStringList expected;
  for (const std::string& l : report) expected << QString::fromStdString(l);
  ASSERT_GT(expected.size(), 20);
  EXPECT_EQ(Run("Button24"), expected);
  EXPECT_EQ(Err(), errors);  // nothing of these tabs reaches the error pane
}

// Without log-on the controller refuses every write with 7; a controller
// that does not answer fails the reads.
TEST_F(ParametersTest, FailureLines) {
  StartAndConnect();
  const QStringList errors = Err();
  const QString e;
  const QString sp = QStringLiteral(" ");
  const QString refused = QString::fromStdString(ResultCodeText(7));
  struct Case {
    const char* button;
    QStringList lines;
  };
  const std::vector<Case> refusals = {
      {"Button45", {QStringLiteral(" 设置继电器执行时间：失败"), e}},
      {"Button74", {QStringLiteral("    设定开启红外监控后的等待延时：失败"), e}},
      {"Button52", {QStringLiteral("  设置门电磁锁特性：失败"), e}},
      {"Button31", {QStringLiteral("  参数设置状态：失败"), e}},
      {"BitBtn2", {QStringLiteral("设置第二控制字失败"), sp}},
      {"Button8", {QStringLiteral(" 设置开门等待进入延时（分钟部分）：失败") + refused, e}},
      {"Button40", {QStringLiteral("  设置感应卡的种类:44BIT 失败"), e}},
      {"Button39", {QStringLiteral(" 卡片编号的获取方法: 失败"), e}},
      {"Button41", {QStringLiteral(" 设置感应卡的种类及卡片编号的获取方法:44BIT 失败"), e}},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.button);
    EXPECT_EQ(Run(c.button), c.lines);
  }
  // A controller that is not there: the reads time out.
  Find<SpinEdit>("edNetID")->setValue(9);
  const std::vector<Case> silent = {
      {"Button7", {QStringLiteral("  读取门禁参数失败"), sp}},
      {"Button24", {QStringLiteral("  读取门禁参数失败"), sp}},
      {"Button11",
       {QStringLiteral(" 读取开门等待进入延时（分钟部分）：失败") +
            QString::fromStdString(ResultCodeText(-1)),
        e}},
  };
  for (const Case& c : silent) {
    SCOPED_TRACE(c.button);
    EXPECT_EQ(Run(c.button), c.lines);
  }
  EXPECT_EQ(window_->LastResult(), -1);
  EXPECT_EQ(Err(), errors);
}

TEST_F(ParametersTest, ControlsStartWithTheFormsDefaults) {
  struct Spin {
    const char* name;
    int value;
  };
  for (const Spin& s :
       {Spin{"edRelayDelay", 10}, Spin{"edOpenDelay", 100}, Spin{"edAlarmConfirm", 20},
        Spin{"edAlarmDelay", 20}, Spin{"edLeaveDelay", 50}, Spin{"edOpenDelayEx", 0}}) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(Find<SpinEdit>(s.name)->value(), s.value);
    EXPECT_EQ(Find<SpinEdit>(s.name)->maximum(), 255);
  }
  struct Radio {
    const char* name;
    const char* selected;
  };
  for (const Radio& r :
       {Radio{"edSwitchWatch", "关闭"}, Radio{"edRayWatch", "关闭"}, Radio{"edAutoLock", "自动"},
        Radio{"edSwitchOpen", "闭路"}, Radio{"edRayAlarm", "闭路"}, Radio{"edNeedPwd", "不需要"},
        Radio{"edEnterOpen", "不允许"}, Radio{"edKeyOpen", "允许"},
        Radio{"edEmergency", "关门，刷卡无反应"}, Radio{"edUserIDOpen", "允许"},
        Radio{"edAlarmOut", "闭路"}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Find<RadioGroup>(r.name)->SelectedText(), QString::fromUtf8(r.selected));
  }
  EXPECT_EQ(Find<QLabel>("Label27")->text(),
            QStringLiteral("门锁继电器执行时间         0.1秒(0.1-25.5秒)"));
  EXPECT_EQ(Find<QLabel>("Label70")->text(),
            QStringLiteral("开启红外监控后的等待延时         0.1秒(2-25.4秒)"));
  EXPECT_TRUE(Find<QWidget>("Button41")->isEnabled());
  EXPECT_TRUE(Find<QWidget>("Button7")->isEnabled());
  EXPECT_NE(Find<QWidget>("GroupBox15"), nullptr);
  EXPECT_TRUE(Find<QWidget>("TabSheet5")->isAncestorOf(Find<QWidget>("GroupBox15")));
}

// A job host that keeps every line, to compare a window's pane with.
class Collect final : public jobs::JobHost {
 public:
  void AddLine(const std::string& text) override { lines << QString::fromStdString(text); }
  bool Running() const override { return true; }
  ControllerAddress Address() const override { return {0, 1}; }
  QStringList lines;
};

// A report longer than 400 lines: the pane empties each time it passes 400
// and the job writes on into the empty pane, so it ends holding the report's
// last lines; "清除屏幕" of the main window empties it as well.
TEST_F(ParametersTest, ReadAllWindowFromItsButton) {
  StartAndConnect({QStringLiteral("--user-capacity"), QStringLiteral("1000")});
  Click("btnLinkOn");
  for (int i = 1; i <= 260; ++i) {
    char card[11], id[9];
    std::snprintf(card, sizeof card, "%010X", 0x10000 + i);
    std::snprintf(id, sizeof id, "%08d", i);
    ASSERT_EQ(AddUser(link_, {0, 1}, card, id, "1234", Date{2030, 1, 2}, 0x00), 0) << i;
  }
  BatchWindow* window = window_->Batch(BatchKind::kReadAll);
  ASSERT_NE(window, nullptr);
  RunFromButton(window, "Button38");
  EXPECT_FALSE(window->isVisible());

  Collect full;
  jobs::ReadAllInformation(link_, full);
  ASSERT_GT(full.lines.size(), 401);
  const QStringList pane = window->Log()->Lines();
  EXPECT_EQ(pane, full.lines.mid(full.lines.size() - full.lines.size() % 401));
  EXPECT_EQ(pane.last(), QString());
  EXPECT_TRUE(pane[pane.size() - 2].startsWith(QStringLiteral("    读取第260位用户信息:")));

  Click("Button44");
  EXPECT_EQ(window->Log()->LineCount(), 0);
}

// The initialisation logs on with the passwords of the settings file, not
// with the fields of "通用指令".
TEST_F(ParametersTest, InitialisationWindowLogsOnWithTheSettingsPasswords) {
  ConsoleSettings settings;
  settings.init_system_password = QStringLiteral("1234");
  settings.init_keyboard_password = QStringLiteral("123456");
  window_.reset();  // one window at a time on the client socket
  window_ = std::make_unique<TfrmTestMain>(link_, client_, issuer_, settings);
  window_->show();
  StartAndConnect({QStringLiteral("--demo"), QStringLiteral("--system-password"),
                   QStringLiteral("1234"), QStringLiteral("--keyboard-password"),
                   QStringLiteral("123456")});
  BatchWindow* window = window_->Batch(BatchKind::kInit);
  ASSERT_NE(window, nullptr);
  window->AddLine(QStringLiteral("an earlier run"));
  // Asked before it deletes; the snapshot is the grant window tests' subject.
  window->SetWriteConfirm([](QWidget*, const WriteQuestion&) {
    return jobs::WriteGoAhead{true, false};
  });
  RunFromButton(window, "Button73");

  const QStringList pane = window->Log()->Lines();
  ASSERT_GE(pane.size(), 10);
  EXPECT_EQ(pane[0], QStringLiteral(" 权限确认成功"));  // the pane was emptied first
  EXPECT_TRUE(pane[2].startsWith(QStringLiteral(" 设置  日期："))) << pane[2].toStdString();
  EXPECT_EQ(pane.filter(QStringLiteral("失败")), QStringList());
  EXPECT_EQ(pane.filter(QStringLiteral("组,星期")).size(), 112);
  EXPECT_EQ(pane.last(), QStringLiteral(" "));
  int users = -1;
  ASSERT_EQ(ReadUserCount(link_, {0, 1}, users), 0);
  EXPECT_EQ(users, 0);
  EXPECT_EQ(Held().ReaderFormat, 0x30);
}

// "停止" waits for the step under way, which may take a whole reply time-out:
// the window keeps running its events meanwhile (painting, the worker's
// lines), instead of standing frozen until the worker has finished.
TEST_F(ParametersTest, StoppingTheReadAllKeepsTheWindowAlive) {
  StartAndConnect(
      {QStringLiteral("--demo"), QStringLiteral("--reply-delay"), QStringLiteral("700")}, 5000);
  BatchWindow* window = window_->Batch(BatchKind::kReadAll);
  ASSERT_NE(window, nullptr);
  bool ran_while_stopping = false;
  bool busy_when_stop_returned = true;
  int lines_when_stop_returned = -1;
  // Pressed while the first transaction still waits for its reply.
  bool closed_by_fallback = false;
  // Meanwhile the window is closed from its frame: it closes once the worker
  // has finished, not under it, and the close is not lost.
  auto stop = [&] {
    QTimer::singleShot(200, window, [&] {
      ran_while_stopping = window->WorkerBusy();
      window->close();
      ran_while_stopping = ran_while_stopping && window->isVisible();
    });
    QTimer::singleShot(10000, window, [&] {
      closed_by_fallback = window->isVisible();
      window->findChild<QToolButton*>(QStringLiteral("btnExit"))->click();
    });
    window->findChild<QToolButton*>(QStringLiteral("btnStop"))->click();
    busy_when_stop_returned = window->WorkerBusy();
    lines_when_stop_returned = static_cast<int>(window->Log()->Lines().size());
  };
  EveryPass([&]() {
    if (!window->isVisible()) return false;
    window->findChild<QToolButton*>(QStringLiteral("btnStart"))->click();
    QTimer::singleShot(300, window, stop);
    return true;
  });
  Click("Button38");
  EXPECT_FALSE(closed_by_fallback);
  EXPECT_TRUE(ran_while_stopping);
  EXPECT_FALSE(busy_when_stop_returned);
  EXPECT_FALSE(window->JobRunning());
  // The step under way (the record pointers) finished and its lines were
  // shown before "停止" returned; nothing after it ran but the window's own
  // closing line.
  EXPECT_EQ(lines_when_stop_returned, 3) << window->Log()->Lines().join('|').toStdString();
  EXPECT_EQ(window->Log()->Lines().size(), 3);
  EXPECT_EQ(window->Log()->Lines().last(), QStringLiteral("已停止"));
}

// The port tab stays usable while a command of another tab waits for its
// reply (to close the link); its two reader-format buttons pressed then are
// dropped instead of starting a second transaction on the line in use, which
// used to be refused and logged as a failure.
TEST_F(ParametersTest, ReaderFormatButtonsWaitForNoOtherCommand) {
  StartAndConnect({QStringLiteral("--reply-delay"), QStringLiteral("1000")}, 5000);
  bool waiting = false;
  QTimer::singleShot(400, window_.get(), [&] {
    waiting = window_->TransactionWaiting();
    Find<QTabWidget>("PageControl1")->setCurrentIndex(0);
    QTest::mouseClick(Find<QAbstractButton>("Button7"), Qt::LeftButton);
    QTest::mouseClick(Find<QAbstractButton>("Button41"), Qt::LeftButton);
  });
  const qsizetype mark = Msg().size();
  Click("Button6");
  QTest::qWait(300);  // anything queued behind the wait would have run by now
  EXPECT_TRUE(waiting);
  const QStringList lines = MsgFrom(mark);
  ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral(" 读取  日期："))) << lines[0].toStdString();
  EXPECT_EQ(Msg().filter(QStringLiteral("失败")), QStringList());
  // Pressed with nothing waiting, they run as ever.
  const QStringList read = Run("Button7");
  ASSERT_FALSE(read.isEmpty());
  EXPECT_TRUE(read[0].startsWith(QStringLiteral("  读取感应卡的种类:"))) << read[0].toStdString();
}

}  // namespace
}  // namespace rt8100::console::testing
