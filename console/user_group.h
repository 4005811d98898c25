// The group "用户指令" of the tab "通用指令": the fields of one user (card
// number, ID, expiry, time limit, door password) and the buttons that add
// and delete users. The read and auto-add groups take their keys and
// settings from these fields.
#pragma once

#include <QGroupBox>
#include <cstdint>

#include "commands/datetime.h"
#include "console/console_host.h"
#include "console/write_confirm.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;

namespace rt8100::console {

class UserGroup : public QGroupBox {
  Q_OBJECT

 public:
  UserGroup(ConsoleHost& host, const ConsoleSettings& settings, QWidget* parent);

  QString CardNumberText() const;
  QString UserIdText() const;
  QString UserPasswordText() const;
  Date Expiry() const;
  // The UserType byte of "时段限制" and its group.
  std::uint8_t UserTypeFromSelections() const;
  // A card number read by the issuer or from the controller.
  void SetCardNumberText(const QString& number);
  // Who answers the question before "删除所有用户" (tests answer in place of
  // the operator); a message box by default.
  void SetWriteConfirm(WriteConfirm confirm) { confirm_ = std::move(confirm); }

 private slots:
  void OnAddUser();
  void OnDeleteUserByCard();
  void OnDeleteUserById();
  void OnDeleteAllUsers();
  void OnLimitTypeChanged();

 private:
  ConsoleHost& host_;
  WriteConfirm confirm_ = AskBeforeWrite;
  QLineEdit* edSetCardSn = nullptr;
  QLineEdit* edUserID = nullptr;
  QDateEdit* edLimitDate = nullptr;
  QComboBox* edLimitType = nullptr;
  QComboBox* edWeekGroup = nullptr;
  QComboBox* edWorkGroup = nullptr;
  QLabel* GroupLabel = nullptr;
  QLineEdit* edUserPwd = nullptr;
};

}  // namespace rt8100::console
