// The group "控制器通讯端口" of the tab "通讯端口": the controller's port
// (serial or TCP), its open and close buttons, the link doctor and the
// capture of the line.
//
// The group opens and closes the link; it reports the outcome through
// LinkShown/LinkHidden and the window shows or hides the operation tabs.
// It receives the client socket's notifications on its own thread by calling
// TcpClient::ProcessEvents from a short timer for as long as the client is
// active; ProcessEvents reads nothing, so noticing a remote close never takes
// bytes from the next command.
#pragma once

#include <QGroupBox>
#include <string>

#include "console/console_host.h"
#include "link/tcp_client.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace rt8100::console {

class CaptureControl;
class SpinEdit;

class ControllerPortGroup : public QGroupBox {
  Q_OBJECT

 public:
  ControllerPortGroup(ConsoleHost& host, TcpClient& client, QWidget* parent);

  // The open and close buttons and the connection controls for an open
  // (true) or a closed link.
  void SetLinkControls(bool open);
  // 0 link open (all locked), 1 serial selected, 2 TCP selected.
  void SetConnectionControls(int mode);
  // The connection as the controls show it (the address is the window's).
  ConnectionSettings CurrentConnection() const;
  // Closes the controller port and stops listening to the client.
  void Shutdown();
  CaptureControl* capture() const { return capture_; }
  // Delivers at once what the client has noticed (a peer that closed), as
  // the poll timer would on its next tick.
  void PollSocketNow() { PollSocket(); }

 signals:
  // A serial link opened or a TCP connect reported connected.
  void LinkShown();
  // The serial link closed or the TCP connection went.
  void LinkHidden();

 private slots:
  void OnOpenPort();
  void OnClosePort();
  void CloseSerialPort();
  void OnPortTypeChanged();
  void OnSocketConnected();
  void OnSocketDisconnected();
  void OnSocketError(SocketErrorKind kind, int code);
  void PollSocket();
  // "诊断": the link doctor on the port settings as they stand, while the
  // port is closed; the verdict in the log and a message box. Pressed again
  // while it runs, it stops the doctor.
  void OnDiagnose();

 private:
  // The initial selections of the window's creation, then the remembered
  // connection, if any, over them.
  void SelectInitialPort();
  void ApplyConnection(const ConnectionSettings& connection);
  std::string CaptureLinkName() const;
  Parity SelectedParity() const;
  // The connection the port tab's fields describe.
  LinkSettings FormLink() const;

  ConsoleHost& host_;
  // The link the group opens; taken at construction so that the group can
  // close it after the window (the host) has gone.
  Link& link_;
  TcpClient& client_;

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
  CaptureControl* capture_ = nullptr;
  bool diagnosing_ = false;

  QTimer* socket_timer_ = nullptr;
  // Set while the console itself closes the socket, so that the disconnect
  // that follows is not taken for the peer's.
  bool closing_socket_ = false;
};

}  // namespace rt8100::console
