// "读取当前设置" on the three parameter tabs: every field the controller can
// tell comes from a controller that holds other values than the form's
// defaults, one log line per read, and a field changed afterwards shows as
// changed until it is set or read again. Nothing is written by reading.
#include <QDir>
#include <QLabel>
#include <QLineEdit>

#include "commands/door_params.h"
#include "commands/time_segments.h"
#include "console/radio_group.h"
#include "console/spin_edit.h"
#include "console_fixture.h"

namespace rt8100::console::testing {
namespace {

class ReadSettingsTest : public SimConsoleTest {
 protected:
  QStringList Run(const char* button) {
    const qsizetype mark = Msg().size();
    Click(button);
    return MsgFrom(mark);
  }
  QString Status() const { return Find<QLabel>("StatusBar1")->text(); }
  int Spin(const char* name) const { return Find<SpinEdit>(name)->value(); }
  QString Radio(const char* name) const { return Find<RadioGroup>(name)->SelectedText(); }
  bool Bold(const char* name) const { return Find<QWidget>(name)->font().bold(); }

  // Under Xvfb, with RT8100_SCREENSHOTS naming a folder, the tab as it shows
  // after reading, for checking by eye.
  void Screenshot(int tab, const QString& name) {
    const QString folder = qEnvironmentVariable("RT8100_SCREENSHOTS");
    if (folder.isEmpty()) return;
    Find<QTabWidget>("PageControl1")->setCurrentIndex(tab);
    QTest::qWait(50);
    window_->grab().save(QDir(folder).filePath(name));
  }

  // Values other than every default of the three tabs.
  void HoldNonDefaultValues() {
    Click("btnLinkOn");
    const ControllerAddress a = window_->CurrentAddress();
    ASSERT_EQ(SetAllControlParameters(link_, a, 0xFF, 30, 45, 7, 90), 0);
    ASSERT_EQ(SetOpenDelayEx(link_, a, 12), 0);
    ASSERT_EQ(SetControlWord2(link_, a, 0x08), 0);
    ASSERT_EQ(SetReaderFormat(link_, a, ReaderFormat::Make(5, 2)), 0);
    const std::string unused(kSegmentNotInUse);
    ASSERT_EQ(
        SetWeekSegments(link_, a, 1, 1, "0830120013001745" + unused + unused + unused + unused), 0);
    ASSERT_EQ(SetNonWorkdaySegments(link_, a, "09001100" + unused + unused + unused), 0);
    ASSERT_EQ(SetRestDays(link_, a, 5, 3), 0);
  }
};

TEST_F(ReadSettingsTest, FirstParameterTabFillsItsFieldsFromTheController) {
  StartAndConnect();
  HoldNonDefaultValues();
  EXPECT_EQ(
      Run("btnReadSettings4"),
      (QStringList{QStringLiteral(" 读取  门禁参数：继电器执行时间：3秒 开门等待进入时间：4.5秒 "
                                  "报警确认时间：0.7秒 控制字一：255"),
                   QStringLiteral(" 读取开门等待进入延时（分钟部分）：12 分钟"), QString()}));
  EXPECT_EQ(Spin("edRelayDelay"), 30);
  EXPECT_EQ(Spin("edOpenDelay"), 45);
  EXPECT_EQ(Spin("edAlarmConfirm"), 7);
  EXPECT_EQ(Spin("edOpenDelayEx"), 12);
  // No read exists for these two: they keep the form's values, greyed, and
  // say why; a value the operator types or sets is theirs again.
  EXPECT_EQ(Spin("edAlarmDelay"), 20);
  EXPECT_EQ(Spin("edLeaveDelay"), 50);
  const std::pair<const char*, const char*> switches[] = {
      {"edSwitchWatch", "打开"}, {"edRayWatch", "打开"},   {"edAutoLock", "手动"},
      {"edKeyOpen", "不允许"},   {"edSwitchOpen", "开路"}, {"edRayAlarm", "开路"},
      {"edNeedPwd", "需要"},     {"edEnterOpen", "允许"},
  };
  for (const auto& [name, item] : switches) EXPECT_EQ(Radio(name), QString::fromUtf8(item)) << name;
  EXPECT_TRUE(Status().startsWith(QStringLiteral("读取当前设置：成功；来自控制器：继电器执行时间")))
      << Status().toStdString();
  EXPECT_TRUE(Status().endsWith(
      QStringLiteral("；控制器无读取命令：安防报警驱动延时、开启红外监控后的等待延时")))
      << Status().toStdString();
  Screenshot(3, QStringLiteral("parameters_one.png"));
  const QColor greyed = window_->palette().color(QPalette::Disabled, QPalette::Text);
  for (const char* name : {"edAlarmDelay", "edLeaveDelay"}) {
    EXPECT_EQ(Find<QWidget>(name)->toolTip(), QStringLiteral("控制器不能读出此项")) << name;
    EXPECT_EQ(Find<QWidget>(name)->palette().color(QPalette::Text), greyed) << name;
  }
  Find<SpinEdit>("edLeaveDelay")->setValue(51);
  EXPECT_NE(Find<QWidget>("edLeaveDelay")->toolTip(), QStringLiteral("控制器不能读出此项"));
  EXPECT_NE(Find<QWidget>("edLeaveDelay")->palette().color(QPalette::Text), greyed);
  Click("Button48");
  EXPECT_NE(Find<QWidget>("edAlarmDelay")->toolTip(), QStringLiteral("控制器不能读出此项"));

  // Changed: bold until set; back to the value read: plain again.
  EXPECT_FALSE(Bold("edRelayDelay"));
  Find<SpinEdit>("edRelayDelay")->setValue(31);
  EXPECT_TRUE(Bold("edRelayDelay"));
  Find<SpinEdit>("edRelayDelay")->setValue(30);
  EXPECT_FALSE(Bold("edRelayDelay"));
  Find<SpinEdit>("edRelayDelay")->setValue(33);
  Find<RadioGroup>("edNeedPwd")->SetItemIndex(1);
  EXPECT_TRUE(Bold("edNeedPwd"));
  Click("Button45");
  EXPECT_FALSE(Bold("edRelayDelay"));
  EXPECT_TRUE(Bold("edNeedPwd"));
  // Reading again takes the controller's value over the operator's.
  Run("btnReadSettings4");
  EXPECT_EQ(Radio("edNeedPwd"), QStringLiteral("需要"));
  EXPECT_FALSE(Bold("edNeedPwd"));
  EXPECT_EQ(Spin("edRelayDelay"), 33);
}

TEST_F(ReadSettingsTest, SecondParameterTabAndCalendarTabFillTheirFields) {
  StartAndConnect();
  HoldNonDefaultValues();
  const int method = Find<QComboBox>("edCodeType")->currentIndex();
  EXPECT_EQ(Run("btnReadSettings5"),
            (QStringList{QStringLiteral(" 读取  控制字二：8"), QString()}));
  EXPECT_EQ(Radio("edEmergency"), QStringLiteral("常开门"));
  EXPECT_EQ(Radio("edUserIDOpen"), QStringLiteral("禁止"));
  EXPECT_EQ(Radio("edAlarmOut"), QStringLiteral("开路"));
  // The card method sits on "通讯端口": this tab's read leaves it alone.
  EXPECT_EQ(Find<QComboBox>("edCodeType")->currentIndex(), method);
  EXPECT_TRUE(Status().startsWith(QStringLiteral("读取当前设置：成功；来自控制器：")))
      << Status().toStdString();
  Screenshot(4, QStringLiteral("parameters_two.png"));
  Find<RadioGroup>("edAlarmOut")->SetItemIndex(0);
  EXPECT_TRUE(Bold("edAlarmOut"));
  Click("BitBtn2");
  EXPECT_FALSE(Bold("edAlarmOut"));

  const QStringList lines = Run("btnReadSettings6");
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0],
            QStringLiteral(" 读取星期准进时段：第1组 星期1 成功:08:30->12:00；13:00->17:45；"
                           "FF:FF->FF:FF；FF:FF->FF:FF；FF:FF->FF:FF；FF:FF->FF:FF；"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral(" 读取非工作日准进时段 成功:09:00->11:00；")))
      << lines[1].toStdString();
  EXPECT_EQ(lines[2], QStringLiteral(" 读取  每周休息日：5 ;3"));
  const auto& week = window_->WeekTimeEdits();
  const auto& work = window_->WorkTimeEdits();
  EXPECT_EQ(week[0][0]->text() + week[0][1]->text() + week[1][0]->text() + week[1][1]->text(),
            QStringLiteral("08:3012:0013:0017:45"));
  // Segments not in use come back as periods that start where they end.
  EXPECT_EQ(week[5][0]->text() + week[5][1]->text(), QStringLiteral("00:0000:00"));
  EXPECT_EQ(work[0][0]->text() + work[0][1]->text(), QStringLiteral("09:0011:00"));
  EXPECT_EQ(Spin("edRestDay1"), 5);
  EXPECT_EQ(Spin("edRestDay2"), 3);
  Screenshot(5, QStringLiteral("calendar.png"));
  week[0][0]->setText(QStringLiteral("07:00"));
  EXPECT_TRUE(week[0][0]->font().bold());
  EXPECT_FALSE(week[0][1]->font().bold());
}

TEST_F(ReadSettingsTest, AFailedReadLeavesItsFieldsAndSaysSo) {
  StartAndConnect({QStringLiteral("--answer-code"), QStringLiteral("229")});
  EXPECT_EQ(Run("btnReadSettings6"),
            (QStringList{QStringLiteral(" 读取星期准进时段：第1组 星期1 失败"),
                         QStringLiteral(" 读取非工作日准进时段 失败"),
                         QStringLiteral(" 读取每周休息日失败！"), QString()}));
  EXPECT_EQ(window_->WeekTimeEdits()[0][1]->text(), QStringLiteral("23:59"));
  EXPECT_EQ(Spin("edRestDay1"), 6);
  EXPECT_TRUE(
      Status().contains(QStringLiteral("；未能读取：星期时段、工作日/非工作日时段、休息日")))
      << Status().toStdString();
  EXPECT_FALSE(Status().contains(QStringLiteral("来自控制器"))) << Status().toStdString();
}

}  // namespace
}  // namespace rt8100::console::testing
