#include "console/batch_window.h"

#include <pthread.h>

#include <chrono>
#include <thread>
#include <utility>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/console_text.h"
#include "console/job_window_frame.h"
#include "console/log_pane.h"
#include "jobs/line/line_watch.h"

namespace rt8100::console {

namespace {

constexpr int kIndent = 41;

const BatchWindowPlan kPlans[] = {
    {"frmDataCollect", QStringLiteral("记录采集"), "TCollectThread", true, LogLimit::kDropOldest},
    {"frmReadAllData", QStringLiteral("读取所有设备信息"), "TReadAllThread", false,
     LogLimit::kEmpty},
    {"frmDoorInit", QStringLiteral("门禁控制器初始化"), "TReadAllThread", false, LogLimit::kNone},
};

}  // namespace

const BatchWindowPlan& PlanOf(BatchKind kind) {
  return kPlans[static_cast<int>(kind)];
}

// Lives on the worker's stack for one run. Lines go to the window through
// queued calls, so the worker never waits for the window thread; the window
// outlives the worker (every way out of a run joins it).
class BatchWindow::WorkerHost : public BatchJobHost {
 public:
  WorkerHost(BatchWindow& window, ControllerAddress address, const Link& link)
      : window_(window), address_(address), watch_(link, 0), link_(link) {}

  void AddLine(const std::string& text) override {
    QMetaObject::invokeMethod(
        &window_, [w = &window_, line = QString::fromStdString(text)] { w->AddLine(line); },
        Qt::QueuedConnection);
  }
  void ClearLog() override {
    QMetaObject::invokeMethod(
        &window_, [w = &window_] { w->OnClearScreen(); }, Qt::QueuedConnection);
  }
  void StepProgress() override {
    const int max = window_.progress_max_.load();
    const int now = window_.progress_.load();
    window_.progress_.store(now >= max ? 0 : now + 1);
    window_.PostProgress();
  }
  void SetProgress(int position) override {
    window_.progress_.store(position);
    window_.PostProgress();
  }
  int ProgressMax() const override { return window_.progress_max_.load(); }
  void SetProgressMax(int maximum) override {
    window_.progress_max_.store(maximum);
    window_.PostProgress();
  }
  // A closed line ends the job with one line on both panes; a silent one
  // keeps it running (the operator decides) and says in the note for how long.
  bool Running() const override {
    if (window_.running_.load() != 1) return false;
    if (watch_.Check() != jobs::LineEnd::kNone) {
      if (!told_) {
        told_ = true;
        QMetaObject::invokeMethod(
            &window_,
            [w = &window_, line = QString::fromStdString(watch_.ReasonChinese())] {
              w->line_end_ = line;
              w->AddLine(line);
              w->host_.AddLog(Pane::kMessagesAndErrors, line);
            },
            Qt::QueuedConnection);
      }
      return false;
    }
    ShowSilence();
    return true;
  }
  ControllerAddress Address() const override { return address_; }
  std::string DateText(const Date& date) const override { return LogDateText(date).toStdString(); }
  std::string TimeText(const TimeOfDay& time) const override {
    return LogTimeText(time).toStdString();
  }
  void SetNote(const std::string& text) override {
    note_ = text;
    PostNote();
  }
  void SetOutcome(bool failed, const std::string& words) override {
    QMetaObject::invokeMethod(
        &window_,
        [w = &window_, failed, text = QString::fromStdString(words)] {
          w->job_failed_ = failed;
          w->job_words_ = text;
        },
        Qt::QueuedConnection);
  }

 private:
  void PostNote() const {
    const std::string text = silence_.empty() ? note_
                             : note_.empty()  ? silence_
                                              : note_ + "  " + silence_;
    QMetaObject::invokeMethod(
        &window_, [w = &window_, note = QString::fromStdString(text)] { w->SetNote(note); },
        Qt::QueuedConnection);
  }
  void ShowSilence() const {
    const std::string silence = jobs::SilenceNote(link_.UnansweredForMs());
    if (silence == silence_) return;
    silence_ = silence;
    PostNote();
  }

  BatchWindow& window_;
  const ControllerAddress address_;
  mutable jobs::LineWatch watch_;
  const Link& link_;
  mutable bool told_ = false;
  std::string note_;
  mutable std::string silence_;
};

BatchWindow::BatchWindow(const BatchWindowPlan& plan, ConsoleHost& host, QWidget* parent)
    : QDialog(parent), plan_(plan), host_(host) {
  setObjectName(QLatin1String(plan.object_name));
  setWindowTitle(plan.caption);
  setModal(true);
  SetJobWindowFont(this);
  resize(812, 594);

  const JobToolBar bar = MakeJobToolBar(this);
  ToolButton1 = bar.clear;
  btnStart = bar.start;
  btnStop = bar.stop;
  btnExit = bar.exit;
  btnStop->setEnabled(plan.stop_enabled_at_first);

  edMsg = new LogPane(this);
  edMsg->setObjectName(QStringLiteral("edMsg"));

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel7"));
  panel->setFixedHeight(21);
  ProgressBar1 = MakeJobProgressBar(panel);
  lbNote = new QLabel(panel);
  lbNote->setObjectName(QStringLiteral("lbNote"));
  lbNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Shown only with a note: the jobs without one (read-all, initialisation)
  // give the progress bar the whole width.
  lbNote->setVisible(false);
  auto* bottom = new QHBoxLayout(panel);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->addWidget(ProgressBar1, 1);
  bottom->addWidget(lbNote, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar.band);
  layout->addWidget(edMsg, 1);
  layout->addWidget(panel);

  connect(ToolButton1, &QToolButton::clicked, this, &BatchWindow::OnClearScreen);
  connect(btnStart, &QToolButton::clicked, this, &BatchWindow::btnStartClick);
  connect(btnStop, &QToolButton::clicked, this, &BatchWindow::btnStopClick);
  connect(btnExit, &QToolButton::clicked, this, &BatchWindow::btnExitClick);
}

BatchWindow::~BatchWindow() {
  StopAndWait();
}

void BatchWindow::ShowModal(const QString& operation) {
  operation_ = operation;
  ran_this_showing_ = false;
  exec();
}

QString BatchWindow::ClosingStatus() const {
  return ran_this_showing_ ? outcome_ : kWindowClosed;
}

void BatchWindow::SetOutcomeLine(const QString& line, bool log) {
  outcome_ = line;
  ran_this_showing_ = true;
  if (log) AddLine(line);
  if (operation_.isEmpty()) {
    host_.ShowStatus(line);
  } else {
    host_.ShowStatusOf(operation_, line);
  }
}

void BatchWindow::StopAndWait() {
  running_.store(0);
  JoinWorker();
}

void BatchWindow::JoinWorker() {
  // The worker never waits for this thread (its hand-overs are queued), so
  // waiting for it here cannot lock.
  if (worker_.joinable()) worker_.join();
}

void BatchWindow::btnStartClick() {
  if (start_check_ && !start_check_()) {
    // The operator said no: nothing was sent that changes the controller.
    SetOutcomeLine(QStringLiteral("已取消，未做任何更改"), true);
    return;
  }
  stop_pressed_ = false;
  line_end_.clear();
  job_failed_ = false;
  job_words_.clear();
  btnStop->setEnabled(true);
  btnStart->setEnabled(false);
  JoinWorker();
  running_.store(1);
  const unsigned generation = ++generation_;
  const ControllerAddress address = host_.CurrentAddress();
  worker_busy_.store(true);
  worker_ = std::thread([this, generation, address] {
    pthread_setname_np(pthread_self(), plan_.worker_name);
    WorkerHost host(*this, address, host_.link());
    if (job_) job_(host_.link(), host);
    running_.store(0);
    QMetaObject::invokeMethod(
        this, [this, generation] { JobEnded(generation); }, Qt::QueuedConnection);
    worker_busy_.store(false);
  });
}

void BatchWindow::Stop() {
  if (!worker_.joinable() || running_.load() != 1 || stopping_) return;
  stop_pressed_ = true;
  running_.store(0);
  WaitForWorker();
  JoinWorker();
  btnStart->setEnabled(true);
  btnStop->setEnabled(false);
}

void BatchWindow::WaitForWorker() {
  // The step under way completes first, and one transaction may take the
  // whole reply time-out (up to 100 s). Meanwhile the window keeps painting
  // and taking the worker's lines, but takes no input, and it is not closed
  // under the worker (the console would get its input back while the worker
  // still uses the link).
  stopping_ = true;
  while (worker_busy_.load()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QCoreApplication::sendPostedEvents(this);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  QCoreApplication::sendPostedEvents(this);
  stopping_ = false;
  if (std::exchange(close_when_stopped_, false)) {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
}

void BatchWindow::btnStopClick() {
  Stop();
}

void BatchWindow::btnExitClick() {
  Stop();
  close();
}

void BatchWindow::closeEvent(QCloseEvent* event) {
  if (stopping_) {
    // Closed once the worker has finished its step.
    close_when_stopped_ = true;
    event->ignore();
    return;
  }
  Stop();
  event->accept();
  QDialog::closeEvent(event);
}

void BatchWindow::reject() {
  if (stopping_) {
    close_when_stopped_ = true;
    return;
  }
  Stop();
  QDialog::reject();
}

void BatchWindow::JobEnded(unsigned generation) {
  // A job that ended by itself gives the buttons back; after a Stop they are
  // already back, and a later run keeps its own.
  if (generation != generation_ || running_.load() != 0) return;
  btnStart->setEnabled(true);
  btnStop->setEnabled(false);
  const QString words = job_words_.isEmpty() ? QString() : QStringLiteral("，") + job_words_;
  if (!line_end_.isEmpty()) {
    // The reason line is in the log already.
    SetOutcomeLine(QStringLiteral("失败：") + line_end_ + words, false);
  } else if (stop_pressed_) {
    SetOutcomeLine(QStringLiteral("已停止") + words, true);
  } else if (job_failed_) {
    SetOutcomeLine(QStringLiteral("失败") +
                       (job_words_.isEmpty() ? QString() : QStringLiteral("：") + job_words_),
                   false);
  } else {
    SetOutcomeLine(QStringLiteral("已完成") + words, false);
  }
}

void BatchWindow::PostProgress() {
  if (progress_pending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        progress_pending_.store(false);
        ProgressBar1->setMaximum(progress_max_.load());
        ProgressBar1->setValue(progress_.load());
      },
      Qt::QueuedConnection);
}

void BatchWindow::StepProgress() {
  const int now = ProgressBar1->value();
  const int next = now >= ProgressBar1->maximum() ? 0 : now + 1;
  progress_.store(next);
  ProgressBar1->setValue(next);
}

void BatchWindow::AddLine(const QString& text) {
  edMsg->AppendLine(text);
  edMsgChange();
}

void BatchWindow::AddIndentedLine(const QString& text) {
  AddLine(QString(kIndent, QLatin1Char(' ')) + text);
}

void BatchWindow::SetNote(const QString& text) {
  lbNote->setText(text);
  lbNote->setVisible(!text.isEmpty());
}

void BatchWindow::OnClearScreen() {
  edMsg->ClearLines();
}

void BatchWindow::edMsgChange() {
  if (edMsg->LineCount() <= plan_.limit) return;
  switch (plan_.log_limit) {
    case LogLimit::kNone:
      break;
    case LogLimit::kDropOldest:
      edMsg->RemoveFirstLines(plan_.drop);
      break;
    case LogLimit::kEmpty:
      edMsg->ClearLines();
      break;
  }
}

}  // namespace rt8100::console
