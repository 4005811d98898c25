// The group "设备密码" of the tab "通用指令": the system and keyboard
// passwords, which the log-on button and the grant windows present too.
#pragma once

#include <QGroupBox>

#include "console/console_host.h"

class QLineEdit;

namespace rt8100::console {

class PasswordGroup : public QGroupBox {
  Q_OBJECT

 public:
  PasswordGroup(ConsoleHost& host, const ConsoleSettings& settings, QWidget* parent);

  QString SystemPasswordText() const;
  QString KeyboardPasswordText() const;

 private slots:
  void OnChangePasswords();

 private:
  ConsoleHost& host_;
  QLineEdit* edSysPwd = nullptr;
  QLineEdit* edKeyPwd = nullptr;
};

}  // namespace rt8100::console
