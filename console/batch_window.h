// The window of the console's long jobs that run on a worker thread: record
// collection, reading all information and initialisation. One class; what
// differs between the three is data (BatchWindowPlan).
//
// Each window is created once with the main window, shown modally from a
// button, and hidden when closed, so its log and bar survive between
// showings. "开始" starts a worker that runs the window's job once; "停止",
// "关闭", closing the window and destroying it clear the running flag and
// wait for the worker. The step in progress completes first.
//
// For whoever gives a window its job (the read-all and initialisation
// windows, and any later worker window):
// - Take the window from the main window: host.Batch(BatchKind::kReadAll).
// - window->SetJob([](Link& link, BatchJobHost& host) { ... }); the routine
//   runs on the worker; it gets the console's link and a host whose lines and
//   progress are handed over to the window; it must not touch widgets, and it
//   reads host.Address() for the controller (fixed for the run: the main
//   window takes no input while the window is shown modally).
// - window->ShowModal() from the button's handler.
// - A new kind of window: add a BatchKind and its BatchWindowPlan below, and
//   create it in BatchWindows::Create (batch_windows.cpp).
// - Grant export and import run on the window thread and do not use this
//   frame's worker; they can still take its layout by passing a plan and
//   driving the window's log and bar from their own loop.
#pragma once

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "console/console_host.h"
#include "console/write_confirm.h"
#include "jobs/job_host.h"
#include "link/link.h"

class QLabel;
class QProgressBar;
class QToolButton;

namespace rt8100::console {

class LogPane;

// What happens to the log pane when it passes its line limit.
enum class LogLimit {
  kNone,        // grows without limit
  kDropOldest,  // above `limit` lines, the `drop` oldest lines go
  kEmpty,       // above `limit` lines, the pane is emptied
};

struct BatchWindowPlan {
  const char* object_name;  // the form's name, e.g. "frmDataCollect"
  QString caption;
  const char* worker_name;  // the worker thread's name (15 bytes at most)
  bool stop_enabled_at_first;
  LogLimit log_limit;
  int limit = 400;
  int drop = 200;
};

enum class BatchKind { kCollect, kReadAll, kInit };

const BatchWindowPlan& PlanOf(BatchKind kind);

// The host a job routine sees on the worker: lines, progress and the running
// flag of its window, plus a note beside the progress bar (the collection
// window shows its journal there). Every change is handed over to the
// window's thread; none of the calls waits for the window.
class BatchJobHost : public jobs::JobHost {
 public:
  virtual void SetNote(const std::string& text) = 0;
  // How the job went in its own words ("已采集 12 条记录", "有 2 项读取失败"),
  // and whether it failed: the window's outcome line is made of it.
  virtual void SetOutcome(bool failed, const std::string& words) = 0;
  void SetOutcome(const std::pair<bool, std::string>& outcome) {
    SetOutcome(outcome.first, outcome.second);
  }
};

using BatchJob = std::function<void(Link& link, BatchJobHost& host)>;

class BatchWindow : public QDialog {
  Q_OBJECT

 public:
  BatchWindow(const BatchWindowPlan& plan, ConsoleHost& host, QWidget* parent = nullptr);
  // FormDestroy: a running job is stopped and waited for (all three windows;
  // a worker left running would use the link after the program closed it).
  ~BatchWindow() override;

  const BatchWindowPlan& Plan() const { return plan_; }
  void SetJob(BatchJob job) { job_ = std::move(job); }
  // Runs on the window's thread when "开始" is pressed, before the worker
  // starts; false: nothing starts (the operator said no).
  void SetStartCheck(std::function<bool()> check) { start_check_ = std::move(check); }
  // Who answers a start check's question (tests answer in place of the
  // operator); a message box by default.
  void SetWriteConfirm(WriteConfirm confirm) { confirm_ = std::move(confirm); }
  jobs::WriteGoAhead Confirm(const WriteQuestion& question) { return confirm_(this, question); }

  // Shows the window modally and returns when it is closed; `operation`
  // (the caption of the button that showed it) names the window's outcomes
  // on the status bar.
  void ShowModal(const QString& operation = QString());
  // The status bar's outcome once the window has closed: the last job run
  // (or refused start) while it was shown, else "窗口已关闭".
  QString ClosingStatus() const;
  // The outcome line of the last job: "已完成，…", "已停止，…", "已取消，未做
  // 任何更改", "失败：…"; empty before the first.
  const QString& Outcome() const { return outcome_; }

  // Stops a running job and waits for it, leaving the buttons as they are
  // (end of the program).
  void StopAndWait();

  // Whether the running flag is set.
  bool JobRunning() const { return running_.load() != 0; }
  // Whether a worker thread is still at work (tests wait for a job's end).
  bool WorkerBusy() const { return worker_busy_.load(); }

  // `StepProgress`: at or above the maximum the bar goes to 0, else +1.
  void StepProgress();
  // `AddIndentedLine`: 41 spaces, then the text.
  void AddIndentedLine(const QString& text);
  void AddLine(const QString& text);
  void SetNote(const QString& text);

  LogPane* Log() const { return edMsg; }
  QProgressBar* Progress() const { return ProgressBar1; }

 public slots:
  void btnStartClick();
  void btnStopClick();
  void btnExitClick();
  void OnClearScreen();
  void edMsgChange();

 protected:
  // FormCloseQuery + FormClose: a running job is stopped; closing only
  // hides the window.
  void closeEvent(QCloseEvent* event) override;
  // Escape closes the window the same way.
  void reject() override;

 private:
  class WorkerHost;
  friend class WorkerHost;

  void Stop();
  // Lets the window paint and take hand-overs, not input, until the worker
  // has finished its step.
  void WaitForWorker();
  void JoinWorker();
  // Worker side: hands the bar's position over unless a hand-over is still
  // pending (the pending one will show the newest position).
  void PostProgress();
  void JobEnded(unsigned generation);
  // The outcome line, to the status bar (and the log where it says more
  // than the job's own lines).
  void SetOutcomeLine(const QString& line, bool log);

  const BatchWindowPlan& plan_;
  ConsoleHost& host_;
  BatchJob job_;
  std::function<bool()> start_check_;
  WriteConfirm confirm_ = AskBeforeWrite;

  QToolButton* ToolButton1 = nullptr;
  QToolButton* btnStart = nullptr;
  QToolButton* btnStop = nullptr;
  QToolButton* btnExit = nullptr;
  LogPane* edMsg = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* lbNote = nullptr;

  // The running flag: written by the window thread (and by the worker when
  // its routine returns), read by the worker.
  std::atomic<unsigned char> running_{0};
  std::thread worker_;
  std::atomic<bool> worker_busy_{false};
  // Set while Stop waits for the worker: the window is not closed meanwhile;
  // a close asked for then is carried out once the worker has finished.
  bool stopping_ = false;
  bool close_when_stopped_ = false;
  // Start count: an end-of-job hand-over of an earlier worker leaves the
  // buttons of a later run alone.
  unsigned generation_ = 0;

  // The bar's position and maximum as the window last set them or the
  // worker last computed them; the bar widget shows them on hand-over.
  std::atomic<int> progress_{0};
  std::atomic<int> progress_max_{100};
  std::atomic<bool> progress_pending_{false};

  // The run's ending as the window learns it: the stop button, the line's
  // end (the reason line written), the job's own words.
  bool stop_pressed_ = false;
  QString line_end_;
  bool job_failed_ = false;
  QString job_words_;
  QString outcome_;
  bool ran_this_showing_ = false;
  QString operation_;
};

}  // namespace rt8100::console
