// The group "读卡号" of the tab "通用指令": one card number from the card
// issuer or the controller, into the user group's card number field.
#pragma once

#include <QGroupBox>

#include "console/console_host.h"

class QComboBox;

namespace rt8100::console {

class UserGroup;

class ReadCardGroup : public QGroupBox {
  Q_OBJECT

 public:
  ReadCardGroup(ConsoleHost& host, UserGroup& user_group, QWidget* parent);

 private slots:
  void OnReadCardNumber();

 private:
  ConsoleHost& host_;
  UserGroup& user_group_;
  QComboBox* cbReadDevType = nullptr;
};

}  // namespace rt8100::console
