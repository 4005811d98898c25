/*
 * Asks the controller for the number of users or for one user, found by position, card number or
 * user ID, and writes the answer to the log. The handlers share one path: they send a command for
 * the host's current address and give its result, with the texts to log, to LogOutcome. The
 * readers by card and by ID take their key from the user group's fields when the button is
 * pressed. One check box chooses between the named and the plain command and also decides whether
 * the log line carries a name.
 */
#include "console/read_user_group.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

#include "commands/users.h"
#include "console/controls.h"
#include "console/spin_edit.h"
#include "console/user_group.h"

namespace rt8100::console {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Password, user type and expiry of a user as read; a short-layout reply
// delivers none of them, and they stay empty.
QString UserFields(const UserGrant& user, bool with_name) {
  QString line = QStringLiteral("卡号:") + Q(user.card_number) + QStringLiteral(" 用户ID:") +
                 Q(user.user_id) + QStringLiteral(" 密码:") + Q(user.password) +
                 QStringLiteral(" 用户类型:") + Q(user.user_type) + QStringLiteral(" 用户有效期:") +
                 Q(user.expiry);
  // The name goes through ControllerText instead of Q, because Q takes its bytes as UTF-8.
  if (with_name) line += QStringLiteral("  姓名:") + ControllerText(user.name);
  return line;
}

// Shared by the readers by card and by ID. kRtnNoSuchItem has its own text, so that a key without
// a user is told apart from a command that failed.
void LogUserByKey(ConsoleHost& host, CommandResult result, const UserGrant& user, bool with_name) {
  LogOutcome(host, result,
             {.success = QStringLiteral(" 读取用户信息:") + UserFields(user, with_name),
              .failure = QStringLiteral(" 读取用户信息失败"),
              .answers = {{kRtnNoSuchItem, QStringLiteral(" 无此用户信息")}}});
}

}  // namespace

ReadUserGroup::ReadUserGroup(ConsoleHost& host, const UserGroup& user_group, QWidget* parent)
    : QGroupBox(QStringLiteral("读取用户信息"), parent), host_(host), user_group_(user_group) {
  setObjectName(QStringLiteral("GroupBox21"));
  auto* count = NamedButton(this, "Button17", QStringLiteral("读取用户数量"));
  edUserPos = new SpinEdit(1, 10000, 1, this);
  edUserPos->setObjectName(QStringLiteral("edUserPos"));
  auto* at = NamedButton(this, "Button29", QStringLiteral("按位置读取"));
  // Readers by key and the named layout: part of the form, shown only when
  // the settings ask for them (finding one user without scanning positions).
  auto* by_card = NamedButton(this, "Button70", QStringLiteral("按卡号读取"));
  auto* by_id = NamedButton(this, "Button71", QStringLiteral("按用户ID读取"));
  edWithName = new QCheckBox(QStringLiteral("带姓名"), this);
  edWithName->setObjectName(QStringLiteral("edWithName"));
  for (QWidget* hidden : {static_cast<QWidget*>(by_card), static_cast<QWidget*>(by_id),
                          static_cast<QWidget*>(edWithName)}) {
    // Decided once, when the group is built. While the check box is hidden it stays unticked, so
    // OnReadUserAt then sends the plain ReadUserAt.
    hidden->setVisible(host_.Settings().key_reads);
  }
  connect(count, &QPushButton::clicked, this, &ReadUserGroup::OnReadUserCount);
  connect(at, &QPushButton::clicked, this, &ReadUserGroup::OnReadUserAt);
  connect(by_card, &QPushButton::clicked, this, &ReadUserGroup::OnReadUserByCard);
  connect(by_id, &QPushButton::clicked, this, &ReadUserGroup::OnReadUserById);

  auto* grid = new QGridLayout(this);
  grid->addWidget(count, 0, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("用户位置"), this), 1, 0);
  grid->addWidget(edUserPos, 1, 1);
  grid->addWidget(at, 2, 0, 1, 2);
  grid->addWidget(by_card, 3, 0, 1, 2);
  grid->addWidget(by_id, 4, 0, 1, 2);
  grid->addWidget(edWithName, 5, 0, 1, 2);
}

void ReadUserGroup::OnReadUserCount() {
  // The success text below is built whatever the result is, so count needs a defined value even
  // when the command fails.
  int count = 0;
  const CommandResult result = ReadUserCount(host_.link(), host_.CurrentAddress(), count);
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 读取  用户数量：") + QString::number(count),
              .failure = QStringLiteral(" 读取用户数量失败！")});
}

void ReadUserGroup::OnReadUserAt() {
  const int position = edUserPos->value();
  // Read once before the command: the layout asked for and the layout logged must agree, even if
  // the box changes in between.
  const bool with_name = edWithName->isChecked();
  host_.AddLog(Pane::kMessages, QStringLiteral(" "));
  UserGrant user;
  const CommandResult result =
      with_name ? ReadNamedUserAt(host_.link(), host_.CurrentAddress(), position, user)
                : ReadUserAt(host_.link(), host_.CurrentAddress(), position, user);
  const QString pos = QString::number(position);
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 读取第") + pos + QStringLiteral("位用户信息:") +
                         UserFields(user, with_name),
              .failure = QStringLiteral(" 读取用户信息失败"),
              .answers = {
                  {kRtnNoSuchItem, QStringLiteral(" 第") + pos + QStringLiteral("位无用户信息")}}});
}

void ReadUserGroup::OnReadUserByCard() {
  const bool with_name = edWithName->isChecked();
  // The key is copied out of the field before the command goes out, so a later edit cannot change
  // it.
  const std::string card = user_group_.CardNumberText().toStdString();
  host_.AddLog(Pane::kMessages, QStringLiteral(" "));
  UserGrant user;
  const CommandResult result =
      with_name ? ReadNamedUserByCard(host_.link(), host_.CurrentAddress(), card, user)
                : ReadUserByCard(host_.link(), host_.CurrentAddress(), card, user);
  LogUserByKey(host_, result, user, with_name);
}

void ReadUserGroup::OnReadUserById() {
  const bool with_name = edWithName->isChecked();
  const std::string id = user_group_.UserIdText().toStdString();
  host_.AddLog(Pane::kMessages, QStringLiteral(" "));
  UserGrant user;
  const CommandResult result =
      with_name ? ReadNamedUserById(host_.link(), host_.CurrentAddress(), id, user)
                : ReadUserById(host_.link(), host_.CurrentAddress(), id, user);
  LogUserByKey(host_, result, user, with_name);
}

}  // namespace rt8100::console
