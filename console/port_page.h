// The tab "通讯端口": the controller's port (serial or TCP), the card
// issuer's port with its read-card button, and the reader format with which
// issuer data become card numbers.
//
// The page opens and closes the link; it reports the outcome through
// LinkShown/LinkHidden and the window shows or hides the operation tabs.
// It receives the client socket's notifications on its own thread by calling
// TcpClient::ProcessEvents from a short timer for as long as the client is
// active; ProcessEvents reads nothing, so noticing a remote close never takes
// bytes from the next command.
#pragma once

#include <QWidget>

#include "cardissuer/card_issuer.h"
#include "console/console_host.h"
#include "link/tcp_client.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace rt8100::console {

class SpinEdit;

class CaptureControl;

class PortPage : public QWidget {
  Q_OBJECT

 public:
  PortPage(ConsoleHost& host, TcpClient& client, CardIssuerPort& issuer,
           QWidget* parent = nullptr);
  ~PortPage() override;

  // The link's half of ShowOperationTabs (true) and HideOperationTabs
  // (false): the open and close buttons and the connection controls.
  void SetLinkControls(bool open);
  // 0 link open (all locked), 1 serial selected, 2 TCP selected.
  void SetConnectionControls(int mode);
  // "清除屏幕" empties the issuer's card field.
  void ClearCardNumber();
  // One card from the issuer with the chosen reader format.
  CommandResult DecodeIssuerCard(std::string& number);
  // The connection as the controls show it (the address is the window's).
  ConnectionSettings CurrentConnection() const;
  // Closes the controller port and the card issuer port and stops listening
  // to the client; the window calls it as it goes.
  void Shutdown();
  CaptureControl* capture() const { return capture_; }
  // The card method chosen in `edCodeType` (its item index).
  int CodeTypeIndex() const;
  // Delivers at once what the client has noticed (a peer that closed), as
  // the poll timer would on its next tick.
  void PollSocketNow() { PollSocket(); }

 signals:
  // A serial link opened or a TCP connect reported connected.
  void LinkShown();
  // The serial link closed or the TCP connection went.
  void LinkHidden();

 private slots:
  void btnOpenPortClick();
  void btnClosePortClick();
  void CloseSerialPort();
  void cbPortTypeChange();
  void ClientSocketConnect();
  void ClientSocketDisconnect();
  void ClientSocketError(SocketErrorKind kind, int code);
  void PollSocket();
  // The card issuer: connect, disconnect, read a card into both card fields.
  void Button1Click();
  void Button2Click();
  void btnReadCard1Click();
  // "诊断": the link doctor on the port settings as they stand, while the
  // port is closed; the verdict in the log and a message box. Pressed again
  // while it runs, it stops the doctor.
  void btnDiagnoseClick();
  // The controller's reader format: set 44-bit output with the chosen card
  // method; read it back.
  void Button41Click();
  void Button7Click();

 private:
  std::string CaptureLinkName() const;
  CaptureControl* capture_ = nullptr;
  QGroupBox* BuildControllerPortGroup();
  QGroupBox* BuildCardIssuerGroup();
  QGroupBox* BuildReaderFormatGroup();
  // The remembered connection, if any, over the initial selections.
  void ApplyConnection(const ConnectionSettings& connection);
  // True while another command waits for its reply: a controller command of
  // this tab is then dropped.
  bool CommandWouldShareTheLine() const;

  ConsoleHost& host_;
  // The link the page opens; taken at construction so that the page can
  // close it after the window (the host) has gone.
  Link& link_;
  TcpClient& client_;
  CardIssuerPort& issuer_;
  // The port name of the last "连接端口" of the issuer group: the port that a
  // disconnect closes, whatever cbCRPort shows by then. Empty once closed.
  QString issuer_port_name_;

  // Controller port group.
  QComboBox* cbPortType = nullptr;
  QComboBox* cbPort = nullptr;
  QComboBox* cbBaudRate = nullptr;
  QComboBox* edParity = nullptr;
  QLineEdit* edHostAddr = nullptr;
  SpinEdit* edTcpPort = nullptr;
  SpinEdit* edTimeOut = nullptr;
  QPushButton* btnOpenPort = nullptr;
  QPushButton* btnClosePort = nullptr;
  QPushButton* btnDiagnose = nullptr;
  bool diagnosing_ = false;

  // Card issuer group.
  QComboBox* cbCRPort = nullptr;
  QComboBox* cbCRBaudRate = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QLineEdit* edCardSn = nullptr;
  QPushButton* btnReadCard1 = nullptr;

  // Reader format group (GroupBox7).
  QComboBox* edCardType = nullptr;
  QComboBox* edCodeType = nullptr;

  QTimer* socket_timer_ = nullptr;
  // Set while the console itself closes the socket, so that the disconnect
  // that follows is not taken for the peer's.
  bool closing_socket_ = false;
};

}  // namespace rt8100::console
