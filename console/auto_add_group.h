// The group "自动连续增加" of the tab "通用指令": adds a numbered range of
// users with the password, expiry and time limit of the user group's fields.
#pragma once

#include <QGroupBox>

#include "console/console_host.h"

class QPushButton;

namespace rt8100::console {

class SpinEdit;
class UserGroup;

class AutoAddGroup : public QGroupBox {
  Q_OBJECT

 public:
  AutoAddGroup(ConsoleHost& host, const UserGroup& user_group, QWidget* parent);

  // Ends a running adding loop before its next user.
  void StopAutoAdd() { auto_adding_ = false; }
  bool AutoAddRunning() const { return loop_running_; }

 private slots:
  void OnStartAutoAdd();
  void OnStopAutoAdd();

 private:
  ConsoleHost& host_;
  const UserGroup& user_group_;
  bool auto_adding_ = false;   // the running flag of the adding: cleared to stop it
  bool loop_running_ = false;  // a loop is on the stack
  SpinEdit* edBeginUserID = nullptr;
  SpinEdit* edEndUserID = nullptr;
  QPushButton* stop_button_ = nullptr;
  QString start_caption_;
};

}  // namespace rt8100::console
