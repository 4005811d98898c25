// The console's main window: connection panel, controller address, the page
// control of operation tabs and the two log panes.
//
// The window owns no link: the program owns one Link, one TcpClient and the
// card issuer's port and hands them in; the window closes the ports when it
// goes. The window receives the client's notifications on its own
// thread by calling TcpClient::ProcessEvents from a short timer for as long as
// the client is active; ProcessEvents reads nothing, so noticing a remote
// close never takes bytes from the next command.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <vector>

#include "cardissuer/card_issuer.h"
#include "console/console_host.h"
#include "console/console_settings.h"
#include "link/link.h"
#include "link/tcp_client.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace rt8100::console {

class CommonCommandsPage;
class DirectCommandPage;
class LogPane;
class SpinEdit;

// One row of a time-edit grid: start and end time.
using TimeEditRow = std::array<QLineEdit*, 2>;

class TfrmTestMain : public QWidget, public ConsoleHost {
  Q_OBJECT

 public:
  TfrmTestMain(Link& link, TcpClient& client, CardIssuerPort& issuer,
               const ConsoleSettings& settings, QWidget* parent = nullptr);
  ~TfrmTestMain() override;

  // ConsoleHost
  Link& link() override { return link_; }
  ControllerAddress CurrentAddress() const override { return current_address_; }
  void SetLastResult(CommandResult result) override { last_result_ = result; }
  void AddLog(int level, const QString& text = QString()) override;

  CommandResult LastResult() const { return last_result_; }

  // Tabs 2-8 shown, log-on/off and close enabled, open disabled, connection
  // controls locked.
  void ShowOperationTabs();
  // The reverse; the connection controls follow the selected transport.
  void HideOperationTabs();
  // 0 link open (all locked), 1 serial selected, 2 TCP selected.
  void SetConnectionControls(int mode);

  // `WeekTimeEdits` (6 rows in WeekLimit) and `WorkTimeEdits` (4 rows in
  // WorkLimit): start and end of each time segment.
  const std::vector<TimeEditRow>& WeekTimeEdits() const { return week_time_edits_; }
  const std::vector<TimeEditRow>& WorkTimeEdits() const { return work_time_edits_; }

 private slots:
  void btnOpenPortClick();
  void btnClosePortClick();
  void cbPortTypeChange();
  void edNetGrpChange();
  void edNetIDChange();
  void edMsgChange();
  void Button44Click();
  void btnLinkOnClick();
  void btnLinkOffClick();
  void ClientSocketConnect();
  void ClientSocketDisconnect();
  void ClientSocketError(SocketErrorKind kind, int code);
  void PollSocket();
  // The card issuer: connect, disconnect, read a card into both card fields,
  // and "读卡号" of the common tab from the issuer or the controller.
  void Button1Click();
  void Button2Click();
  void btnReadCard1Click();
  void btnReadCardNoClick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  QWidget* BuildTopPanel();
  QWidget* BuildPortTab();
  QGroupBox* BuildCardIssuerGroup(QWidget* parent);
  QGroupBox* BuildReaderFormatGroup(QWidget* parent);
  void FillReadCardGroup(QGroupBox* group);
  QWidget* BuildLogPanel();
  QWidget* BuildTimeLimitTab();
  void FormCreate();
  std::vector<TimeEditRow> CreateTimeEdits(QGroupBox* box, int rows);
  void UpdateAddress();

  Link& link_;
  TcpClient& client_;
  CardIssuerPort& issuer_;
  // The port name of the last "连接端口" of the issuer group: the port that a
  // disconnect closes, whatever cbCRPort shows by then. Empty once closed.
  QString issuer_port_name_;
  ConsoleSettings settings_;
  ControllerAddress current_address_;
  CommandResult last_result_ = 0;

  // Top panel.
  SpinEdit* edNetGrp = nullptr;
  SpinEdit* edNetID = nullptr;
  QPushButton* btnLinkOn = nullptr;
  QPushButton* btnLinkOff = nullptr;
  QPushButton* Button44 = nullptr;

  QTabWidget* PageControl1 = nullptr;

  // Controller port group on TabSheet1.
  QComboBox* cbPortType = nullptr;
  QComboBox* cbPort = nullptr;
  QComboBox* cbBaudRate = nullptr;
  QComboBox* edParity = nullptr;
  QLineEdit* edHostAddr = nullptr;
  SpinEdit* edTcpPort = nullptr;
  SpinEdit* edTimeOut = nullptr;
  QPushButton* btnOpenPort = nullptr;
  QPushButton* btnClosePort = nullptr;

  // Card issuer group on TabSheet1.
  QComboBox* cbCRPort = nullptr;
  QComboBox* cbCRBaudRate = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QLineEdit* edCardSn = nullptr;
  QPushButton* btnReadCard1 = nullptr;
  // Reader format group (GroupBox7) on TabSheet1.
  QComboBox* edCardType = nullptr;
  QComboBox* edCodeType = nullptr;
  // "读卡号" on TabSheet2.
  QComboBox* cbReadDevType = nullptr;
  QPushButton* btnReadCardNo = nullptr;

  CommonCommandsPage* common_page_ = nullptr;
  DirectCommandPage* direct_page_ = nullptr;

  QGroupBox* WeekLimit = nullptr;
  QGroupBox* WorkLimit = nullptr;
  std::vector<TimeEditRow> week_time_edits_;
  std::vector<TimeEditRow> work_time_edits_;

  LogPane* edMsg = nullptr;
  LogPane* edErrMsg = nullptr;

  QTimer* socket_timer_ = nullptr;
};

}  // namespace rt8100::console
