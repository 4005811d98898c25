// The window's side of a transaction that waits for its reply.
//
// A reply may take the whole reply time-out (3 s by default, up to 100 s).
// Meanwhile the window keeps painting and shows that it waits: a busy cursor
// and, once the wait has lasted a moment, a status line naming the operation
// and the time left. The operation controls take no input while it waits:
// a click or a key press there is dropped, not queued to run after the reply
// (a double-click would otherwise run the command twice, one wait after the
// other). The page of a long operation keeps its stop button.
//
// While a loop that lets events through runs (monitoring: it has a control
// exempted from the guard), the operator's click on a button is not lost:
// the last one is carried out once the wait has ended, so its command runs
// between two of the loop's transactions, never during one, as it would if
// it had arrived between them. Key presses are still dropped.
//
// The order of operations does not change: the handler that started the
// transaction continues, on the window's thread, only after the reply or the
// time-out. The exchange itself runs on a short-lived thread of its own; a
// transaction started on any other thread (a batch window's worker) waits
// where it is.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "link/link.h"

class QLabel;
class QWidget;

namespace rt8100::console {

class TransactionWait final : public QObject, public ExchangeRunner {
 public:
  // status: where the wait line goes (its text is put back afterwards);
  // operation: the name of the operation under way, asked when a wait begins.
  TransactionWait(QLabel* status, std::function<QString()> operation, QObject* parent = nullptr);
  ~TransactionWait() override;

  // The areas whose controls take no input while a transaction waits.
  void SetGuarded(std::vector<QWidget*> areas);
  // A control or page inside them that keeps its input, or no longer does:
  // the page of a long operation (whose own lock leaves only its stop button
  // enabled), the stop button of a loop. Without it a loop whose controller
  // does not answer, waiting nearly all the time, could not be stopped.
  void Exempt(QWidget* widget, bool exempt);

  bool Waiting() const { return waiting_; }
  // Runs action now, or when the wait under way has ended (queued behind it,
  // on the window's thread): for what must not happen to the line while the
  // exchange uses it, such as closing the serial port.
  void AfterWait(std::function<void()> action);
  // The wait line as the status bar shows it, for `seconds_left` seconds.
  static QString WaitLine(const QString& operation, double seconds_left);
  // Inside a job that reports its progress, the job's own: "导出权限：进度
  // 12/34，已用 9.0 秒，等待控制器应答" (one exchange's time left would
  // count down afresh for every exchange of the job).
  static QString JobWaitLine(const QString& operation, const QString& progress,
                             double seconds_used);
  // The progress of the job under way ("12/34") and its start; an empty
  // text: no job reports one.
  void SetJobProgress(const QString& progress);

  bool Run(const std::function<bool()>& exchange, int timeout_ms) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool LoopRunning() const;
  void NoteClick(const QWidget* widget, const QEvent* event);

  QPointer<QLabel> status_;
  std::function<QString()> operation_;
  std::vector<QPointer<QWidget>> guarded_;
  std::vector<QPointer<QWidget>> exempt_;
  std::vector<std::function<void()>> after_wait_;
  // The button clicked during this wait while a loop runs; see above.
  QPointer<QWidget> deferred_click_;
  QPointer<QWidget> pressed_;
  bool waiting_ = false;
  QString job_progress_;
  QElapsedTimer job_clock_;
};

}  // namespace rt8100::console
