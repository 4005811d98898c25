// The tab "通用指令": passwords, clock, version and the users of the
// controller, one command per button, and a loop that adds a numbered range
// of users.
#pragma once

#include <QWidget>
#include <memory>

#include "console/console_host.h"
#include "console/console_settings.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace rt8100::console {

class SpinEdit;
class TfrmGrantExport;
class TfrmGrantImport;

class CommonCommandsPage : public QWidget {
  Q_OBJECT

 public:
  explicit CommonCommandsPage(ConsoleHost& host, QWidget* parent = nullptr);
  ~CommonCommandsPage() override;

  // The grant windows that "导出权限" and "导入权限" show.
  TfrmGrantExport* GrantExportWindow() const { return grant_export_.get(); }
  TfrmGrantImport* GrantImportWindow() const { return grant_import_.get(); }

  // The passwords the top panel's log-on button presents.
  QString SystemPasswordText() const;
  QString KeyboardPasswordText() const;

  // Ends a running automatic adding loop before its next user; called when
  // the link closes and when the window goes away.
  void StopAutoAdd() { auto_adding_ = false; }
  bool AutoAddRunning() const { return loop_running_; }

  // A card number read by the issuer or from the controller, into the card
  // number field of the user operations (edSetCardSn).
  void SetCardNumberText(const QString& number);

 private slots:
  void Button30Click();
  void Button6Click();
  void Button5Click();
  void Button88Click();
  void Button3Click();
  void Button9Click();
  void Button19Click();
  void Button10Click();
  void Button17Click();
  void Button29Click();
  void Button70Click();
  void Button71Click();
  void Button86Click();
  void Button87Click();
  void Button12Click();
  void Button13Click();
  void edLimitTypeChange();
  // "读卡号": one card number from the issuer or the controller.
  void btnReadCardNoClick();

 private:
  QWidget* BuildPasswordGroup(const ConsoleSettings& settings);
  QWidget* BuildClockGroup();
  QWidget* BuildUserGroup(const ConsoleSettings& settings);
  QWidget* BuildReadUserGroup();
  QWidget* BuildAutoAddGroup();
  QWidget* BuildReadCardGroup();
  std::uint8_t UserTypeFromSelections() const;
  // "Card number and user ID" beginning of the add lines.
  static QString AddUserLine(const QString& card, const QString& user_id);
  // "设备授权导出" and "设备授权导入", created once with the page.
  void CreateGrantWindows();

  ConsoleHost& host_;
  bool auto_adding_ = false;   // the running flag of the adding: cleared to stop it
  bool loop_running_ = false;  // a loop is on the stack

  QLineEdit* edSysPwd = nullptr;
  QLineEdit* edKeyPwd = nullptr;
  QLineEdit* edSetCardSn = nullptr;
  QLineEdit* edUserID = nullptr;
  QDateEdit* edLimitDate = nullptr;
  QComboBox* edLimitType = nullptr;
  QComboBox* edWeekGroup = nullptr;
  QComboBox* edWorkGroup = nullptr;
  QLabel* GroupLabel = nullptr;
  QLineEdit* edUserPwd = nullptr;
  SpinEdit* edUserPos = nullptr;
  QCheckBox* edWithName = nullptr;
  SpinEdit* edBeginUserID = nullptr;
  SpinEdit* edEndUserID = nullptr;
  QComboBox* cbReadDevType = nullptr;
  QPushButton* stop_button_ = nullptr;
  std::unique_ptr<TfrmGrantExport> grant_export_;
  std::unique_ptr<TfrmGrantImport> grant_import_;
};

}  // namespace rt8100::console
