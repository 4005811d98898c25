// The tab "直接指令": the direct command against the simulator, its four
// refusals, and the frame trace of every exchange, from any thread.
#include <atomic>
#include <thread>

#include <unistd.h>

#include <QFile>

#include "commands/logon.h"
#include "console/capture_control.h"
#include "console/console_text.h"
#include "console_fixture.h"
#include "link/capture.h"

namespace rt8100::console::testing {
namespace {

class DirectTest : public SimConsoleTest {
 protected:
  void Fill(const char* cid2, const char* group, const char* type, const char* data) {
    SetText("edCID2", QString::fromLatin1(cid2));
    SetText("edCmdGroup", QString::fromLatin1(group));
    SetText("edCmdType", QString::fromLatin1(type));
    SetText("edSendData", QString::fromLatin1(data));
  }
};

const QString kReadClockFrame = QStringLiteral("~1001804AA006F2E000FC3D\r");

TEST_F(DirectTest, ReadClockFillsEveryFieldAndLogsThePairs) {
  StartAndConnect();
  Fill("4A", "F2", "E0", "00");
  const qsizetype mark = Msg().size();
  Click("Button42");

  EXPECT_EQ(Text("edSendString"), kReadClockFrame);
  EXPECT_EQ(Text("edCID2"), QStringLiteral("4A"));
  EXPECT_EQ(Text("edCmdGroup"), QStringLiteral("F2"));
  EXPECT_EQ(Text("edCmdType"), QStringLiteral("E0"));
  EXPECT_EQ(Text("edSendData"), QStringLiteral("00"));
  EXPECT_EQ(Text("edSendData2"), QStringLiteral("00 "));
  EXPECT_EQ(Text("edReadValue"), QStringLiteral("00"));
  const QString data = Text("edReadData");
  ASSERT_EQ(data.size(), 16) << data.toStdString();
  EXPECT_EQ(Text("edReadData2"), PairSplit(data));
  EXPECT_TRUE(Text("edReadString").startsWith(QStringLiteral("~10018000F010") + data));
  EXPECT_TRUE(Text("edReadString").endsWith(QLatin1Char('\r')));

  const QStringList lines = MsgFrom(mark);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral(" 接收数据：") + PairSplit(data));
  EXPECT_EQ(PairSplit(data).count(QLatin1Char(' ')), 8);
  EXPECT_EQ(lines[1], QString());
  EXPECT_EQ(window_->LastResult(), 0);
}

TEST_F(DirectTest, LengthFaultsAreRefusedWithAMessageAndSendNothing) {
  // One pair more than the 12-bit length field can count with group and type.
  static const std::string too_long(4092, '0');
  const struct {
    const char* cid2;
    const char* group;
    const char* type;
    const char* data;
    const char* message;
  } cases[] = {
      {"4", "", "", "", "CID2字符数应为两个"},
      {"4A", "F", "E0", "00", "命令组字符数应为两个"},
      {"4A", "F2", "", "00", "命令类型字符数应为两个"},
      {"4A", "F2", "E0", "000", "数据字符数量不能为单数"},
      {"4A", "F2", "E0", too_long.c_str(), "数据字符数量不能超过4090个"},
  };
  // No link at all: a refusal must come before anything would be sent.
  for (const auto& c : cases) {
    Fill(c.cid2, c.group, c.type, c.data);
    QString shown;
    CloseNextMessageBox(&shown);
    Click("Button42");
    EXPECT_EQ(shown, QString::fromUtf8(c.message));
    EXPECT_TRUE(Text("edSendString").isEmpty());
    EXPECT_TRUE(Msg().isEmpty());
  }
}

TEST_F(DirectTest, FrameFollowsTheTypedBodyAndTheAddress) {
  StartAndConnect({QStringLiteral("--address"), QStringLiteral("15:254")});
  Find<SpinEdit>("edNetGrp")->setValue(15);
  Find<SpinEdit>("edNetID")->setValue(254);

  // Empty data: only group and type in INFO, LENID 4.
  Fill("4A", "F2", "EF", "");
  Click("Button42");
  const QString frame = Text("edSendString");
  EXPECT_TRUE(frame.startsWith(QStringLiteral("~10FE8F4AC004F2EF"))) << frame.toStdString();
  EXPECT_TRUE(Text("edSendData").isEmpty());
  EXPECT_EQ(Text("edReadValue"), QStringLiteral("00"));

  // A non-zero return code is shown, and its (empty) data logged.
  Fill("49", "F1", "E0", "2024061405051030");  // the clock wants a log-on first
  const qsizetype mark = Msg().size();
  Click("Button42");
  EXPECT_EQ(Text("edReadValue"), QStringLiteral("07"));
  EXPECT_TRUE(Text("edReadData").isEmpty());
  EXPECT_EQ(MsgFrom(mark), (QStringList{QStringLiteral(" 接收数据："), QString()}));
  EXPECT_EQ(window_->LastResult(), 7);
  EXPECT_TRUE(Err().isEmpty());
}

TEST_F(DirectTest, NoReplyLogsNothingReceivedAndEmptiesTheReplyFields) {
  StartAndConnect({QStringLiteral("--drop-every"), QStringLiteral("2")});
  Fill("4A", "F2", "E0", "00");
  Click("Button42");  // answered
  ASSERT_EQ(Text("edReadValue"), QStringLiteral("00"));
  const qsizetype mark = Msg().size();
  Click("Button42");  // dropped: time-out
  EXPECT_EQ(MsgFrom(mark), (QStringList{QStringLiteral(" 未接收到数据"), QString()}));
  EXPECT_TRUE(Text("edReadValue").isEmpty());
  EXPECT_TRUE(Text("edReadData").isEmpty());
  EXPECT_TRUE(Text("edReadString").isEmpty());
  EXPECT_EQ(Text("edSendString"), kReadClockFrame);
  EXPECT_LT(window_->LastResult(), 0);
  EXPECT_TRUE(Err().isEmpty());
}

TEST_F(DirectTest, EveryExchangeOfTheConsoleIsTraced) {
  StartAndConnect();
  Fill("4A", "F2", "EF", "");  // left over from an earlier direct command
  Click("Button6");            // "读取时间" on the other tab
  EXPECT_EQ(Text("edSendString"), kReadClockFrame);
  EXPECT_EQ(Text("edCmdType"), QStringLiteral("E0"));
  EXPECT_EQ(Text("edSendData"), QStringLiteral("00"));
  EXPECT_EQ(Text("edReadValue"), QStringLiteral("00"));
  EXPECT_EQ(Text("edReadData").size(), 16);
}

TEST_F(DirectTest, TraceFromAWorkerThreadReachesTheFieldsOnTheWindowThread) {
  StartAndConnect();
  // A worker transacts while the window keeps polling its socket: the polls
  // must neither take reply bytes nor touch the fields from the worker.
  constexpr int kReads = 20;
  std::atomic<int> ok{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kReads; ++i) {
      Date date;
      TimeOfDay time;
      int weekday = 0;
      if (ReadClock(link_, window_->CurrentAddress(), date, time, weekday) == 0) ++ok;
    }
    LogOff(link_, window_->CurrentAddress());
    done = true;
  });
  const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(ok.load(), kReads);
  EXPECT_TRUE(TabsShown());
  // The queued trace calls arrive in order; the last exchange was LogOff.
  QCoreApplication::processEvents();
  EXPECT_EQ(Text("edSendString"), QStringLiteral("~10018048C004F0E1FCA7\r"));
  EXPECT_EQ(Text("edCID2"), QStringLiteral("48"));
  EXPECT_EQ(Text("edReadValue"), QStringLiteral("00"));
}

}  // namespace
}  // namespace rt8100::console::testing

namespace rt8100::console::testing {
namespace {

// "记录报文" records every frame to the chosen file while the direct-command
// tab keeps showing them; pressed again, it stops and the tab keeps its trace.
TEST_F(DirectTest, CaptureButtonRecordsFramesBesideTheTab) {
  StartAndConnect();
  char name[] = "/tmp/rt8100-console-capture-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const QString path = QString::fromLatin1(name);
  auto* control = window_->findChild<CaptureControl*>(QStringLiteral("captureControl"));
  ASSERT_NE(control, nullptr);
  control->choose_file = [&] { return path; };
  Click("btnCapture");
  EXPECT_EQ(Find<QAbstractButton>("btnCapture")->text(), QStringLiteral("停止记录"));
  Fill("4A", "F2", "E0", "00");
  Click("Button42");
  EXPECT_EQ(Text("edSendString"), kReadClockFrame);
  Click("btnCapture");
  EXPECT_EQ(Find<QAbstractButton>("btnCapture")->text(), QStringLiteral("记录报文"));
  SetText("edSendString", QString());
  Click("Button42");  // after the stop: the tab still traces, the file grows no more
  EXPECT_EQ(Text("edSendString"), kReadClockFrame);

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines =
      QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  file.remove();
  ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
  CaptureLine tx, rx;
  ASSERT_TRUE(ParseCaptureLine(lines[1].toStdString(), tx));
  ASSERT_TRUE(ParseCaptureLine(lines[2].toStdString(), rx));
  EXPECT_EQ(tx.direction, "TX");
  EXPECT_EQ(tx.frame, kReadClockFrame.toStdString());
  EXPECT_EQ(tx.fields, "cid2=4A group=F2 type=E0 data=00");
  EXPECT_EQ(rx.direction, "RX");
  EXPECT_EQ(rx.link.rfind("tcp:127.0.0.1:", 0), 0u) << rx.link;
}

}  // namespace
}  // namespace rt8100::console::testing
