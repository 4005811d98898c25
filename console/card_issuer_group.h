// The group "发卡器通讯端口" of the tab "通讯端口": the card issuer's port and
// the button that reads one card into the card number fields.
#pragma once

#include <QGroupBox>
#include <functional>
#include <string>

#include "cardissuer/card_issuer.h"
#include "console/console_host.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace rt8100::console {

class CardIssuerGroup : public QGroupBox {
  Q_OBJECT

 public:
  // `decode` reads one card with the reader format the tab shows.
  using CardDecoder = std::function<CommandResult(std::string& number)>;
  CardIssuerGroup(ConsoleHost& host, CardIssuerPort& issuer, CardDecoder decode, QWidget* parent);

  // "清除屏幕" empties the card field.
  void ClearCardNumber();
  void Shutdown();

 private slots:
  void OnConnectIssuer();
  void OnDisconnectIssuer();
  void OnReadCard();

 private:
  ConsoleHost& host_;
  CardIssuerPort& issuer_;
  CardDecoder decode_;
  // The port name of the last "连接端口" of this group: the port that a
  // disconnect closes, whatever cbCRPort shows by then. Empty once closed.
  QString issuer_port_name_;

  QComboBox* cbCRPort = nullptr;
  QComboBox* cbCRBaudRate = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QLineEdit* edCardSn = nullptr;
  QPushButton* btnReadCard1 = nullptr;
};

}  // namespace rt8100::console
