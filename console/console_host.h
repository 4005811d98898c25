// What an operation page of the main window needs from the window: the link,
// the controller address, the result of the last operation, the log, the
// console's settings and the window-wide events a page reacts to.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/console_settings.h"
#include "link/link.h"

class QWidget;

namespace rt8100::console {

class BatchWindow;
enum class BatchKind;

// The status bar's outcome of a button that shows a worker window, once the
// window has closed: the window itself shows how its job went.
inline const QString kWindowClosed = QStringLiteral("窗口已关闭");

// The application's title, on the message boxes of the console.
inline const QString kApplicationTitle = QStringLiteral("RT8100测试程序");

// Window-wide happenings, emitted by the main window on its own thread.
// Pages connect with themselves as context, so a page that goes away stops
// listening.
class ConsoleEvents : public QObject {
  Q_OBJECT

 signals:
  // The operation tabs were shown (a serial link opened, a TCP connect
  // reported connected) or hidden again.
  void LinkOpened();
  void LinkClosed();
  // Every loop that runs on the window's thread ends before its next
  // transaction: the link is closing or closed, or the window is closing.
  void StopRequested();
  // A card number read from the card issuer (or from the controller by the
  // read-card group), for every card number field that takes it.
  void CardNumberRead(const QString& number);
  // "清除屏幕": panes beside the main window's log empty theirs as well.
  void ScreenCleared();
};

// The log panes a line goes to: the all-messages pane ("所有信息"), or that
// pane and the error pane ("异常信息") as well.
enum class Pane { kMessages = 1, kMessagesAndErrors = 2 };

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;
  virtual Link& link() = 0;
  // `CurrentAddress`: where every command of the console is sent.
  virtual ControllerAddress CurrentAddress() const = 0;
  // `LastResult`; the status bar shows it.
  virtual void SetLastResult(CommandResult result) = 0;
  // The status bar only: the result of a handler that keeps LastResult as it
  // is (log-on, log-off, password change, clock setting).
  virtual void ShowResult(CommandResult result) = 0;
  // The status bar only: the operation under way (the button pressed last)
  // and an outcome that is not a command result ("窗口已关闭").
  virtual void ShowStatus(const QString& outcome) = 0;
  // The same for a named operation: a loop's passes name the loop even when
  // another button was pressed between them.
  virtual void ShowStatusOf(const QString& operation, const QString& outcome) = 0;
  // An event of the connection that nobody asked for (the peer closed it):
  // added after the outcome the bar shows, which stays, since that outcome
  // is still true.
  virtual void AppendStatus(const QString& event) { ShowStatus(event); }
  // `AddLog`: the line to its panes (a value outside Pane goes nowhere); an
  // empty text is an empty line. Lines that a page writes "to edMsg only"
  // go to Pane::kMessages.
  virtual void AddLog(Pane pane, const QString& text = QString()) = 0;
  // True while the operation tabs are shown.
  virtual bool LinkOpen() const = 0;
  virtual ConsoleEvents& events() = 0;
  // Asks every loop on the window's thread to end (ConsoleEvents::StopRequested).
  virtual void StopLongOperations() = 0;
  // While a handler runs a loop that lets events through, every operation
  // page except `keep` (the page running it, which locks its own controls
  // but its stop button) and the top panel take no input; true undoes it.
  virtual void SetOperationTabsEnabled(bool enabled, QWidget* keep = nullptr) = 0;
  virtual const ConsoleSettings& Settings() const = 0;
  // One card from the card issuer, decoded with the reader format chosen on
  // the port tab; the result of DecodeCardNumber.
  virtual CommandResult ReadIssuerCard(std::string& number) = 0;
  // Takes in at once what the transport has noticed about the link (a TCP
  // peer that closed), so that a loop whose command just failed learns before
  // its next transaction that the link is gone, not only at the next poll.
  virtual void RefreshLinkState() {}
  // The worker window of a long job, created once with the main window
  // (batch_window.h); null in a host without them.
  virtual BatchWindow* Batch(BatchKind /*kind*/) { return nullptr; }
  // While a transaction waits for its reply, the operation tabs and the top
  // panel take no input (it is dropped, not queued). A loop's stop control
  // that the loop's own lock leaves enabled keeps its input while exempt.
  virtual void ExemptFromWaitGuard(QWidget* /*control*/, bool /*exempt*/) {}
  // True while a transaction of the window's thread waits for its reply.
  virtual bool TransactionWaiting() const { return false; }
  // A job on the window's thread tells how far it is ("12/34"), for the wait
  // line of its exchanges; an empty text when it ends.
  virtual void SetJobProgress(const QString& /*progress*/) {}
  // Runs action now, or once the transaction waiting for its reply has ended:
  // for what must not touch the line while the exchange uses it.
  virtual void AfterTransaction(std::function<void()> action) { action(); }
};

// Whether a handler keeps its result as LastResult (the status bar shows
// it), or shows it on the status bar only (log-on, log-off, password
// change, clock setting: handlers that keep LastResult as it is).
enum class KeepResult { kLastResult, kStatusBarOnly };

// How an operation's outcome is worded in the log.
struct OutcomeWords {
  QString success;  // the line on 0
  QString failure;  // the line on any other result, unless `answers` words it
  // Results with a line of their own (" 已满" for 226, say).
  std::vector<std::pair<CommandResult, QString>> answers = {};
  Pane failure_pane = Pane::kMessages;  // the success line is always kMessages
  KeepResult keep = KeepResult::kLastResult;
  bool closing_blank = true;  // the empty line that separates operations
};

// The end of a handler: the result kept or shown, the line its result
// calls for, and the closing empty line.
void LogOutcome(ConsoleHost& host, CommandResult result, const OutcomeWords& words);

// Text received from the controller (version, names) as the commands deliver
// it: already turned from the controller's GB2312 into UTF-8.
QString ControllerText(const std::string& utf8);

}  // namespace rt8100::console
