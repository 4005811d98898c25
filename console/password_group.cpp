/*
 * Holds two digit passwords in edit fields and sends both to the controller in one command when
 * the button is pressed. The fields are the only store: the accessors and the change handler all
 * read their current text.
 */
#include "console/password_group.h"

#include <QGridLayout>
#include <QLabel>

#include "commands/logon.h"
#include "console/controls.h"

namespace rt8100::console {

PasswordGroup::PasswordGroup(ConsoleHost& host, const ConsoleSettings& settings, QWidget* parent)
    : QGroupBox(QStringLiteral("设备密码"), parent), host_(host) {
  setObjectName(QStringLiteral("GroupBox8"));
  // The length stands twice in each of these calls, as an argument and in PadTo; both numbers have
  // to change together.
  edSysPwd =
      FilteredEdit(this, "edSysPwd", 4, &DigitKeyFilter, &PadTo<4>, settings.system_password);
  edKeyPwd =
      FilteredEdit(this, "edKeyPwd", 6, &DigitKeyFilter, &PadTo<6>, settings.keyboard_password);
  auto* change = NamedButton(this, "Button30", QStringLiteral("更改密码"));
  connect(change, &QPushButton::clicked, this, &PasswordGroup::OnChangePasswords);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("系统密码"), this), 0, 0);
  grid->addWidget(edSysPwd, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("键盘密码"), this), 1, 0);
  grid->addWidget(edKeyPwd, 1, 1);
  grid->addWidget(change, 2, 0, 1, 2);
}

// Gives what is in the field now, which may differ from what the controller last accepted.
QString PasswordGroup::SystemPasswordText() const {
  return edSysPwd->text();
}
QString PasswordGroup::KeyboardPasswordText() const {
  return edKeyPwd->text();
}

void PasswordGroup::OnChangePasswords() {
  const CommandResult result =
      ChangePasswords(host_.link(), host_.CurrentAddress(), edSysPwd->text().toStdString(),
                      edKeyPwd->text().toStdString());
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 更改密码成功"),
              .failure = QStringLiteral(" 更改密码失败"),
              .keep = KeepResult::kStatusBarOnly});
}

}  // namespace rt8100::console
