/*
 * Builds a one-row group with an operator name and a button. Each press sends the door-open
 * command over the host's link to the host's current address and passes the outcome to LogOutcome
 * for the log.
 */
#include "console/remote_open_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "commands/monitor.h"
#include "console/controls.h"

namespace rt8100::console {

RemoteOpenGroup::RemoteOpenGroup(ConsoleHost& host, QWidget* parent)
    : QGroupBox(QStringLiteral("远程开门"), parent), host_(host) {
  setObjectName(QStringLiteral("GroupBox15"));
  edOperator = new QLineEdit(QString::fromLatin1(kDefaultOperatorName), this);
  edOperator->setObjectName(QStringLiteral("edOperator"));
  // Typing stops at kOperatorNameLength characters, so OnRemoteOpen can pass the field's text on
  // without a length check of its own.
  edOperator->setMaxLength(kOperatorNameLength);
  auto* open = NamedButton(this, "Button20", QStringLiteral("远程开门"));
  connect(open, &QPushButton::clicked, this, &RemoteOpenGroup::OnRemoteOpen);
  auto* row = new QHBoxLayout(this);
  row->addWidget(new QLabel(QStringLiteral("开门操作员"), this));
  row->addWidget(edOperator);
  row->addWidget(open);
  row->addStretch(1);
}

// Stores no LastResult: the line says all there is. Like the calendar's
// writes, a failure is told in the all-messages pane only.
void RemoteOpenGroup::OnRemoteOpen() {
  // Address and name are read at the press, so a change to either counts from the next press on
  // without this group being told.
  const CommandResult result =
      RemoteOpenDoor(host_.link(), host_.CurrentAddress(), edOperator->text().toStdString());
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 远程开门成功"),
              .failure = QStringLiteral(" 远程开门失败"),
              .keep = KeepResult::kStatusBarOnly});
}

}  // namespace rt8100::console
