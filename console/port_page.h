// The tab "通讯端口": the card issuer's port with its read-card button, the
// controller's port (serial or TCP), and the reader format with which issuer
// data become card numbers; one group each, side by side.
#pragma once

#include <QWidget>

#include "cardissuer/card_issuer.h"
#include "console/console_host.h"
#include "link/tcp_client.h"

class QComboBox;

namespace rt8100::console {

class CaptureControl;
class CardIssuerGroup;
class ControllerPortGroup;
class ReaderFormatGroup;
class SiteWindow;

class PortPage : public QWidget {
  Q_OBJECT

 public:
  PortPage(ConsoleHost& host, TcpClient& client, CardIssuerPort& issuer, QWidget* parent = nullptr);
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
  CaptureControl* capture() const;
  // The card method chosen in `edCodeType` (its item index).
  int CodeTypeIndex() const;
  QComboBox* CodeTypeField() const;
  // Delivers at once what the client has noticed (a peer that closed), as
  // the poll timer would on its next tick.
  void PollSocketNow();

 signals:
  // A serial link opened or a TCP connect reported connected.
  void LinkShown();
  // The serial link closed or the TCP connection went.
  void LinkHidden();

 private:
  CardIssuerPort& issuer_;
  CardIssuerGroup* issuer_group_ = nullptr;
  ControllerPortGroup* controller_group_ = nullptr;
  ReaderFormatGroup* reader_format_group_ = nullptr;
  SiteWindow* site_window_ = nullptr;  // made on first use
};

}  // namespace rt8100::console
