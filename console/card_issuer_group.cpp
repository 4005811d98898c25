/*
 * Runs the card issuer's serial port from three buttons. Connecting opens the port named in the
 * box and, on success, enables the read button; disconnecting closes it and disables that button
 * again. A read goes through the decode function given at construction, and the number lands both
 * in this group's field and in the host's CardNumberRead event. The port name kept by the connect
 * slot is the one the disconnect slot reports.
 */
#include "console/card_issuer_group.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "console/console_text.h"
#include "console/controls.h"
#include "console/port_names.h"

namespace rt8100::console {

CardIssuerGroup::CardIssuerGroup(ConsoleHost& host, CardIssuerPort& issuer, CardDecoder decode,
                                 QWidget* parent)
    : QGroupBox(QStringLiteral("发卡器通讯端口"), parent),
      host_(host),
      issuer_(issuer),
      decode_(std::move(decode)) {
  setObjectName(QStringLiteral("GroupBoxCardIssuer"));
  // Editable like the controller's port: a device path may be typed.
  cbCRPort = NamedDropDown(this, "cbCRPort", {});
  cbCRPort->setEditable(true);
  // A path typed and confirmed with Enter stays in the edit line without becoming a list entry.
  cbCRPort->setInsertPolicy(QComboBox::NoInsert);
  cbCRBaudRate = NamedDropDown(this, "cbCRBaudRate", BaudRateTexts());
  Button1 = NamedButton(this, "Button1", QStringLiteral("连接端口"));
  Button2 = NamedButton(this, "Button2", QStringLiteral("断开端口"));
  edCardSn = new QLineEdit(this);
  edCardSn->setObjectName(QStringLiteral("edCardSn"));
  btnReadCard1 = NamedButton(this, "btnReadCard1", QStringLiteral("读卡号"));
  btnReadCard1->setEnabled(false);
  connect(Button1, &QPushButton::clicked, this, &CardIssuerGroup::OnConnectIssuer);
  connect(Button2, &QPushButton::clicked, this, &CardIssuerGroup::OnDisconnectIssuer);
  connect(btnReadCard1, &QPushButton::clicked, this, &CardIssuerGroup::OnReadCard);

  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);
  grid->addWidget(new QLabel(QStringLiteral("串口号"), this), 0, 0);
  grid->addWidget(cbCRPort, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("波特率"), this), 1, 0);
  grid->addWidget(cbCRBaudRate, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  grid->addLayout(buttons, 2, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("读取卡号"), this), 3, 0);
  grid->addWidget(edCardSn, 3, 1);
  grid->addWidget(btnReadCard1, 4, 0, 1, 2);

  // The initial selections of the window's creation.
  cbCRPort->addItems(PresentSerialDevices() + SerialPortNames());
  const QString preselected = host.Settings().issuer_port;
  // The box is editable, so a remembered path that is missing from the list is still shown.
  cbCRPort->setCurrentText(preselected.isEmpty() ? QStringLiteral("COM1") : preselected);
  cbCRBaudRate->setCurrentText(QStringLiteral("9600"));
  FitPortNames(cbCRPort);
}

void CardIssuerGroup::ClearCardNumber() {
  edCardSn->clear();
}

void CardIssuerGroup::Shutdown() {
  CloseCardIssuer(issuer_);
}

void CardIssuerGroup::OnConnectIssuer() {
  const QString port = cbCRPort->currentText();
  // Kept before the open is tried, so the name is set after a failed attempt as well.
  issuer_port_name_ = port;
  // Success is counted differently by the two calls: 1 or more for opening, exactly 0 for closing.
  if (OpenCardIssuer(issuer_, port.toStdString(), cbCRBaudRate->currentText().toInt()) < 1) {
    host_.AddLog(Pane::kMessagesAndErrors,
                 QStringLiteral(" 初始化串口") + port + QStringLiteral("失败!"));
    host_.ShowStatus(QStringLiteral("失败"));
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 初始化串口") + port + QStringLiteral("成功!"));
    host_.ShowStatus(ResultStatusText(0));
    btnReadCard1->setEnabled(true);
  }
  host_.AddLog(Pane::kMessages);
}

void CardIssuerGroup::OnDisconnectIssuer() {
  const QString port = issuer_port_name_.isEmpty() ? cbCRPort->currentText() : issuer_port_name_;
  if (CloseCardIssuer(issuer_) != 0) {
    host_.AddLog(Pane::kMessagesAndErrors,
                 QStringLiteral(" 关闭串口") + port + QStringLiteral("失败!"));
    host_.ShowStatus(QStringLiteral("失败"));
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 关闭串口") + port + QStringLiteral("成功!"));
    host_.ShowStatus(ResultStatusText(0));
    // Dropped only on success: after a failed close the name and the read button stay, so another
    // press reports the same port.
    issuer_port_name_.clear();
    btnReadCard1->setEnabled(false);
  }
  host_.AddLog(Pane::kMessages);
}

void CardIssuerGroup::OnReadCard() {
  // No line, or one that does not decode: the fields stay and nothing is
  // said; the operator presents the card again.
  std::string number;
  const CommandResult result = decode_(number);
  host_.ShowResult(result);
  if (result != 0) return;
  const QString text = QString::fromStdString(number);
  edCardSn->setText(text);
  // This group does not listen to the event, hence the setText above; CommonCommandsPage does, and
  // passes the number to its user group.
  emit host_.events().CardNumberRead(text);
}

}  // namespace rt8100::console
