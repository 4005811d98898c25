#include "console/grant_windows.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/console_text.h"
#include "console/job_window_frame.h"
#include "console/log_pane.h"
#include "jobs/grants/grant_file.h"
#include "jobs/grants/grant_sync.h"
#include "jobs/line/line_watch.h"

namespace rt8100::console {

// The job's host for one run. The window may go away while the loop lets
// events run (the program ends); from then on nothing touches it and the
// job finds its running flag cleared. A closed line ends the job with one
// line on both panes, as the batch windows end theirs; a silent one keeps it
// running (the operator decides).
class GrantWindow::Host final : public jobs::JobHost {
 public:
  Host(GrantWindow& window, ConsoleHost& console)
      : window_(&window), console_(console), watch_(console.link(), 0) {}

  void AddLine(const std::string& text) override {
    if (!window_) return;
    window_->edMsg->AppendLine(QString::fromStdString(text));
    if (!text.empty()) window_->last_line_ = QString::fromStdString(text).trimmed();
  }
  void SetProgress(int position) override {
    if (!window_) return;
    window_->ProgressBar1->setValue(position);
    console_.SetJobProgress(QStringLiteral("%1/%2").arg(position).arg(ProgressMax()));
  }
  int ProgressMax() const override { return window_ ? window_->ProgressBar1->maximum() : 100; }
  void SetProgressMax(int maximum) override {
    if (window_) window_->ProgressBar1->setMaximum(maximum);
  }
  // A failure line also reaches the main window's error pane.
  void AddErrorLine(const std::string& text) override {
    AddLine(text);
    console_.AddLog(Pane::kMessagesAndErrors, QString::fromStdString(text).trimmed());
  }
  // The line is asked first: the console's own handling of a closed
  // connection may have cleared the flag already, and the reason is told
  // whichever noticed first.
  bool Running() const override {
    if (!window_) return false;
    if (watch_.Check() == jobs::LineEnd::kNone) return window_->running_;
    if (!told_) {
      told_ = true;
      const QString reason = QString::fromStdString(watch_.ReasonChinese());
      window_->line_end_ = reason;
      window_->edMsg->AppendLine(reason);
      console_.AddLog(Pane::kMessagesAndErrors, reason);
    }
    return false;
  }
  void ProcessEvents() override {
    if (window_) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  ControllerAddress Address() const override { return console_.CurrentAddress(); }
  // The log holds the job's own line; the window's outcome line names the
  // result the line does not.
  void NoteFailure(const std::string& /*what*/, CommandResult result) override {
    if (window_) window_->last_failure_ = result;
  }
  std::string DateText(const Date& date) const override { return LogDateText(date).toStdString(); }
  std::string TimeText(const TimeOfDay& time) const override {
    return LogTimeText(time).toStdString();
  }

 private:
  QPointer<GrantWindow> window_;
  ConsoleHost& console_;
  mutable jobs::LineWatch watch_;
  mutable bool told_ = false;
};

GrantWindow::GrantWindow(const Form& form, ConsoleHost& host, PasswordSource passwords,
                         QWidget* parent)
    : QDialog(parent), host_(host), passwords_(std::move(passwords)) {
  setObjectName(QLatin1String(form.object_name));
  setWindowTitle(form.caption);
  setModal(true);
  SetJobWindowFont(this);
  resize(form.width, form.height);

  const JobToolBar bar = MakeJobToolBar(this);
  ToolButton1 = bar.clear;
  btnStart = bar.start;
  btnStop = bar.stop;
  btnExit = bar.exit;

  // No line limit: an export of thousands of users keeps every line.
  edMsg = new LogPane(this);
  edMsg->setObjectName(QStringLiteral("edMsg"));

  ProgressBar1 = MakeJobProgressBar(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar.band);
  layout->addWidget(edMsg, 1);
  layout->addWidget(ProgressBar1);

  dialog_ = new QFileDialog(this);
  dialog_->setObjectName(QLatin1String(form.dialog_name));
  dialog_->setAcceptMode(form.save_dialog ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog_->setFileMode(form.save_dialog ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The name the operator confirms is not always the file written (".txt"
  // is appended), so a prompt about the chosen name would ask about the
  // wrong file; the export replaces the file it writes.
  dialog_->setOption(QFileDialog::DontConfirmOverwrite, true);
  // A completion list still open when the dialog closes stays behind as a
  // popup that takes the next click anywhere to close itself: the first
  // "停止" or "关闭" of the job that starts next would be lost.
  connect(dialog_, &QDialog::finished, this, [this] {
    for (QCompleter* completer : dialog_->findChildren<QCompleter*>()) {
      if (completer->popup() != nullptr) completer->popup()->hide();
    }
  });

  connect(ToolButton1, &QToolButton::clicked, this, &GrantWindow::OnClearScreen);
  connect(btnStart, &QToolButton::clicked, this, &GrantWindow::btnStartClick);
  connect(btnStop, &QToolButton::clicked, this, &GrantWindow::btnStopClick);
  connect(btnExit, &QToolButton::clicked, this, &GrantWindow::btnExitClick);
  // A link that closes, or a main window that closes, ends the loop before
  // its next transaction.
  connect(&host.events(), &ConsoleEvents::StopRequested, this, [this] { running_ = false; });
}

void GrantWindow::ShowModal(const QString& operation) {
  operation_ = operation;
  ran_this_showing_ = false;
  exec();
}

QString GrantWindow::ClosingStatus() const {
  return ran_this_showing_ ? outcome_ : kWindowClosed;
}

void GrantWindow::btnStopClick() {
  if (in_job_ && running_) stop_pressed_ = true;
  running_ = false;
}

void GrantWindow::btnExitClick() {
  if (in_job_ && running_) stop_pressed_ = true;
  running_ = false;
  close();
}

void GrantWindow::OnClearScreen() {
  edMsg->ClearLines();
}

void GrantWindow::closeEvent(QCloseEvent* event) {
  if (in_job_ && running_) stop_pressed_ = true;
  running_ = false;
  event->accept();
  QDialog::closeEvent(event);
}

void GrantWindow::reject() {
  if (in_job_ && running_) stop_pressed_ = true;
  running_ = false;
  QDialog::reject();
}

std::optional<std::string> GrantWindow::ChooseFile(const std::string& proposed) {
  dialog_->setNameFilter(QStringLiteral("Text Files (*.txt)"));
  dialog_->selectFile(QString::fromStdString(proposed));
  if (dialog_->exec() != QDialog::Accepted || dialog_->selectedFiles().isEmpty()) {
    file_cancelled_ = true;
    return std::nullopt;
  }
  return jobs::WithTxtExtension(dialog_->selectedFiles().first().toStdString());
}

void GrantWindow::SetRunning(bool running) {
  running_ = running;
  btnStart->setEnabled(!running);
  btnStop->setEnabled(running);
}

jobs::GrantStart GrantWindow::MakeStart() {
  jobs::GrantStart start;
  if (passwords_) start.passwords = passwords_();
  QPointer<GrantWindow> self(this);
  start.choose_file = [self](const std::string& proposed) -> std::optional<std::string> {
    if (!self) return std::nullopt;
    return self->ChooseFile(proposed);
  };
  start.running_changed = [self](bool running) {
    if (self) self->SetRunning(running);
  };
  const bool snapshot = host_.Settings().snapshot_before_writes;
  start.safety.snapshot = snapshot;
  start.safety.confirm = [self, snapshot](const jobs::DestructiveWrite& write) {
    if (!self) return jobs::WriteGoAhead{false, false};
    return self->confirm_(self, MakeWriteQuestion(WriteKind::kImport, write, snapshot));
  };
  start.safety.go_on_without = [self](const std::vector<jobs::RefusedGrantLine>& refused) {
    return self && self->refused_(self, RefusedLineTexts(refused));
  };
  return start;
}

void GrantWindow::RunJob(const std::function<jobs::GrantJobOutcome(Link&, jobs::JobHost&)>& routine,
                         const QString& done) {
  // A second click cannot come through while the loop runs ("开始" is
  // disabled), but the handler may be called directly.
  if (in_job_) return;
  QPointer<GrantWindow> self(this);
  in_job_ = true;
  stop_pressed_ = false;
  file_cancelled_ = false;
  line_end_.clear();
  last_line_.clear();
  last_failure_ = 0;
  jobs::GrantJobOutcome outcome;
  {
    Host host(*this, host_);
    outcome = routine(host_.link(), host);
  }
  if (!self) return;
  host_.SetJobProgress(QString());
  in_job_ = false;
  const auto [line, log] = OutcomeLine(outcome, done);
  outcome_ = line;
  ran_this_showing_ = true;
  if (log) edMsg->AppendLine(line);
  if (operation_.isEmpty()) {
    host_.ShowStatus(line);
  } else {
    host_.ShowStatusOf(operation_, line);
  }
}

std::pair<QString, bool> GrantWindow::OutcomeLine(const jobs::GrantJobOutcome& outcome,
                                                  const QString& done) const {
  const QString failure =
      last_failure_ != 0
          ? QStringLiteral("（") + ResultStatusText(last_failure_) + QStringLiteral("）")
          : QString();
  if (file_cancelled_) return {QStringLiteral("已取消，未选择文件"), false};
  // The job's reason line is in the log already.
  if (!line_end_.isEmpty()) return {QStringLiteral("失败：") + line_end_, false};
  if (outcome.cancelled) return {QStringLiteral("已取消，未做任何更改"), false};
  if (outcome.partial_line > 0) {
    return {QStringLiteral("已拒绝：授权文件是未完成的导出，未做任何更改"), false};
  }
  if (outcome.no_user_line) return {QStringLiteral("已拒绝：授权文件中没有用户行"), false};
  if (!outcome.refused.empty() && !outcome.completed && !stop_pressed_ && !outcome.interrupted) {
    return {QStringLiteral("已拒绝：授权文件中有 %1 行不能导入，未做任何更改")
                .arg(outcome.refused.size()),
            false};
  }
  // The job's log says how far a stopped export or import got.
  if (stop_pressed_ && !outcome.completed) return {QStringLiteral("已停止"), false};
  if (outcome.ok()) return {done, false};
  if (outcome.completed) {
    return {done + QStringLiteral("，但有失败行（见上）") + failure, false};
  }
  // The result the log's own line does not name; else that line.
  if (!failure.isEmpty()) {
    return {QStringLiteral("失败：") + ResultStatusText(last_failure_), true};
  }
  return {QStringLiteral("失败") +
              (last_line_.isEmpty() ? QString() : QStringLiteral("：") + last_line_),
          false};
}

TfrmGrantExport::TfrmGrantExport(ConsoleHost& host, PasswordSource passwords, QWidget* parent)
    : GrantWindow(
          {"frmGrantExport", QStringLiteral("设备授权导出"), 469, 386, "ExportDialog", true}, host,
          std::move(passwords), parent) {}

void TfrmGrantExport::btnStartClick() {
  RunJob([this](Link& link, jobs::JobHost& host) {
    return jobs::StartGrantExport(link, host, MakeStart());
  });
}

TfrmGrantImport::TfrmGrantImport(ConsoleHost& host, PasswordSource passwords, QWidget* parent)
    : GrantWindow(
          {"frmGrantImport", QStringLiteral("设备授权导入"), 496, 375, "ImportDialog", false}, host,
          std::move(passwords), parent) {
  auto* band = findChild<QFrame*>(QStringLiteral("CoolBar1"));
  cbSyncOnly = new QCheckBox(QStringLiteral("只同步差异"), band);
  cbSyncOnly->setObjectName(QStringLiteral("cbSyncOnly"));
  cbSyncOnly->setToolTip(
      QStringLiteral("只删除、修改和增加与文件不同的用户，控制器中的其他用户保持不变"));
  band->layout()->addWidget(cbSyncOnly);
}

void TfrmGrantImport::btnStartClick() {
  if (cbSyncOnly->isChecked()) {
    RunJob(
        [this](Link& link, jobs::JobHost& host) {
          return jobs::StartGrantSync(link, host, MakeStart(), false).job;
        },
        QStringLiteral("已同步"));
    return;
  }
  RunJob([this](Link& link, jobs::JobHost& host) {
    return jobs::StartGrantImport(link, host, MakeStart());
  });
}

}  // namespace rt8100::console
