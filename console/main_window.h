// The console's main window: a shell around the top panel (controller
// address, log-on; top_panel.h), the page control of operation tabs (one
// page class per tab), the log panes and status bar (log_panel.h) and the
// worker windows (batch_windows.h). It keeps what the pages share through
// ConsoleHost: the last result, the name of the operation under way and the
// wait for a reply.
//
// The window owns no link: the program owns one Link, one TcpClient and the
// card issuer's port and hands them in; the port tab opens and closes them,
// and closes them when the window goes.
#pragma once

#include <QWidget>
#include <vector>

#include "cardissuer/card_issuer.h"
#include "console/batch_windows.h"
#include "console/calendar_page.h"
#include "console/console_host.h"
#include "console/console_settings.h"
#include "link/link.h"
#include "link/tcp_client.h"

class QLabel;
class QTabWidget;

namespace rt8100::console {

class CommonCommandsPage;
class DirectCommandPage;
class LogPanel;
class PortPage;
class TopPanel;
class TransactionWait;

class TfrmTestMain : public QWidget, public ConsoleHost {
  Q_OBJECT

 public:
  TfrmTestMain(Link& link, TcpClient& client, CardIssuerPort& issuer,
               const ConsoleSettings& settings, QWidget* parent = nullptr);
  ~TfrmTestMain() override;

  // ConsoleHost
  Link& link() override { return link_; }
  ControllerAddress CurrentAddress() const override;
  void SetLastResult(CommandResult result) override;
  void ShowResult(CommandResult result) override;
  void ShowStatus(const QString& outcome) override;
  void ShowStatusOf(const QString& operation, const QString& outcome) override;
  void AppendStatus(const QString& event) override;
  void AddLog(Pane pane, const QString& text = QString()) override;
  bool LinkOpen() const override { return link_open_; }
  ConsoleEvents& events() override { return events_; }
  void StopLongOperations() override;
  void SetOperationTabsEnabled(bool enabled, QWidget* keep = nullptr) override;
  const ConsoleSettings& Settings() const override { return settings_; }
  CommandResult ReadIssuerCard(std::string& number) override;
  void RefreshLinkState() override;
  void ExemptFromWaitGuard(QWidget* control, bool exempt) override;
  void AfterTransaction(std::function<void()> action) override;
  BatchWindow* Batch(BatchKind kind) override;

  CommandResult LastResult() const { return last_result_; }
  // True while a transaction of the window's thread waits for its reply.
  bool TransactionWaiting() const override;
  void SetJobProgress(const QString& progress) override;

  // Tabs 2-8 shown, log-on/off and close enabled, open disabled, connection
  // controls locked.
  void ShowOperationTabs();
  // The reverse; the connection controls follow the selected transport.
  void HideOperationTabs();

  const std::vector<TimeEditRow>& WeekTimeEdits() const { return calendar_page_->WeekTimeEdits(); }
  const std::vector<TimeEditRow>& WorkTimeEdits() const { return calendar_page_->WorkTimeEdits(); }

 private slots:
  void OnClearScreen();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The caption of every button of the operation tabs and the top panel
  // becomes the status bar's name of the operation when it is pressed.
  void FollowOperationButtons();
  // Writes the connection that just opened to the settings file, when the
  // settings ask for it.
  void RememberConnection();

  Link& link_;
  ConsoleSettings settings_;
  ConsoleEvents events_;
  CommandResult last_result_ = 0;
  bool link_open_ = false;

  TopPanel* Panel2 = nullptr;

  QTabWidget* PageControl1 = nullptr;
  PortPage* port_page_ = nullptr;
  CommonCommandsPage* common_page_ = nullptr;
  CalendarPage* calendar_page_ = nullptr;
  DirectCommandPage* direct_page_ = nullptr;

  LogPanel* Panel3 = nullptr;
  QLabel* StatusBar1 = nullptr;
  QString operation_;  // caption of the button pressed last
  TransactionWait* wait_ = nullptr;
  QWidget* long_operation_page_ = nullptr;
  BatchWindows batch_windows_;
};

}  // namespace rt8100::console
