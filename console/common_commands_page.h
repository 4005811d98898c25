// The tab "通用指令": passwords, clock, version and the users of the
// controller, one command per button, and a loop that adds a numbered range
// of users; one group each.
#pragma once

#include <QWidget>
#include <memory>

#include "console/console_host.h"
#include "console/console_settings.h"

namespace rt8100::console {

class AutoAddGroup;
class PasswordGroup;
class TfrmGrantExport;
class TfrmGrantImport;
class UserGroup;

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
  void StopAutoAdd();
  bool AutoAddRunning() const;

  // A card number read by the issuer or from the controller, into the card
  // number field of the user operations (edSetCardSn).
  void SetCardNumberText(const QString& number);

 private slots:
  void OnShowGrantExport();
  void OnShowGrantImport();

 private:
  // "设备授权导出" and "设备授权导入", created once with the page.
  void CreateGrantWindows();

  ConsoleHost& host_;
  PasswordGroup* password_group_ = nullptr;
  UserGroup* user_group_ = nullptr;
  AutoAddGroup* auto_add_group_ = nullptr;
  std::unique_ptr<TfrmGrantExport> grant_export_;
  std::unique_ptr<TfrmGrantImport> grant_import_;
};

}  // namespace rt8100::console
