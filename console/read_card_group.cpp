/*
 * Reads one card number from the card issuer or from the controller on the host's link, as the
 * drop-down chooses, hands the result to the host, and on success logs the number and puts it into
 * the user group's card field.
 */
#include "console/read_card_group.h"

#include <QHBoxLayout>
#include <QLabel>

#include "cardissuer/card_issuer.h"
#include "commands/users.h"
#include "console/controls.h"
#include "console/user_group.h"

namespace rt8100::console {

ReadCardGroup::ReadCardGroup(ConsoleHost& host, UserGroup& user_group, QWidget* parent)
    : QGroupBox(QStringLiteral("读卡号"), parent), host_(host), user_group_(user_group) {
  setObjectName(QStringLiteral("GroupBoxReadCard"));
  // The item order matters: OnReadCardNumber takes index 0 as the issuer and any other index as
  // the controller.
  cbReadDevType = NamedDropDown(this, "cbReadDevType",
                                {QStringLiteral("0-发卡器"), QStringLiteral("1-门禁控制器")});
  cbReadDevType->setCurrentIndex(1);
  auto* read = NamedButton(this, "btnReadCardNo", QStringLiteral("读卡号"));
  connect(read, &QPushButton::clicked, this, &ReadCardGroup::OnReadCardNumber);
  auto* row = new QHBoxLayout(this);
  row->addWidget(new QLabel(QStringLiteral("读卡设备类型"), this));
  row->addWidget(cbReadDevType, 1);
  row->addWidget(read);
}

void ReadCardGroup::OnReadCardNumber() {
  std::string number;
  const CommandResult result =
      cbReadDevType->currentIndex() == 0
          ? host_.ReadIssuerCard(number)
          : ReadCardNumberFromController(host_.link(), host_.CurrentAddress(), number);
  host_.SetLastResult(result);
  // The empty answer gets its own log line. Other failures reach only SetLastResult, and the user
  // group's field keeps its old text.
  if (result == kRtnStorageEmpty) {
    host_.AddLog(Pane::kMessagesAndErrors, QStringLiteral("读卡卡号：已空"));
  } else if (result == 0) {
    const QString text = QString::fromStdString(number);
    host_.AddLog(Pane::kMessages, QStringLiteral("读卡卡号：") + text);
    user_group_.SetCardNumberText(text);
  }
}

}  // namespace rt8100::console
