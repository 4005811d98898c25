// The status bar states how the last operation went, the job windows
// included: each window, driven to each of its endings, leaves its outcome on
// the bar when the job ends and when the window closes; and a command's
// success stays on the bar when the peer closes the connection afterwards.
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <functional>

#include "console/batch_window.h"
#include "console/common_commands_page.h"
#include "console/grant_windows.h"
#include "console/log_pane.h"
#include "console_fixture.h"
#include "link/gb2312.h"

namespace rt8100::console::testing {
namespace {

class WindowOutcomeTest : public SimConsoleTest {
 protected:
  QString Status() const { return Find<QLabel>("StatusBar1")->text(); }
  static QToolButton* Tool(QWidget* window, const char* name) {
    return window->findChild<QToolButton*>(QLatin1String(name));
  }
  CommonCommandsPage* Page() { return Find<CommonCommandsPage>("TabSheet2"); }

  // Presses `button`; once `window` shows modally, runs `drive` on it and
  // closes it. Returns the bar as the job's end left it, before the close.
  QString DriveWindow(const char* button, QWidget* window,
                      const std::function<void(QWidget*)>& drive) {
    QString at_end;
    EveryPass([&, window] {
      if (QApplication::activeModalWidget() != window) return false;
      drive(window);
      at_end = Status();
      Tool(window, "btnExit")->click();
      return true;
    });
    Find<QLabel>("StatusBar1")->setText(QStringLiteral("-"));
    Click(button);
    return at_end;
  }

  // Starts a worker window's job and waits for its end, stopping it first
  // when `stop` is set.
  static void RunBatch(QWidget* widget, bool stop) {
    auto* window = static_cast<BatchWindow*>(widget);
    Tool(window, "btnStart")->click();
    if (stop) {
      ASSERT_TRUE(QTest::qWaitFor([window] { return window->Log()->LineCount() > 0; }, 10000));
      Tool(window, "btnStop")->click();
    }
    ASSERT_TRUE(QTest::qWaitFor([window] { return !window->WorkerBusy(); }, 20000));
    QTest::qWait(20);  // the end's hand-over
  }

  // Answers the grant window's next file dialog with `path` (empty: cancel).
  void AnswerFileDialog(const QString& path) {
    EveryPass([path] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return false;
      if (path.isEmpty()) {
        dialog->reject();
        return true;
      }
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
      static_cast<QDialog*>(dialog)->accept();
      return true;
    });
  }
  std::function<void(QWidget*)> StartGrantJob(const QString& path) {
    return [this, path](QWidget* window) {
      AnswerFileDialog(path);
      Tool(window, "btnStart")->click();
    };
  }
  QString WriteGrantFile(const char* name, const std::string& utf8) {
    const QString path = dir_.filePath(QLatin1String(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Utf8ToGb2312(utf8)));
    return path;
  }

  QTemporaryDir dir_;
};

const std::string kHeader =
    "$RT8100\r\n$格式：C8_C10_C4_C2_C10\r\n$用户ID 卡号 密码 权 结束日期\r\n";
const std::string kUser = "00000001 0000123456 9462 40 2099-12-30\r\n";

TEST_F(WindowOutcomeTest, WorkerWindowsEndingsReachTheBar) {
  StartAndConnect({"--demo", "--reply-delay", "20"});
  BatchWindow* read_all = window_->Batch(BatchKind::kReadAll);
  BatchWindow* init = window_->Batch(BatchKind::kInit);
  BatchWindow* collect = window_->Batch(BatchKind::kCollect);

  EXPECT_EQ(DriveWindow("Button38", read_all, [](QWidget* w) { RunBatch(w, false); }),
            QStringLiteral("读取所有参数：已完成"));
  EXPECT_EQ(Status(), QStringLiteral("读取所有参数：已完成"));

  EXPECT_EQ(DriveWindow("Button38", read_all, [](QWidget* w) { RunBatch(w, true); }),
            QStringLiteral("读取所有参数：已停止"));
  EXPECT_EQ(read_all->Log()->Lines().last(), QStringLiteral("已停止"));
  EXPECT_EQ(Status(), QStringLiteral("读取所有参数：已停止"));

  // Shown and closed without a start: nothing ran.
  DriveWindow("Button38", read_all, [](QWidget*) {});
  EXPECT_EQ(Status(), QStringLiteral("读取所有参数：窗口已关闭"));

  // The operator says no to the question before the initialisation.
  init->SetWriteConfirm([](QWidget*, const WriteQuestion&) { return jobs::WriteGoAhead{false}; });
  DriveWindow("Button73", init, [](QWidget* w) { Tool(w, "btnStart")->click(); });
  EXPECT_EQ(Status(), QStringLiteral("设备初始化：已取消，未做任何更改"));
  EXPECT_EQ(init->Log()->Lines().last(), QStringLiteral("已取消，未做任何更改"));

  // Collection runs until stopped; the bar counts what it collected.
  DriveWindow("Button37", collect, [](QWidget* w) { RunBatch(w, true); });
  EXPECT_TRUE(Status().startsWith(QStringLiteral("记录采集：已停止，已采集 ")))
      << Status().toStdString();
}

TEST_F(WindowOutcomeTest, AJobWhoseLineClosesFailsWithTheReason) {
  StartAndConnect({"--demo", "--reply-delay", "20"});
  BatchWindow* collect = window_->Batch(BatchKind::kCollect);
  DriveWindow("Button37", collect, [this](QWidget* w) {
    auto* window = static_cast<BatchWindow*>(w);
    Tool(window, "btnStart")->click();
    ASSERT_TRUE(QTest::qWaitFor([window] { return window->Log()->LineCount() > 0; }, 10000));
    sim_.reset();  // the controller goes away mid-collection
    ASSERT_TRUE(QTest::qWaitFor([window] { return !window->WorkerBusy(); }, 20000));
    QTest::qWait(20);
  });
  // The reason, then what was done before it.
  EXPECT_TRUE(Status().startsWith(
      QStringLiteral("记录采集：失败：与控制器的连接已断开，作业结束，已采集 ")))
      << Status().toStdString();
}

TEST_F(WindowOutcomeTest, GrantWindowsEndingsReachTheBar) {
  StartAndConnect({"--demo"});
  GrantWindow* exporter = Page()->GrantExportWindow();
  GrantWindow* importer = Page()->GrantImportWindow();
  importer->SetWriteConfirm([](QWidget*, const WriteQuestion&) {
    return jobs::WriteGoAhead{true, false};
  });
  importer->SetRefusedLinesConfirm([](QWidget*, const QStringList&) { return false; });

  struct Case {
    const char* button;
    GrantWindow* window;
    QString file;  // empty: the dialog is cancelled
    QString status;
    QString logged;  // the window's last line, when the outcome is logged
  };
  const Case cases[] = {
      {"Button12", exporter, {}, QStringLiteral("导出权限：已取消，未选择文件"), {}},
      {"Button12", exporter, dir_.filePath("all.txt"), QStringLiteral("导出权限：已完成"), {}},
      {"Button13",
       importer,
       WriteGrantFile("partial.txt", kHeader + kUser + "$导出未完成：已导出 1/3 个用户\r\n"),
       QStringLiteral("导入权限：已拒绝：授权文件是未完成的导出，未做任何更改"),
       {}},
      {"Button13",
       importer,
       WriteGrantFile("refused.txt", kHeader + kUser + "0000000X\r\n"),
       QStringLiteral("导入权限：已拒绝：授权文件中有 1 行不能导入，未做任何更改"),
       {}},
      {"Button13",
       importer,
       WriteGrantFile("one.txt", kHeader + kUser),
       QStringLiteral("导入权限：已完成"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.toStdString());
    const QString at_end = DriveWindow(c.button, c.window, StartGrantJob(c.file));
    EXPECT_EQ(at_end, c.status);
    EXPECT_EQ(Status(), c.status);
  }
}

// A log-on refused on a line that answers nothing names the link's reason,
// in the window and on the bar, not only "权限确认失败".
TEST_F(WindowOutcomeTest, AFailedLogOnNamesItsReason) {
  StartAndConnect({"--drop-every", "1"}, 500);
  GrantWindow* exporter = Page()->GrantExportWindow();
  DriveWindow("Button12", exporter, StartGrantJob(dir_.filePath("none.txt")));
  EXPECT_TRUE(Status().startsWith(QStringLiteral("导出权限：失败：错误号:-1")))
      << Status().toStdString();
  const QStringList lines = exporter->Log()->Lines();
  EXPECT_TRUE(lines.contains(QStringLiteral("权限确认失败")));
  EXPECT_TRUE(lines.filter(QStringLiteral("失败：错误号:-1")).size() == 1)
      << lines.join('|').toStdString();
}

// The third command succeeds and the simulator then closes the connection:
// the bar keeps the success and adds what happened after.
TEST_F(WindowOutcomeTest, ASuccessStaysWhenThePeerClosesAfterIt) {
  StartAndConnect({"--close-after", "3"});
  Click("Button88");
  Click("Button88");
  Click("Button88");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !TabsShown(); }, 5000));
  EXPECT_EQ(Status(), QStringLiteral("读版本号：成功；随后连接被对方关闭"));
}

}  // namespace
}  // namespace rt8100::console::testing
