/*
 * Lets the operator choose a controller address and log on to or off from that controller. Edits
 * in the two spin boxes update one stored address, which Address() returns and both log commands
 * use. Each command runs over the host's link and passes its result to LogOutcome. The host is
 * held by reference, so it must outlive the panel.
 */
#include "console/top_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "commands/logon.h"
#include "console/controls.h"
#include "console/spin_edit.h"

namespace rt8100::console {

TopPanel::TopPanel(ConsoleHost& host, Passwords passwords, QWidget* parent)
    : QFrame(parent), host_(host), passwords_(std::move(passwords)) {
  setObjectName(QStringLiteral("Panel2"));
  setFrameShape(QFrame::StyledPanel);
  setMinimumHeight(32);
  edNetGrp = new SpinEdit(0, 15, 0, this);
  edNetGrp->setObjectName(QStringLiteral("edNetGrp"));
  // Only the arrows change the network group.
  edNetGrp->findChild<QLineEdit*>()->setReadOnly(true);
  edNetID = new SpinEdit(1, 254, 1, this);
  edNetID->setObjectName(QStringLiteral("edNetID"));
  // Connected after the boxes get their starting values, so those reach no slot; until the first
  // edit address_ keeps its own default, group 0 and ID 1.
  connect(edNetGrp, &QSpinBox::textChanged, this, &TopPanel::edNetGrpChange);
  connect(edNetID, &QSpinBox::textChanged, this, &TopPanel::edNetIDChange);
  btnLinkOn = NamedButton(this, "btnLinkOn", QStringLiteral("权限确认"));
  btnLinkOff = NamedButton(this, "btnLinkOff", QStringLiteral("取消权限"));
  auto* clear = NamedButton(this, "Button44", QStringLiteral("清除屏幕"));
  connect(btnLinkOn, &QPushButton::clicked, this, &TopPanel::OnLogOn);
  connect(btnLinkOff, &QPushButton::clicked, this, &TopPanel::OnLogOff);
  // Signal to signal: the panel clears nothing itself.
  connect(clear, &QPushButton::clicked, this, &TopPanel::ClearScreen);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 3, 6, 3);
  row->addWidget(new QLabel(QStringLiteral("网络分组"), this));
  row->addWidget(edNetGrp);
  row->addSpacing(12);
  row->addWidget(new QLabel(QStringLiteral("网络ID"), this));
  row->addWidget(edNetID);
  row->addSpacing(12);
  row->addWidget(btnLinkOn);
  row->addWidget(btnLinkOff);
  row->addSpacing(12);
  row->addWidget(clear);
  row->addStretch(1);
}

void TopPanel::SetAddress(int group, int id) {
  // The change signals store the address, one box at a time: going from 0/1 to 3/20 passes through
  // 3/1.
  edNetGrp->setValue(group);
  edNetID->setValue(id);
}

void TopPanel::SetLinkButtonsEnabled(bool enabled) {
  btnLinkOn->setEnabled(enabled);
  btnLinkOff->setEnabled(enabled);
}

void TopPanel::UpdateAddress() {
  address_ = ControllerAddress{edNetGrp->TextValue(), edNetID->TextValue()};
}

void TopPanel::edNetGrpChange() {
  if (!edNetGrp->text().isEmpty()) UpdateAddress();
}

void TopPanel::edNetIDChange() {
  // While the box is emptied for retyping, the previous address stays in force.
  if (!edNetID->text().isEmpty()) UpdateAddress();
}

void TopPanel::OnLogOn() {
  // Fetched at each press, so later edits to the passwords count; the callback must be set, as
  // calling an empty std::function throws.
  const auto [system_password, keyboard_password] = passwords_();
  const CommandResult result = LogOn(host_.link(), address_, system_password, keyboard_password);
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 权限确认成功"),
              .failure = QStringLiteral(" 权限确认失败"),
              .keep = KeepResult::kStatusBarOnly});
}

void TopPanel::OnLogOff() {
  const CommandResult result = LogOff(host_.link(), address_);
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 取消权限成功"),
              .failure = QStringLiteral(" 取消权限失败"),
              .keep = KeepResult::kStatusBarOnly});
}

}  // namespace rt8100::console
