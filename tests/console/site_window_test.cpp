// The 现场 window against simulator lines: the table from a site file, a job
// on the ticked controllers with each row filled in as its controller ends,
// and a site file that fails its check.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include "console/site_window.h"
#include "support/sim_process.h"

namespace rt8100::console {
namespace {

using Col = SiteWindow::Column;

// The file is closed when the QFile goes out of scope, so its text is complete before the path is
// used. The name is fixed: a second call with the same folder would overwrite the first site.
QString WriteSite(const QTemporaryDir& dir, const QString& text) {
  const QString path = dir.filePath(QStringLiteral("site.toml"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(text.toUtf8());
  return path;
}

QString Cell(const SiteWindow& w, int row, int col) {
  return w.table()->item(row, col)->text();
}

// Covers three outcomes in one run: a controller that succeeds, one that never replies, and one
// that answers with an error code. A fourth is left unticked.
TEST(SiteWindow, RunsTheTickedControllersAndFillsTheirRows) {
  test::SimProcess a(test::LoopbackSimArgs({"--address", "0:1", "--address", "0:2"}));
  test::SimProcess seven(test::LoopbackSimArgs({"--answer-code", "7"}));
  ASSERT_TRUE(a.ready() && seven.ready());
  QTemporaryDir dir;
  // The rows follow the order of the file across both lines: 0 is 正门, 1 is 车库, 2 is silent and 3
  // is seven. No simulator answers for id 9. The timeout of 300 keeps the wait for it short and
  // comes back in its failure text.
  const QString site = WriteSite(
      dir,
      QStringLiteral("[[line]]\nname = \"bus-a\"\ntcp = \"127.0.0.1:%1\"\ntimeout = 300\n"
                     "controllers = [ { id = 1, name = \"正门\" }, { id = 2, name = \"车库\" },"
                     " { id = 9, name = \"silent\" } ]\n\n"
                     "[[line]]\nname = \"bus-b\"\ntcp = \"127.0.0.1:%2\"\n"
                     "controllers = [ { id = 1, name = \"seven\" } ]\n")
          .arg(a.port())
          .arg(seven.port()));
  SiteWindow window;
  ASSERT_TRUE(window.OpenSite(site)) << window.Note().toStdString();
  ASSERT_EQ(window.table()->rowCount(), 4);
  EXPECT_EQ(Cell(window, 1, Col::kAddress), QStringLiteral("0-2"));
  EXPECT_EQ(Cell(window, 1, Col::kName), QStringLiteral("车库"));

  // 车库 is not ticked: it keeps its empty row.
  window.table()->item(1, Col::kLine)->setCheckState(Qt::Unchecked);
  // The spy is set up before the job starts, so the signal can't be missed.
  QSignalSpy finished(&window, &SiteWindow::JobFinished);
  ASSERT_TRUE(window.StartJob(jobs::SiteJobKind::kReadClock, {}, dir.filePath("out")));
  EXPECT_FALSE(window.StartJob(jobs::SiteJobKind::kReadClock));  // one run at a time
  // The wait runs the event loop, which the window needs to fill in its rows; it gives up after 20
  // seconds.
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_EQ(Cell(window, 0, Col::kResult), QStringLiteral("成功"));
  EXPECT_FALSE(Cell(window, 0, Col::kLastSeen).isEmpty());
  EXPECT_TRUE(Cell(window, 0, Col::kDone).contains(QStringLiteral("clock ")));
  EXPECT_EQ(Cell(window, 1, Col::kResult), QString());
  EXPECT_EQ(Cell(window, 2, Col::kResult), QStringLiteral("失败"));
  EXPECT_TRUE(Cell(window, 2, Col::kDone).contains(QStringLiteral("no reply within 300 ms")));
  // Last seen stays empty for a controller that never replied.
  EXPECT_TRUE(Cell(window, 2, Col::kLastSeen).isEmpty());
  EXPECT_EQ(Cell(window, 3, Col::kResult), QStringLiteral("失败"));
  EXPECT_TRUE(Cell(window, 3, Col::kDone).contains(QStringLiteral("answered 7")));
  // Only the three ticked controllers are counted. 车库 doesn't appear even under 未执行, which stays
  // 0.
  EXPECT_TRUE(window.Note().contains(QStringLiteral("成功 1，失败 2，已停止 0，未执行 0")))
      << window.Note().toStdString();
  // The results go into a folder per line, with a file named after each controller.
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out/bus-a/正门.txt"))));
}

// The unknown key stands on the fourth line of the text, and the note must name that line. The
// refused file leaves no controllers to work on, so a job can't start either.
TEST(SiteWindow, SaysWhyASiteFileIsRefused) {
  QTemporaryDir dir;
  const QString site =
      WriteSite(dir, QStringLiteral("[[line]]\nname = \"a\"\ntcp = \"127.0.0.1:1\"\nspeed = 1\n"));
  SiteWindow window;
  EXPECT_FALSE(window.OpenSite(site));
  EXPECT_TRUE(window.Note().contains(QStringLiteral("line 4: unknown key \"speed\"")))
      << window.Note().toStdString();
  EXPECT_FALSE(window.StartJob(jobs::SiteJobKind::kReadClock));
}

// "生成交付报告…" runs the report job on the ticked controllers and writes
// the PDF; a silent one is counted as not reached.
TEST(SiteWindow, WritesTheHandoverReportOfTheTickedControllers) {
  test::SimProcess a(test::LoopbackSimArgs({"--address", "0:1"}));
  ASSERT_TRUE(a.ready());
  QTemporaryDir dir;
  const QString site = WriteSite(
      dir, QStringLiteral("[[line]]\nname = \"bus-a\"\ntcp = \"127.0.0.1:%1\"\ntimeout = 300\n"
                          "controllers = [ { id = 1, name = \"正门\" }, { id = 9, name = "
                          "\"silent\" } ]\n")
               .arg(a.port()));
  SiteWindow window;
  ASSERT_TRUE(window.OpenSite(site)) << window.Note().toStdString();
  QSignalSpy finished(&window, &SiteWindow::ReportFinished);
  const QString pdf = dir.filePath(QStringLiteral("交付报告.pdf"));
  ASSERT_TRUE(window.StartReport(pdf, false));
  // Reports and jobs share the same limit of one run, so a running report also blocks a job.
  EXPECT_FALSE(window.StartJob(jobs::SiteJobKind::kReadClock));  // one run at a time
  ASSERT_TRUE(finished.wait(20000));
  // The report counts as successful although one controller was silent; argument 2 of the signal
  // carries the number not reached.
  EXPECT_TRUE(finished.at(0).at(1).toBool());
  EXPECT_EQ(finished.at(0).at(2).toInt(), 1);
  EXPECT_TRUE(QFile::exists(pdf));
  EXPECT_TRUE(window.Note().contains(QStringLiteral("1 台控制器未连通")))
      << window.Note().toStdString();
}

}  // namespace
}  // namespace rt8100::console
