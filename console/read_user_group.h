// The group "读取用户信息" of the tab "通用指令": the user count, a user by
// position, and (when the settings ask for them) a user by card number or ID
// as the user group's fields give them.
#pragma once

#include <QGroupBox>

#include "console/console_host.h"

class QCheckBox;

namespace rt8100::console {

class SpinEdit;
class UserGroup;

class ReadUserGroup : public QGroupBox {
  Q_OBJECT

 public:
  ReadUserGroup(ConsoleHost& host, const UserGroup& user_group, QWidget* parent);

 private slots:
  void OnReadUserCount();
  void OnReadUserAt();
  void OnReadUserByCard();
  void OnReadUserById();

 private:
  ConsoleHost& host_;
  const UserGroup& user_group_;
  SpinEdit* edUserPos = nullptr;
  QCheckBox* edWithName = nullptr;
};

}  // namespace rt8100::console
