// The grant export and import windows against the simulator, driven as an
// operator drives them: the button on "通用指令", the modal window, its file
// dialog, start, stop and close.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

#include <stdlib.h>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QElapsedTimer>

#include "commands/logon.h"
#include "commands/users.h"
#include "console/batch_window.h"
#include "console/common_commands_page.h"
#include "console/grant_windows.h"
#include "console/user_group.h"
#include "console_fixture.h"
#include "jobs/grants/grant_file.h"

namespace rt8100::console::testing {
namespace {

class GrantWindowTest : public SimConsoleTest {
 protected:
  GrantWindow* Export() { return Page()->GrantExportWindow(); }
  GrantWindow* Import() { return Page()->GrantImportWindow(); }
  CommonCommandsPage* Page() { return Find<CommonCommandsPage>("TabSheet2"); }
  static QToolButton* Tool(GrantWindow* window, const char* name) {
    return window->findChild<QToolButton*>(QLatin1String(name));
  }
  static QStringList Lines(GrantWindow* window) { return window->Log()->Lines(); }

  // Answers the next file dialog: records the name it proposes, then
  // chooses `path` (empty: cancels).
  void AnswerFileDialog(const QString& path, QString* proposed = nullptr) {
    EveryPass([path, proposed] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return false;
      if (proposed != nullptr) *proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
      if (path.isEmpty()) {
        dialog->reject();
        return true;
      }
      // Typed into the name box, as an operator would.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      EXPECT_NE(name, nullptr);
      if (name != nullptr) name->setText(path);
      static_cast<QDialog*>(dialog)->accept();  // public on the base
      return true;
    });
  }
  // Presses "停止" of `window` once its log holds a line containing `text`.
  void StopWhenLogged(GrantWindow* window, const QString& text) {
    EveryPass([window, text] {
      if (!Lines(window).filter(text).isEmpty()) {
        Tool(window, "btnStop")->click();
        return true;
      }
      return false;
    });
  }
  // The question before the users are deleted: "yes", without a snapshot.
  static void AnswerYes(GrantWindow* window) {
    window->SetWriteConfirm([](QWidget*, const WriteQuestion&) {
      return jobs::WriteGoAhead{true, false};
    });
  }
  static QStringList UserLinesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("(no file)")};
    QStringList lines;
    for (const std::string& line : jobs::SplitGrantLines(file.readAll().toStdString())) {
      lines << QString::fromStdString(line);
    }
    return lines.mid(3);
  }

  QTemporaryDir dir_;
};

// "导出权限" shows the window modally; the dialog proposes the name from
// group x 254 + ID; a name without ".txt" gets it; the log reads as the job
// writes it and ends with an empty line.
TEST_F(GrantWindowTest, ExportFromTheButtonThroughTheDialog) {
  StartAndConnect({"--demo", "--address", "3:100"});
  Find<QSpinBox>("edNetGrp")->setValue(3);
  Find<QSpinBox>("edNetID")->setValue(100);
  GrantWindow* window = Export();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("设备授权导出"));
  EXPECT_TRUE(Tool(window, "btnStop")->isEnabled());  // both enabled at the first showing

  QString proposed;
  bool was_modal = false;
  EveryPass([&] {
    if (QApplication::activeModalWidget() != window) return false;
    was_modal = true;
    AnswerFileDialog(dir_.filePath("users"), &proposed);
    Tool(window, "btnStart")->click();
    Tool(window, "btnExit")->click();
    return true;
  });
  Click("Button12");
  EXPECT_TRUE(was_modal);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(proposed, QStringLiteral("Grant862.txt"));

  const QStringList lines = Lines(window);
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[0], QStringLiteral("权限确认成功"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("读取用户数量：")));
  EXPECT_EQ(
      lines.mid(lines.size() - 3),
      (QStringList{QStringLiteral("  读取结束"), QStringLiteral("导出门禁授权结束"), QString()}));
  const QStringList users = UserLinesOf(dir_.filePath("users.txt"));
  EXPECT_EQ(users.size(), lines.filter(QStringLiteral("位用户,卡号：")).size());
  EXPECT_GT(users.size(), 10);
  EXPECT_EQ(window->Progress()->value(), users.size());
  EXPECT_TRUE(Tool(window, "btnStart")->isEnabled());
  EXPECT_FALSE(Tool(window, "btnStop")->isEnabled());

  // Shown again, the window keeps its log; a cancelled dialog adds nothing.
  window->show();
  AnswerFileDialog(QString());
  Tool(window, "btnStart")->click();
  EXPECT_EQ(Lines(window), lines);
}

// "停止" mid-way: the read in hand is logged and written, then the end line;
// the file holds exactly what was logged.
TEST_F(GrantWindowTest, StopMidwayKeepsAValidFile) {
  StartAndConnect({"--demo"});
  GrantWindow* window = Export();
  window->show();
  const QString path = dir_.filePath("part.txt");
  AnswerFileDialog(path);
  StopWhenLogged(window, QStringLiteral("读取第    3 位用户"));
  Tool(window, "btnStart")->click();

  const QStringList lines = Lines(window);
  EXPECT_EQ(lines.mid(lines.size() - 2),
            (QStringList{QStringLiteral("导出门禁授权结束"), QString()}));
  EXPECT_TRUE(lines[lines.size() - 3].startsWith(
      QStringLiteral("导出未完成：已导出 %1/")
          .arg(lines.filter(QStringLiteral("位用户,卡号：")).size())))
      << lines[lines.size() - 3].toStdString();
  EXPECT_TRUE(lines.filter(QStringLiteral("读取结束")).isEmpty());
  const QStringList read = lines.filter(QStringLiteral("位用户,卡号："));
  EXPECT_GE(read.size(), 3);
  EXPECT_LT(read.size(), 10);
  // The users read, then the line that says the export did not finish.
  const QStringList in_file = UserLinesOf(path);
  EXPECT_EQ(in_file.size(), read.size() + 1);
  EXPECT_TRUE(in_file.last().startsWith(QStringLiteral("$"))) << in_file.last().toStdString();
  EXPECT_TRUE(Tool(window, "btnStart")->isEnabled());
  EXPECT_FALSE(Tool(window, "btnStop")->isEnabled());
}

// A connection the controller closes mid-export ends the job with one line
// on both panes, instead of reading the same position again and again.
TEST_F(GrantWindowTest, AClosedConnectionEndsTheExportWithOneLine) {
  StartAndConnect({"--demo", "--close-after", "5"});
  GrantWindow* window = Export();
  window->show();
  AnswerFileDialog(dir_.filePath("closed.txt"));
  Tool(window, "btnStart")->click();
  const QStringList lines = Lines(window);
  const QString reason = QStringLiteral("与控制器的连接已断开，作业结束");
  EXPECT_EQ(lines.filter(reason).size(), 1) << lines.join('\n').toStdString();
  EXPECT_EQ(Err().filter(reason).size(), 1);
  // The log-on, the count and three positions were answered; the fourth
  // fails at most once (not when the console saw the close first).
  EXPECT_EQ(lines.filter(QStringLiteral("位用户,卡号：")).size(), 3);
  EXPECT_LE(lines.filter(QStringLiteral("位用户,失败")).size(), 1);
  EXPECT_TRUE(Tool(window, "btnStart")->isEnabled());
}

// The import asks for the file after the log-on; users.dat means
// users.dat.txt. Without that file nothing is deleted.
TEST_F(GrantWindowTest, ImportTakesTheTxtNameOfTheChosenFile) {
  StartAndConnect({"--demo"});
  GrantWindow* window = Import();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("设备授权导入"));
  window->show();
  const QString dat = dir_.filePath("users.dat");
  QFile(dat).open(QIODevice::WriteOnly);  // the file the operator picks

  QString proposed;
  AnswerFileDialog(dat, &proposed);
  AnswerYes(window);
  Tool(window, "btnStart")->click();
  EXPECT_EQ(proposed, QStringLiteral("Grant001.txt"));
  EXPECT_EQ(Lines(window), (QStringList{QStringLiteral("权限确认成功"),
                                        QStringLiteral("  读取授权文件失败：") + dat +
                                            QStringLiteral(".txt，No such file or directory")}))
      << Lines(window).join('|').toStdString();

  QFile txt(dat + QStringLiteral(".txt"));
  ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
  txt.write(
      "$h1\r\n$h2\r\n$h3\r\n00000001 0000123456 9462 40 2099-12-30\r\n"
      "00000002 00A1B2C3D4 9462 C0 2030-01-31\r\n");
  txt.close();
  Tool(window, "ToolButton1")->click();
  AnswerFileDialog(dat);
  Tool(window, "btnStart")->click();
  EXPECT_EQ(Lines(window),
            (QStringList{QStringLiteral("权限确认成功"), QStringLiteral("  删除所有用户成功 "),
                         QStringLiteral("导入门禁授权开始"),
                         QStringLiteral("  增加 用户ID:00000001 卡号:0000123456 成功"),
                         QStringLiteral("  增加 用户ID:00000002 卡号:00A1B2C3D4 成功"),
                         QStringLiteral("  已导入 2 个，失败 0 个，未发送 0 行"),
                         QStringLiteral("导入门禁授权结束")}));
  EXPECT_EQ(window->Progress()->value(), 5);
  EXPECT_EQ(window->Progress()->maximum(), 5);
  EXPECT_FALSE(Tool(window, "btnStop")->isEnabled());
}

// "关闭" during an import ends it before the next line and hides the window;
// the users added so far stay.
TEST_F(GrantWindowTest, CloseDuringTheImportEndsIt) {
  StartAndConnect();
  QFile file(dir_.filePath("many.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  for (int i = 1; i <= 60; ++i) {
    file.write(QStringLiteral("%1 %2 9462 40 2099-12-30\r\n")
                   .arg(i, 8, 10, QLatin1Char('0'))
                   .arg(i, 10, 10, QLatin1Char('0'))
                   .toLatin1());
  }
  file.close();
  GrantWindow* window = Import();
  window->show();
  AnswerYes(window);
  AnswerFileDialog(file.fileName());
  EveryPass([window] {
    if (Lines(window).filter(QStringLiteral("成功")).size() < 4) return false;
    Tool(window, "btnExit")->click();
    return true;
  });
  Tool(window, "btnStart")->click();
  EXPECT_FALSE(window->isVisible());
  const QStringList lines = Lines(window);
  EXPECT_EQ(lines.last(), QStringLiteral("导入门禁授权结束")) << lines.join('|').toStdString();
  EXPECT_LT(lines.filter(QStringLiteral("增加 用户ID")).size(), 60);
  EXPECT_TRUE(Tool(window, "btnStart")->isEnabled());
}

// A name typed into the dialog's name box opens the completion list. The
// list goes with the dialog, so the operator's first click on "停止" (through
// the window system, as a mouse click comes) stops the import.
TEST_F(GrantWindowTest, FirstStopClickAfterATypedNameStopsTheImport) {
  StartAndConnect();
  for (const char* name : {"many.txt", "many-old.txt"}) {
    QFile file(dir_.filePath(QLatin1String(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 60; ++i) {
      file.write(QStringLiteral("%1 %2 9462 40 2099-12-30\r\n")
                     .arg(i, 8, 10, QLatin1Char('0'))
                     .arg(i, 10, 10, QLatin1Char('0'))
                     .toLatin1());
    }
  }
  GrantWindow* window = Import();
  window->show();
  AnswerYes(window);

  bool list_was_open = false;
  QElapsedTimer waited;
  waited.start();
  EveryPass([&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return false;
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return false;
    const QString typed = dir_.filePath(QStringLiteral("many.txt"));
    if (name->text() != typed) {
      name->clear();
      QTest::keyClicks(name, typed);
      return false;
    }
    // The list fills once the folder is read; a bound keeps a missing list
    // from hanging the test (it then fails below).
    list_was_open = name->completer() != nullptr && name->completer()->popup()->isVisible();
    if (!list_was_open && waited.elapsed() < 10000) return false;
    static_cast<QDialog*>(dialog)->accept();
    return true;
  });
  const QString added = QStringLiteral("增加 用户ID");
  qsizetype added_at_click = -1;
  EveryPass([&] {
    if (QApplication::activeModalWidget() != window) return false;
    if (Lines(window).filter(QStringLiteral("成功")).size() < 4) return false;
    QToolButton* stop = Tool(window, "btnStop");
    added_at_click = Lines(window).filter(added).size();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      stop->mapTo(window, stop->rect().center()));
    return true;
  });
  Tool(window, "btnStart")->click();

  EXPECT_TRUE(list_was_open);
  ASSERT_GT(added_at_click, 0);
  const QStringList lines = Lines(window);
  EXPECT_EQ(lines.last(), QStringLiteral("导入门禁授权结束"));
  // At most the add in hand when the click came is still made.
  EXPECT_LE(lines.filter(added).size(), added_at_click + 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(QApplication::activePopupWidget() == nullptr);
}

// ------------------------------------------------ writes that keep users ---

class SafeWriteWindowTest : public GrantWindowTest {
 protected:
  void SetUp() override {
    GrantWindowTest::SetUp();
    ::setenv("XDG_DATA_HOME", dir_.path().toLocal8Bit().constData(), 1);
  }
  QString SnapshotDir() const { return dir_.filePath(QStringLiteral("rt8100/snapshots")); }
  QString WriteGrants(const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  }
  int UserCount() {
    int count = -1;
    EXPECT_EQ(ReadUserCount(link_, {0, 1}, count), 0);
    return count;
  }
  // The controller's snapshots, in the folder of its link.
  static QStringList Snapshots(const QString& dir) {
    QStringList found;
    QDirIterator it(dir, {QStringLiteral("controller-0-1-*.txt")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next().mid(dir.size() + 1);
    found.sort();
    return found;
  }
  static constexpr char kTwoUsers[] =
      "$h\r\n00001001 0000123450 9462 40 2099-12-30\r\n00000002 00A1B2C3D4 9462 C0 2030-01-31\r\n";
};

// Before the first deletion the import asks once, naming the controller and
// its users, with the snapshot offered ticked; "no" changes nothing, "yes"
// keeps the users in a snapshot and imports.
TEST_F(SafeWriteWindowTest, ImportAsksBeforeDeletingWithTheSnapshotOffered) {
  StartAndConnect({"--demo"});
  const int before = UserCount();
  const QString path = WriteGrants(QStringLiteral("two.txt"), kTwoUsers);
  GrantWindow* window = Import();
  window->show();
  for (bool go : {false, true}) {
    std::vector<WriteQuestion> asked;
    window->SetWriteConfirm([&asked, go](QWidget*, const WriteQuestion& q) {
      asked.push_back(q);
      return jobs::WriteGoAhead{go, q.snapshot_ticked};
    });
    Tool(window, "ToolButton1")->click();
    AnswerFileDialog(path);
    Tool(window, "btnStart")->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text,
              QStringLiteral("网络分组 0 设备ID 1 现有 %1 个用户，将全部删除后导入 2 "
                             "个。继续？")
                  .arg(before));
    EXPECT_EQ(asked[0].snapshot,
              QStringLiteral("先保存快照（约 %1 秒）").arg((before * 8 + 99) / 100));
    EXPECT_TRUE(asked[0].snapshot_ticked);
    if (!go) {
      EXPECT_EQ(Lines(window), (QStringList{QStringLiteral("权限确认成功"),
                                            QStringLiteral("  已取消，未删除任何用户")}));
      EXPECT_EQ(UserCount(), before);
      EXPECT_TRUE(Snapshots(SnapshotDir()).isEmpty());
    } else {
      EXPECT_EQ(UserCount(), 2);
      const QStringList snapshots = Snapshots(SnapshotDir());
      ASSERT_EQ(snapshots.size(), 1);
      EXPECT_EQ(Lines(window)
                    .filter(QStringLiteral("  已保存快照（%1 个用户）：").arg(before) +
                            SnapshotDir() + "/" + snapshots[0])
                    .size(),
                1);
    }
  }
}

// A file with a refused line: the dialog names it; "no" deletes nothing and
// the error pane lists it, "yes" imports the rest.
TEST_F(SafeWriteWindowTest, RefusedLinesAreNamedAndTheOperatorChooses) {
  StartAndConnect({"--demo"});
  const int before = UserCount();
  const QString path = WriteGrants(QStringLiteral("bad.txt"),
                                   "00000001 0000000001 1111 40 2030-01-01\r\n"
                                   "0000000X 0000000002 1111 40 2030-01-01\r\n");
  GrantWindow* window = Import();
  window->show();
  AnswerYes(window);
  for (bool go_on : {false, true}) {
    QStringList named;
    window->SetRefusedLinesConfirm([&named, go_on](QWidget*, const QStringList& refused) {
      named = refused;
      return go_on;
    });
    AnswerFileDialog(path);
    Tool(window, "btnStart")->click();
    EXPECT_EQ(named, QStringList{QStringLiteral("第 2 行：the user ID is not 8 decimal digits")});
    EXPECT_EQ(UserCount(), go_on ? 1 : before);
  }
  EXPECT_EQ(
      Err().filter(QStringLiteral("第 2 行不能导入：the user ID is not 8 decimal digits")).size(),
      2);
  EXPECT_EQ(Err().filter(QStringLiteral("授权文件中有 1 行不能导入，未删除任何用户")).size(), 1);
}

// "只同步差异" deletes and adds only the users that differ, without asking.
TEST_F(SafeWriteWindowTest, SyncOnlyChangesTheDifferencesWithoutAsking) {
  StartAndConnect({"--demo"});
  const int before = UserCount();
  const QString path = WriteGrants(QStringLiteral("two.txt"), kTwoUsers);
  GrantWindow* window = Import();
  window->show();
  window->SetWriteConfirm([](QWidget*, const WriteQuestion&) {
    ADD_FAILURE() << "the sync asked";
    return jobs::WriteGoAhead{false, false};
  });
  auto* sync_only = window->findChild<QCheckBox*>(QStringLiteral("cbSyncOnly"));
  ASSERT_NE(sync_only, nullptr);
  EXPECT_EQ(sync_only->text(), QStringLiteral("只同步差异"));
  sync_only->setChecked(true);
  AnswerFileDialog(path);
  Tool(window, "btnStart")->click();
  EXPECT_EQ(Lines(window).last(),
            QStringLiteral("1 added, %1 deleted, 0 changed, 1 unchanged").arg(before - 1));
  EXPECT_EQ(UserCount(), 2);
  EXPECT_EQ(Snapshots(SnapshotDir()).size(), 1);
}

// The initialisation asks on "开始", before its worker starts; "no" starts
// nothing; "yes" with the snapshot keeps the users and the read-all output.
TEST_F(SafeWriteWindowTest, InitialisationAsksBeforeItStartsAndKeepsASnapshot) {
  StartAndConnect({"--demo"});
  const int before = UserCount();
  BatchWindow* window = window_->Batch(BatchKind::kInit);
  ASSERT_NE(window, nullptr);
  window->show();
  auto* start = window->findChild<QToolButton*>(QStringLiteral("btnStart"));
  for (bool go : {false, true}) {
    std::vector<WriteQuestion> asked;
    window->SetWriteConfirm([&asked, go](QWidget*, const WriteQuestion& q) {
      asked.push_back(q);
      return jobs::WriteGoAhead{go, true};
    });
    start->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(
        asked[0].text,
        QStringLiteral("网络分组 0 设备ID 1 现有 %1 个用户，初始化将全部删除。继续？").arg(before));
    if (!go) {
      EXPECT_FALSE(window->WorkerBusy());
      EXPECT_TRUE(start->isEnabled());
      EXPECT_EQ(UserCount(), before);
      continue;
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window->WorkerBusy() && start->isEnabled(); }, 30000));
  }
  EXPECT_EQ(UserCount(), 0);
  const QStringList files = Snapshots(SnapshotDir());
  ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
  EXPECT_TRUE(files[0].endsWith(QStringLiteral("-read-all.txt")));
  EXPECT_EQ(
      window->Log()->Lines().value(1),
      QStringLiteral("  已保存快照（%1 个用户）：").arg(before) + SnapshotDir() + "/" + files[1]);
}

// "删除所有用户" asks with the count and the snapshot offered; "no" keeps
// the users, "yes" keeps them in a snapshot first, then deletes.
TEST_F(SafeWriteWindowTest, DeleteAllUsersAsksAndKeepsASnapshot) {
  StartAndConnect({"--demo"});
  const int before = UserCount();
  ASSERT_EQ(LogOn(link_, {0, 1}, "9462", "539706"), 0);
  auto* users = window_->findChild<UserGroup*>();
  ASSERT_NE(users, nullptr);
  for (bool go : {false, true}) {
    std::vector<WriteQuestion> asked;
    users->SetWriteConfirm([&asked, go](QWidget*, const WriteQuestion& q) {
      asked.push_back(q);
      return jobs::WriteGoAhead{go, q.snapshot_ticked};
    });
    const qsizetype mark = Msg().size();
    Click("Button10");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text,
              QStringLiteral("网络分组 0 设备ID 1 现有 %1 个用户，将全部删除。继续？").arg(before));
    if (!go) {
      EXPECT_EQ(MsgFrom(mark), QStringList{QStringLiteral("  已取消，未删除任何用户")});
      EXPECT_EQ(UserCount(), before);
      continue;
    }
    const QStringList snapshots = Snapshots(SnapshotDir());
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ(MsgFrom(mark),
              (QStringList{QStringLiteral("  已保存快照（%1 个用户）：").arg(before) +
                               SnapshotDir() + "/" + snapshots[0],
                           QStringLiteral(" 删除所有用户,成功"), QString()}));
  }
  EXPECT_EQ(UserCount(), 0);
}

}  // namespace
}  // namespace rt8100::console::testing
