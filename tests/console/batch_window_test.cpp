// The worker window frame: start, stop, close and the end of a job by
// itself; the log pane limits; the activity bar.
#include <QProgressBar>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <thread>

#include "console/batch_window.h"
#include "console_fixture.h"

namespace rt8100::console::testing {
namespace {

class BatchWindowTest : public ConsoleTest {
 protected:
  BatchWindow* Window(BatchKind kind) {
    BatchWindow* window = window_->Batch(kind);
    EXPECT_NE(window, nullptr);
    // These tests give the windows jobs of their own: the initialisation's
    // question before it deletes is not theirs to answer.
    window->SetStartCheck({});
    window->show();
    return window;
  }
  static QToolButton* Button(BatchWindow* window, const char* name) {
    return window->findChild<QToolButton*>(QLatin1String(name));
  }
  static bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }
};

// A job that writes one line per pass until stopped, as collection does.
BatchJob EndlessJob(std::atomic<int>& passes) {
  return [&passes](Link&, BatchJobHost& host) {
    while (host.Running()) {
      host.StepProgress();
      host.AddLine("pass " + std::to_string(passes++));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
}

TEST_F(BatchWindowTest, StopBeforeStartDoesNothing) {
  BatchWindow* window = Window(BatchKind::kCollect);
  EXPECT_TRUE(Button(window, "btnStop")->isEnabled());
  Button(window, "btnStop")->click();
  EXPECT_TRUE(Button(window, "btnStart")->isEnabled());
  EXPECT_TRUE(Button(window, "btnStop")->isEnabled());
  EXPECT_FALSE(window->JobRunning());
  // The other two start with "停止" disabled.
  EXPECT_FALSE(Button(Window(BatchKind::kReadAll), "btnStop")->isEnabled());
  EXPECT_FALSE(Button(Window(BatchKind::kInit), "btnStop")->isEnabled());
}

TEST_F(BatchWindowTest, CloseDuringAJobStopsItAndKeepsTheLog) {
  BatchWindow* window = Window(BatchKind::kCollect);
  std::atomic<int> passes{0};
  window->SetJob(EndlessJob(passes));
  Button(window, "btnStart")->click();
  EXPECT_TRUE(window->JobRunning());
  EXPECT_FALSE(Button(window, "btnStart")->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return window->Log()->LineCount() >= 3; }));
  Button(window, "btnExit")->click();
  EXPECT_FALSE(window->JobRunning());
  EXPECT_FALSE(window->WorkerBusy());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(Button(window, "btnStart")->isEnabled());
  EXPECT_FALSE(Button(window, "btnStop")->isEnabled());
  // Lines handed over before the stop still arrive; after them only the
  // window's own closing line.
  QCoreApplication::processEvents();
  const int lines = window->Log()->LineCount();
  EXPECT_EQ(lines, passes.load() + 1);
  EXPECT_EQ(window->Log()->Lines().last(), QStringLiteral("已停止"));
  window->show();
  EXPECT_EQ(window->Log()->LineCount(), lines);
  EXPECT_EQ(window->Log()->Lines().first(), QStringLiteral("pass 0"));
}

TEST_F(BatchWindowTest, ClosingTheWindowStopsTheJobToo) {
  BatchWindow* window = Window(BatchKind::kReadAll);
  std::atomic<int> passes{0};
  window->SetJob(EndlessJob(passes));
  Button(window, "btnStart")->click();
  ASSERT_TRUE(WaitFor([&] { return passes.load() > 0; }));
  window->close();
  EXPECT_FALSE(window->WorkerBusy());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(BatchWindowTest, StartAfterAJobEndedByItselfRunsANewOne) {
  BatchWindow* window = Window(BatchKind::kInit);
  std::atomic<int> runs{0};
  window->SetJob(
      [&runs](Link&, BatchJobHost& host) { host.AddLine("run " + std::to_string(++runs)); });
  for (int run = 1; run <= 2; ++run) {
    Button(window, "btnStart")->click();
    ASSERT_TRUE(WaitFor([&] { return Button(window, "btnStart")->isEnabled(); }));
    EXPECT_FALSE(Button(window, "btnStop")->isEnabled());
    EXPECT_FALSE(window->JobRunning());
    EXPECT_EQ(runs.load(), run);
  }
  EXPECT_EQ(window->Log()->Lines(),
            (QStringList{QStringLiteral("run 1"), QStringLiteral("run 2")}));
}

// A connection the controller closes ends the job at once, with one line
// on both panes; the job does not go on failing against a dead line.
TEST_F(BatchWindowTest, AClosedConnectionEndsTheJobWithOneLine) {
  test::SimProcess sim(SimArgs({QStringLiteral("--close-after"), QStringLiteral("2")}));
  ASSERT_TRUE(sim.ready());
  ASSERT_TRUE(ConnectTcp(sim.port()));
  BatchWindow* window = Window(BatchKind::kCollect);
  window->SetJob([](Link& link, BatchJobHost& host) {
    while (host.Running()) link.Transact(Request{{0, 1}, kCid2Read, {0xF2, 0xE0, 0x00}});
  });
  Button(window, "btnStart")->click();
  ASSERT_TRUE(WaitFor([&] { return Button(window, "btnStart")->isEnabled(); }));
  QCoreApplication::processEvents();
  const QString reason = QStringLiteral("与控制器的连接已断开，作业结束");
  EXPECT_EQ(Err().filter(reason).size(), 1) << Err().join('\n').toStdString();
  EXPECT_EQ(window->Log()->Lines().filter(reason).size(), 1);
}

TEST_F(BatchWindowTest, LogPaneLimitsAt401Lines) {
  struct Case {
    BatchKind kind;
    int kept;
    const char* first;
  };
  const Case cases[] = {
      {BatchKind::kCollect, 201, "line 201"},
      {BatchKind::kReadAll, 0, nullptr},
      {BatchKind::kInit, 401, "line 1"},
  };
  for (const Case& c : cases) {
    BatchWindow* window = Window(c.kind);
    SCOPED_TRACE(window->objectName().toStdString());
    for (int i = 1; i <= 400; ++i) window->AddLine(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(window->Log()->LineCount(), 400);
    window->AddLine(QStringLiteral("line 401"));
    EXPECT_EQ(window->Log()->LineCount(), c.kept);
    const QStringList lines = window->Log()->Lines();
    EXPECT_EQ(lines.size(), c.kept);
    if (c.first != nullptr) {
      EXPECT_EQ(lines.first(), QLatin1String(c.first));
      EXPECT_EQ(lines.last(), QStringLiteral("line 401"));
    }
  }
}

TEST_F(BatchWindowTest, StepProgressGoesRoundAndIndentedLines) {
  BatchWindow* window = Window(BatchKind::kCollect);
  QProgressBar* bar = window->Progress();
  bar->setValue(99);
  window->StepProgress();
  EXPECT_EQ(bar->value(), 100);
  window->StepProgress();
  EXPECT_EQ(bar->value(), 0);
  window->AddIndentedLine(QStringLiteral("门处于关状态"));
  EXPECT_EQ(window->Log()->Lines().last(), QString(41, QLatin1Char(' ')) + "门处于关状态");
}

TEST_F(BatchWindowTest, ProgressFromTheWorkerNeverQueuesUp) {
  BatchWindow* window = Window(BatchKind::kCollect);
  // 1,000 steps with the window thread blocked: the bar ends where the
  // worker's count says, from a single pending hand-over.
  window->SetJob([](Link&, BatchJobHost& host) {
    for (int i = 0; i < 1000; ++i) host.StepProgress();
  });
  Button(window, "btnStart")->click();
  while (window->WorkerBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QCoreApplication::processEvents();
  // 0 -> 100 takes 100 steps, 101 more go round once: 1000 = 9 * 101 + 91.
  EXPECT_EQ(window->Progress()->value(), 91);
}

TEST_F(BatchWindowTest, ProgramEndStopsEveryWorker) {
  std::atomic<int> passes{0};
  for (BatchKind kind : {BatchKind::kCollect, BatchKind::kReadAll, BatchKind::kInit}) {
    BatchWindow* window = Window(kind);
    window->SetJob(EndlessJob(passes));
    Button(window, "btnStart")->click();
  }
  ASSERT_TRUE(WaitFor([&] { return passes.load() > 3; }));
  window_.reset();  // joins all three; a worker left running would crash here
  const int after = passes.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(passes.load(), after);
}

}  // namespace
}  // namespace rt8100::console::testing
