/*
 * Words the questions that come before users are deleted or lines of a file are left out, and
 * shows them as message boxes. ConfirmDeleteAllUsers ties the parts together: it reads the user
 * count, lets the hook put the question made by MakeWriteQuestion, and takes a snapshot if the
 * answer asks for one. The caller may delete only after it has returned true. The snapshot reports
 * to the main window's log through a small job host that lives just for that call.
 */
#include "console/write_confirm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>

#include "commands/users.h"
#include "console/console_host.h"
#include "jobs/grants/safe_writes.h"

namespace rt8100::console {

namespace {

// A longer list would push the buttons off the screen; the log holds all.
constexpr int kListedLines = 15;

// The main window's log as the host of the snapshot's read, which runs on
// the window's thread: the window keeps painting, takes no input, and the
// read ends by itself at the last user or a position that keeps failing.
class MainLogHost final : public jobs::JobHost {
 public:
  // The address is taken once, so that the whole snapshot reads from one controller.
  explicit MainLogHost(ConsoleHost& host) : host_(host), address_(host.CurrentAddress()) {}
  void AddLine(const std::string& text) override {
    host_.AddLog(Pane::kMessages, QString::fromStdString(text));
  }
  void AddErrorLine(const std::string& text) override {
    host_.AddLog(Pane::kMessagesAndErrors, QString::fromStdString(text));
  }
  bool Running() const override { return true; }
  void ProcessEvents() override {
    // Qt holds excluded input back rather than discarding it; it is delivered once events are
    // processed without this flag.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  ControllerAddress Address() const override { return address_; }

 private:
  ConsoleHost& host_;
  const ControllerAddress address_;
};

}  // namespace

bool ConfirmDeleteAllUsers(ConsoleHost& host, QWidget* parent, const WriteConfirm& confirm) {
  int count = -1;
  // A failed read does not stop the question. The count goes back to -1, whatever the call left in
  // it, and the question then says that the number could not be read.
  if (ReadUserCount(host.link(), host.CurrentAddress(), count) != 0) count = -1;
  // The setting only presets the tick; what the answer brings back decides.
  const bool ticked = host.Settings().snapshot_before_writes;
  const jobs::WriteGoAhead answer = confirm(
      parent, MakeWriteQuestion(WriteKind::kDeleteAll, {host.CurrentAddress(), count, 0}, ticked));
  if (!answer.go) {
    host.AddLog(Pane::kMessages, QStringLiteral("  已取消，未删除任何用户"));
    host.ShowStatus(QStringLiteral("已取消，未删除任何用户"));
    return false;
  }
  if (!answer.snapshot) return true;
  MainLogHost log(host);
  jobs::Snapshot snapshot;
  // The order protects the users: true is returned only after the snapshot has succeeded, so a
  // failed one leaves the controller as it was.
  if (jobs::TakeSnapshot(host.link(), log, {}, snapshot)) return true;
  host.AddLog(Pane::kMessagesAndErrors, QStringLiteral("  未删除任何用户"));
  host.AddLog(Pane::kMessages);
  host.ShowStatus(QStringLiteral("快照未能保存，未删除任何用户"));
  return false;
}

// Hundredths of a second, rounded up in whole numbers: 37 users give (296 + 99) / 100 = 3, and 13
// give (104 + 99) / 100 = 2. No users would give 0, which is raised to 1.
int SnapshotSeconds(int users) {
  const int seconds = (users * 8 + 99) / 100;
  return seconds < 1 ? 1 : seconds;
}

// A negative users_now means that the count is not known; the text then says so and the snapshot
// box carries no estimate.
WriteQuestion MakeWriteQuestion(WriteKind kind, const jobs::DestructiveWrite& write,
                                bool snapshot_by_default) {
  WriteQuestion q;
  const QString where =
      QStringLiteral("网络分组 %1 设备ID %2 ").arg(write.address.group).arg(write.address.id);
  const QString now = write.users_now >= 0 ? QStringLiteral("现有 %1 个用户，").arg(write.users_now)
                                           : QStringLiteral("现有用户数未能读取，");
  switch (kind) {
    case WriteKind::kImport:
      q.text =
          where + now + QStringLiteral("将全部删除后导入 %1 个。继续？").arg(write.users_to_add);
      break;
    case WriteKind::kInitialise:
      q.text = where + now + QStringLiteral("初始化将全部删除。继续？");
      break;
    case WriteKind::kDeleteAll:
      q.text = where + now + QStringLiteral("将全部删除。继续？");
      break;
  }
  q.snapshot = write.users_now >= 0
                   ? QStringLiteral("先保存快照（约 %1 秒）").arg(SnapshotSeconds(write.users_now))
                   : QStringLiteral("先保存快照");
  q.snapshot_ticked = snapshot_by_default;
  return q;
}

QStringList RefusedLineTexts(const std::vector<jobs::RefusedGrantLine>& refused) {
  QStringList texts;
  for (const auto& r : refused) {
    texts << QStringLiteral("第 %1 行：").arg(r.line) + QString::fromStdString(r.reason);
  }
  return texts;
}

jobs::WriteGoAhead AskBeforeWrite(QWidget* parent, const WriteQuestion& question) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("确认"), question.text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  // Pressing Enter straight away must not delete anything.
  box.setDefaultButton(QMessageBox::No);
  auto* snapshot = new QCheckBox(question.snapshot, &box);
  snapshot->setChecked(question.snapshot_ticked);
  box.setCheckBox(snapshot);
  const bool go = box.exec() == QMessageBox::Yes;
  // The tick is reported even when the answer is no, so callers look at go first. The check box
  // belongs to the box and has to be read before this returns.
  return {go, snapshot->isChecked()};
}

bool AskImportTheRest(QWidget* parent, const QStringList& refused) {
  // With 20 refused lines, 15 are listed and the closing line gives the total of 20.
  QStringList shown = refused.mid(0, kListedLines);
  if (refused.size() > kListedLines) {
    shown << QStringLiteral("……（共 %1 行）").arg(refused.size());
  }
  QMessageBox box(QMessageBox::Warning, QStringLiteral("确认"),
                  QStringLiteral("授权文件中有 %1 行不能导入：\n").arg(refused.size()) +
                      shown.join(QLatin1Char('\n')) + QStringLiteral("\n\n导入其余用户？"),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace rt8100::console
