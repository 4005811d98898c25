// The questions the console asks before a job deletes a controller's users
// (the import, the initialisation, "删除所有用户"), and before an import goes
// on without the lines of its file that would be refused.
//
// Each window holds its own hook so that a test can answer in place of the
// operator; by default the hook shows a message box. The texts are built
// here, apart from the box, so that the hook sees exactly what the operator
// would read.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "jobs/grants/grant_jobs.h"

class QWidget;

namespace rt8100::console {

class ConsoleHost;

struct WriteQuestion {
  QString text;  // "网络分组 0 设备ID 1 现有 37 个用户，将全部删除后导入 35 个。继续？"
  QString snapshot;  // the box that offers the snapshot: "先保存快照（约 3 秒）"
  bool snapshot_ticked = true;
};

using WriteConfirm = std::function<jobs::WriteGoAhead(QWidget* parent, const WriteQuestion&)>;
// True: import the other lines.
using RefusedLinesConfirm = std::function<bool(QWidget* parent, const QStringList& refused)>;

// What the question is about.
enum class WriteKind { kImport, kInitialise, kDeleteAll };

// The question for `write`; `users_to_add` counts only for an import.
WriteQuestion MakeWriteQuestion(WriteKind kind, const jobs::DestructiveWrite& write,
                                bool snapshot_by_default);

// A snapshot reads the users as the export does: 0.05–0.08 s a user at 9600
// baud; the estimate takes the slower end, at least one second.
int SnapshotSeconds(int users);

// "第 3 行：the user ID is not 8 decimal digits", one per refused line.
QStringList RefusedLineTexts(const std::vector<jobs::RefusedGrantLine>& refused);

// Before "删除所有用户": reads the user count, asks, and keeps the users in a
// snapshot when the operator leaves the box ticked. False: nothing may be
// deleted (the operator said no, or the snapshot could not be taken; the
// log says which).
bool ConfirmDeleteAllUsers(ConsoleHost& host, QWidget* parent, const WriteConfirm& confirm);

// The message boxes the hooks show by default.
jobs::WriteGoAhead AskBeforeWrite(QWidget* parent, const WriteQuestion& question);
bool AskImportTheRest(QWidget* parent, const QStringList& refused);

}  // namespace rt8100::console
