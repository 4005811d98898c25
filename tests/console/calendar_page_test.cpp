// The access calendar tabs against the simulator: writing segments, holidays
// and rest days, reading them back into the log, live monitoring with its
// stop, re-entry and closing link, and the remote opening; and the texts the
// segment editor builds.
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>

#include "console/calendar_text.h"
#include "console/read_back_page.h"
#include "console/spin_edit.h"
#include "console_fixture.h"
#include "support/peer.h"

namespace rt8100::console::testing {
namespace {

const QString kUnused = QStringLiteral("  FF:FF->FF:FF");

TEST(CalendarText, SegmentCodeAndEditorText) {
  using Rows = std::vector<SegmentRowText>;
  const SegmentRowText zero{QStringLiteral("00:00"), QStringLiteral("00:00")};
  struct Case {
    const char* name;
    Rows rows;
    QString code;
    QString editor;
  };
  const std::vector<Case> cases = {
      {"defaults",
       Rows{{QStringLiteral("00:00"), QStringLiteral("23:59")}, zero, zero, zero, zero, zero},
       QStringLiteral("00002359") + QString(40, QLatin1Char('F')),
       QStringLiteral("  00:00->23:59") + kUnused.repeated(5)},
      {"all rows 00:00-00:00", Rows(6, zero), QString(48, QLatin1Char('F')), kUnused.repeated(6)},
      {"an empty start, an empty end",
       Rows{{QString(), QStringLiteral("08:00")},
            {QStringLiteral("08:00"), QString()},
            {QStringLiteral("08:30"), QStringLiteral("17:45")},
            zero},
       QString(16, QLatin1Char('F')) + QStringLiteral("08301745") + QString(8, QLatin1Char('F')),
       kUnused.repeated(2) + QStringLiteral("  08:30->17:45") + kUnused},
      {"start equal to end", Rows{{QStringLiteral("12:00"), QStringLiteral("12:00")}},
       QStringLiteral("FFFFFFFF"), kUnused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SegmentCode(c.rows), c.code);
    EXPECT_EQ(SegmentEditorText(c.rows), c.editor);
  }
}

TEST(CalendarText, HolidayList) {
  EXPECT_EQ(HolidayListText(0, QString()), QString());
  EXPECT_EQ(HolidayListText(2, QStringLiteral("10011001")), QStringLiteral("10月01日；10月01日；"));
  // More counted than carried: the missing entry shows empty texts.
  EXPECT_EQ(HolidayListText(2, QStringLiteral("0501")), QStringLiteral("05月01日；月日；"));
}

class CalendarTest : public SimConsoleTest {
 protected:
  void LogOn() {
    Click("btnLinkOn");
    ASSERT_EQ(Msg().mid(Msg().size() - 2),
              (QStringList{QStringLiteral(" 权限确认成功"), QString()}));
  }
  QStringList Run(const char* button) {
    const qsizetype mark = Msg().size();
    Click(button);
    return MsgFrom(mark);
  }
  void Select(const char* name, int index) { Find<QComboBox>(name)->setCurrentIndex(index); }
  void SetSpin(const char* name, int value) { Find<SpinEdit>(name)->setValue(value); }
  void SetRow(const char* box, int row, const char* start, const char* end) {
    SetText(QStringLiteral("%1Time%2_1").arg(box).arg(row).toLatin1().constData(),
            QString::fromLatin1(start));
    SetText(QStringLiteral("%1Time%2_2").arg(box).arg(row).toLatin1().constData(),
            QString::fromLatin1(end));
  }
  QStringList Watch() const {
    QStringList lines;
    auto* box = Find<QListWidget>("WatchBox");
    for (int i = 0; i < box->count(); ++i) lines << box->item(i)->text();
    return lines;
  }
  ReadBackPage* ReadBack() { return Find<ReadBackPage>("TabSheet7"); }
};

TEST_F(CalendarTest, ListsAndDefaults) {
  auto* groups = Find<QComboBox>("edWeekGroup1");
  ASSERT_EQ(groups->count(), 16);
  EXPECT_EQ(groups->itemText(0), QStringLiteral("第一组"));
  EXPECT_EQ(groups->itemText(9), QStringLiteral("第十组"));
  EXPECT_EQ(groups->itemText(15), QStringLiteral("第16组"));
  EXPECT_EQ(Find<QComboBox>("edWeek")->itemText(6), QStringLiteral("星期日"));
  auto* work = Find<QComboBox>("edWorkGroup1");
  ASSERT_EQ(work->count(), 5);
  EXPECT_EQ(work->itemText(0), QStringLiteral("非工作日"));
  EXPECT_EQ(work->itemText(4), QStringLiteral("工作日四"));
  EXPECT_EQ(Find<SpinEdit>("edMonth")->value(), 1);
  EXPECT_EQ(Find<SpinEdit>("edRestDay1")->value(), 6);
  EXPECT_EQ(Find<SpinEdit>("edRestDay2")->value(), 7);
  EXPECT_EQ(Find<SpinEdit>("edDay")->maximum(), 255);
  // The day field sits over the blanks of "月       日", after the month field.
  auto* date_label = qobject_cast<QLabel*>(Find("edDay")->parentWidget());
  ASSERT_NE(date_label, nullptr);
  EXPECT_EQ(date_label->text(), QStringLiteral("月       日"));
  EXPECT_TRUE(Find<QRadioButton>("RadioGroup1Item1")->isChecked());
  EXPECT_TRUE(Find("Button75")->isHidden());
  EXPECT_EQ(Text("edOperator"), QStringLiteral("SYS"));
  EXPECT_EQ(Edit("edOperator")->maxLength(), 5);
}

// Group 16 with Sunday goes out as group byte 15 and weekday 7, and reads
// back the same; the other rows are sent as not in use.
TEST_F(CalendarTest, WeekSegmentsWriteAndReadBack) {
  StartAndConnect();
  LogOn();
  Select("edWeekGroup1", 15);
  Select("edWeek", 6);
  SetRow("WeekLimit", 2, "08:30", "17:45");
  EXPECT_EQ(Run("Button32"),
            (QStringList{QStringLiteral(" 设定星期准进时段"),
                         QStringLiteral("  第16组,星期7：  00:00->23:59  08:30->17:45") +
                             kUnused.repeated(4) + QStringLiteral(" 成功!"),
                         QString()}));
  EXPECT_TRUE(link_.request_frame().find("F1F10F07000023590830174"
                                         "5FFFF") != std::string::npos)
      << link_.request_frame();
  const QStringList read = Run("Button21");
  ASSERT_EQ(read.size(), 1 + 112 + 1);
  EXPECT_EQ(read.first(), QStringLiteral("  读取星期准进时段"));
  EXPECT_EQ(read[112], QStringLiteral("  第16组 星期7 成功:00:00->23:59；08:30->17:45；") +
                           QStringLiteral("FF:FF->FF:FF；").repeated(4));
  EXPECT_EQ(read.last(), QStringLiteral(" "));
  // A group below ten is written with a blank in front.
  Select("edWeekGroup1", 0);
  Select("edWeek", 0);
  for (int row = 1; row <= 6; ++row) SetRow("WeekLimit", row, "00:00", "00:00");
  EXPECT_EQ(Run("Button32")[1],
            QStringLiteral("  第 1组,星期1：") + kUnused.repeated(6) + QStringLiteral(" 成功!"));
}

// The first item writes the non-workday set, the fourth workday group 3.
TEST_F(CalendarTest, WorkdaySegmentsWriteAndReadBack) {
  StartAndConnect();
  LogOn();
  SetRow("WorkLimit", 1, "07:00", "09:00");
  const QString editor = QStringLiteral("  07:00->09:00") + kUnused.repeated(3);
  Select("edWorkGroup1", 0);
  EXPECT_EQ(Run("Button33"),
            (QStringList{QStringLiteral(" 设定非工作日准进时段"),
                         QStringLiteral("  ") + editor + QStringLiteral("成功！"), QString()}));
  SetRow("WorkLimit", 1, "10:00", "11:00");
  Select("edWorkGroup1", 3);
  EXPECT_EQ(Run("Button33"), (QStringList{QStringLiteral(" 设定工作日准进时段"),
                                          QStringLiteral("  第 3 组:  10:00->11:00") +
                                              kUnused.repeated(3) + QStringLiteral(" 成功!"),
                                          QString()}));
  const QString unused_text = QStringLiteral("FF:FF->FF:FF；");
  const QStringList work = Run("Button22");
  ASSERT_EQ(work.size(), 6);
  EXPECT_EQ(work[0], QStringLiteral("  读取工作日准进时段"));
  EXPECT_EQ(work[3], QStringLiteral("  第3组:10:00->11:00；") + unused_text.repeated(3));
  EXPECT_EQ(work[5], QString());
  EXPECT_EQ(Run("Button23"),
            (QStringList{QStringLiteral("  读取非工作日准进时段"),
                         QStringLiteral("  成功：07:00->09:00；") + unused_text.repeated(3),
                         QStringLiteral(" ")}));
}

TEST_F(CalendarTest, HolidaysAndRestDays) {
  StartAndConnect();
  // Without a log-on every write is refused: the plain failure wordings.
  EXPECT_EQ(Run("Button35"), QStringList{QStringLiteral("  设定每周固定休息日：6 ，7 失败")});
  EXPECT_EQ(Run("Button34"), (QStringList{QStringLiteral(" 设定节假日:1月1日 ：失败"), QString()}));
  EXPECT_EQ(Run("Button49"), (QStringList{QStringLiteral(" 删除节假日:1月1日 ：失败"), QString()}));
  EXPECT_EQ(Run("Button36"), (QStringList{QStringLiteral(" 删除所有节假日失败！"), QString()}));
  // The failures of this tab stay out of the error pane.
  EXPECT_TRUE(Err().isEmpty()) << Err().join('|').toStdString();
  LogOn();
  EXPECT_EQ(Run("Button36"), (QStringList{QStringLiteral(" 节假日为空！"), QString()}));
  EXPECT_EQ(Run("Button49"), (QStringList{QStringLiteral(" 节假日为空！"), QString()}));
  EXPECT_EQ(Run("Button15"), (QStringList{QStringLiteral(" 读取  节假日数量：0"),
                                          QStringLiteral("  节假日："), QString()}));
  // Forty holidays fill the list; the 41st is refused as full.
  for (int n = 0; n < 40; ++n) {
    SetSpin("edMonth", 1 + n / 28);
    SetSpin("edDay", 1 + n % 28);
    ASSERT_EQ(Run("Button34").first(),
              QStringLiteral(" 设定节假日:%1月%2日 ：成功").arg(1 + n / 28).arg(1 + n % 28));
  }
  SetSpin("edMonth", 10);
  SetSpin("edDay", 1);
  EXPECT_EQ(Run("Button34"),
            (QStringList{QStringLiteral(" 设定节假日:10月1日 ：已满40组"), QString()}));
  EXPECT_EQ(Run("Button49"), (QStringList{QStringLiteral(" 没有节假日:10月1日 "), QString()}));
  SetSpin("edMonth", 2);
  SetSpin("edDay", 30);  // no such date: a plain failure
  EXPECT_EQ(Run("Button49"),
            (QStringList{QStringLiteral(" 删除节假日:2月30日 ：失败"), QString()}));
  SetSpin("edDay", 12);
  EXPECT_EQ(Run("Button49"),
            (QStringList{QStringLiteral(" 删除节假日:2月12日 ：成功"), QString()}));
  const QStringList read = Run("Button15");
  ASSERT_EQ(read.size(), 3);
  EXPECT_EQ(read[0], QStringLiteral(" 读取  节假日数量：39"));
  EXPECT_TRUE(read[1].startsWith(QStringLiteral("  节假日：01月01日；01月02日；")))
      << read[1].toStdString();
  EXPECT_TRUE(read[1].endsWith(QStringLiteral("02月11日；")));
  EXPECT_EQ(Run("Button36"), (QStringList{QStringLiteral(" 删除所有节假日成功！"), QString()}));

  SetSpin("edRestDay1", 1);
  SetSpin("edRestDay2", 3);
  EXPECT_EQ(Run("Button35"), QStringList{QStringLiteral("  设定每周固定休息日：1 ，3 成功")});
  EXPECT_EQ(Run("Button16"), (QStringList{QStringLiteral(" 读取  每周休息日：1 ;3"), QString()}));
  EXPECT_TRUE(Err().isEmpty()) << Err().join('|').toStdString();
}

// Refusals the simulator never gives: a controller that answers 229 ("no
// such holiday") to everything, including a deletion of all holidays.
TEST_F(CalendarTest, NoSuchHolidayWordings) {
  test::TcpPeer peer;
  peer.Start([](const std::string&) {
    return std::vector<test::PeerAction>{{test::ReplyFrame(229, "")}};
  });
  ASSERT_TRUE(ConnectTcp(peer.port()));
  EXPECT_EQ(Run("Button36"), (QStringList{QStringLiteral(" 没有该组节假日！"), QString()}));
  EXPECT_EQ(Run("Button49"), (QStringList{QStringLiteral(" 没有节假日:1月1日 "), QString()}));
  EXPECT_EQ(Run("Button34"), (QStringList{QStringLiteral(" 设定节假日:1月1日 ：失败"), QString()}));
  // Every refusal of the calendar's writes, the rest-day read and the remote
  // opening is told in the all-messages pane only; of the read-backs only the
  // holiday read reports in the error pane too.
  for (const char* button : {"Button32", "Button33", "Button35", "Button16", "Button20"}) {
    const QStringList lines = Run(button);
    ASSERT_FALSE(lines.isEmpty()) << button;
    EXPECT_TRUE(lines.join('|').contains(QStringLiteral("失败"))) << button;
  }
  EXPECT_TRUE(Err().isEmpty()) << Err().join('|').toStdString();
  Run("Button15");
  EXPECT_EQ(Err(), QStringList{QStringLiteral(" 读取节假日失败！")});
}

TEST_F(CalendarTest, RemoteOpeningAndDuress) {
  StartAndConnect();
  EXPECT_EQ(Run("Button20"), (QStringList{QStringLiteral(" 远程开门失败"), QString()}));
  LogOn();
  SetText("edOperator", QString());
  EXPECT_EQ(Run("Button20"), (QStringList{QStringLiteral(" 远程开门成功"), QString()}));
  EXPECT_NE(link_.request_frame().find("F1ED012020202020"), std::string::npos)
      << link_.request_frame();
  EXPECT_EQ(Run("Button97"), (QStringList{QStringLiteral(" 解除报警状态成功"), QString()}));
  // The relay is powered by the opening; the hidden button names every bit.
  const QStringList report = Run("Button75");
  ASSERT_EQ(report.size(), 10);
  EXPECT_EQ(report[0], QStringLiteral("读取监控状态:"));
  EXPECT_EQ(report[4], QStringLiteral("  门锁继电器状态：加电"));
}

TEST_F(CalendarTest, MonitoringInBothForms) {
  StartAndConnect({QStringLiteral("--event-interval"), QStringLiteral("0.02")});
  LogOn();
  Click("Button20");  // a remote opening: event 3 until another event comes
  for (const char* form : {"RadioGroup1Item1", "RadioGroup1Item0"}) {
    SCOPED_TRACE(form);
    Find<QRadioButton>(form)->setChecked(true);
    const bool three = QByteArray(form).endsWith('1');
    const qsizetype mark = Msg().size();
    int shown = 0;
    QStringList watch;
    EveryPass([&] {
      if (Watch().size() >= 8) {
        watch = Watch();
        ++shown;
      }
      if (shown < 5) return false;
      Click("Button18");
      return true;
    });
    Click("Button14");
    EXPECT_FALSE(ReadBack()->MonitoringRunning());
    const QStringList log = MsgFrom(mark);
    ASSERT_FALSE(watch.isEmpty());
    EXPECT_TRUE(watch[0].startsWith(QStringLiteral("工作状态字:")));
    EXPECT_TRUE(watch[1].startsWith(QStringLiteral("线路状态字:")));
    EXPECT_TRUE(watch.contains(QString()));
    EXPECT_TRUE(watch.contains(QStringLiteral("门开关监视：关")) ||
                watch.contains(QStringLiteral("门开关监视：开")));
    if (three) {
      EXPECT_GE(log.size(), 5);
      for (const QString& line : log) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("事件状态字:"))) << line.toStdString();
      }
    } else {
      EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
      EXPECT_FALSE(watch.join(' ').contains(QStringLiteral("事件:")));
    }
  }
}

// A second press while monitoring runs returns at once instead of nesting a
// loop; "停止" then ends the one loop.
TEST_F(CalendarTest, SecondStartIsIgnored) {
  StartAndConnect();
  int passes = 0;
  bool second_returned = false;
  EveryPass([&] {
    ++passes;
    if (passes == 3) {
      Click("Button14");
      second_returned = true;
    }
    if (passes < 6) return false;
    Click("Button18");
    return true;
  });
  Click("Button14");
  EXPECT_TRUE(second_returned);
  EXPECT_FALSE(ReadBack()->MonitoringRunning());
}

TEST_F(CalendarTest, MonitoringEndsWhenTheWindowCloses) {
  StartAndConnect();
  int passes = 0;
  EveryPass([&] {
    if (++passes < 3) return false;
    window_->close();
    return true;
  });
  Click("Button14");
  EXPECT_FALSE(ReadBack()->MonitoringRunning());
}

// The connection closing during monitoring ends the loop at once: at most
// the one read that met the close fails (none when the close arrived with
// the last reply); the tabs go.
TEST_F(CalendarTest, ClosingConnectionEndsMonitoring) {
  StartAndConnect({QStringLiteral("--close-after"), QStringLiteral("6")});
  const qsizetype mark = Msg().size();
  int passes = 0;
  EveryPass([&] {
    // A guard only: the loop ends by itself when the link goes.
    if (++passes < 2000) return false;
    Click("Button18");
    return true;
  });
  Click("Button14");
  EXPECT_LT(passes, 2000);
  EXPECT_FALSE(TabsShown());
  const QStringList log = MsgFrom(mark);
  EXPECT_LE(log.count(QStringLiteral("读取监控状态失败")), 1) << log.join('\n').toStdString();
  // The close line, then the one telling the peer's close from "断开端口".
  EXPECT_EQ(log.mid(log.size() - 2),
            (QStringList{QStringLiteral("与“127.0.0.1”连接断开"),
                         QStringLiteral("与“127.0.0.1”的连接被对方关闭")}));
}

// Against a controller that never answers, the week reader lets the
// operator close the link: it ends before its next transaction and writes
// nothing more; meanwhile the other tabs take no input.
TEST_F(CalendarTest, SegmentReaderEndsWhenTheLinkCloses) {
  StartAndConnect({QStringLiteral("--drop-every"), QStringLiteral("1")}, 500);
  const qsizetype mark = Msg().size();
  bool others_disabled = false;
  EveryPass([&] {
    if (Msg().size() - mark < 3) return false;
    others_disabled = !Find("TabSheet2")->isEnabled() && !Find("Button22")->isEnabled();
    Click("btnClosePort");
    return true;
  });
  Click("Button21");
  EXPECT_TRUE(others_disabled);
  EXPECT_FALSE(TabsShown());
  const QStringList log = MsgFrom(mark);
  EXPECT_EQ(log.first(), QStringLiteral("  读取星期准进时段"));
  EXPECT_LE(log.count(QStringLiteral("  第1组 星期3 失败")), 1);
  EXPECT_FALSE(log.contains(QStringLiteral(" "))) << log.join('\n').toStdString();
  EXPECT_EQ(log.last(), QStringLiteral("与“127.0.0.1”连接断开"));
  EXPECT_TRUE(Find("TabSheet2")->isEnabled());
  EXPECT_TRUE(Find("TabSheet7")->isEnabled());
}

}  // namespace
}  // namespace rt8100::console::testing
