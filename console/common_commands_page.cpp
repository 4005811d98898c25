#include "console/common_commands_page.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/auto_add_group.h"
#include "console/clock_group.h"
#include "console/controls.h"
#include "console/grant_windows.h"
#include "console/password_group.h"
#include "console/read_card_group.h"
#include "console/read_user_group.h"
#include "console/user_group.h"

namespace rt8100::console {

CommonCommandsPage::CommonCommandsPage(ConsoleHost& host, QWidget* parent)
    : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet2"));
  const ConsoleSettings& settings = host.Settings();
  // Built column by column, left to right: the order of creation is the
  // order of the Tab key.
  password_group_ = new PasswordGroup(host, settings, this);
  auto* left = new QVBoxLayout;
  left->addWidget(password_group_);
  left->addWidget(new ClockGroup(host, this));
  auto* grant_row = new QHBoxLayout;
  auto* export_button = NamedButton(this, "Button12", QStringLiteral("导出权限"));
  auto* import_button = NamedButton(this, "Button13", QStringLiteral("导入权限"));
  connect(export_button, &QPushButton::clicked, this, &CommonCommandsPage::OnShowGrantExport);
  connect(import_button, &QPushButton::clicked, this, &CommonCommandsPage::OnShowGrantImport);
  grant_row->addWidget(export_button);
  grant_row->addWidget(import_button);
  left->addLayout(grant_row);
  left->addStretch(1);

  // The "读卡号" group sits under the user fields whose card number it fills.
  user_group_ = new UserGroup(host, settings, this);
  auto* middle = new QVBoxLayout;
  middle->addWidget(user_group_, 1);
  middle->addWidget(new ReadCardGroup(host, *user_group_, this));

  auto* right = new QVBoxLayout;
  right->addWidget(new ReadUserGroup(host, *user_group_, this));
  auto_add_group_ = new AutoAddGroup(host, *user_group_, this);
  right->addWidget(auto_add_group_);
  right->addStretch(1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(left, 0);
  layout->addLayout(middle, 1);
  layout->addLayout(right, 0);

  connect(&host.events(), &ConsoleEvents::CardNumberRead, this,
          &CommonCommandsPage::SetCardNumberText);
  connect(&host.events(), &ConsoleEvents::StopRequested, this, &CommonCommandsPage::StopAutoAdd);
  CreateGrantWindows();
}

CommonCommandsPage::~CommonCommandsPage() = default;

void CommonCommandsPage::SetCardNumberText(const QString& number) {
  user_group_->SetCardNumberText(number);
}

QString CommonCommandsPage::SystemPasswordText() const {
  return password_group_->SystemPasswordText();
}
QString CommonCommandsPage::KeyboardPasswordText() const {
  return password_group_->KeyboardPasswordText();
}

void CommonCommandsPage::StopAutoAdd() {
  auto_add_group_->StopAutoAdd();
}
bool CommonCommandsPage::AutoAddRunning() const {
  return auto_add_group_->AutoAddRunning();
}

void CommonCommandsPage::OnShowGrantExport() {
  const QString operation = QStringLiteral("导出权限");
  grant_export_->ShowModal(operation);
  host_.ShowStatusOf(operation, grant_export_->ClosingStatus());
}

void CommonCommandsPage::OnShowGrantImport() {
  const QString operation = QStringLiteral("导入权限");
  grant_import_->ShowModal(operation);
  host_.ShowStatusOf(operation, grant_import_->ClosingStatus());
}

void CommonCommandsPage::CreateGrantWindows() {
  // The windows read the password fields at each start, as the log-on
  // button does.
  auto passwords = [this] {
    return jobs::GrantPasswords{SystemPasswordText().toStdString(),
                                KeyboardPasswordText().toStdString()};
  };
  // Windows of their own, centred on the screen: nothing done to the tab
  // (hiding it, disabling it during another tab's loop) reaches them, and a
  // search of the main window for its own controls does not find theirs.
  grant_export_ = std::make_unique<TfrmGrantExport>(host_, passwords);
  grant_import_ = std::make_unique<TfrmGrantImport>(host_, passwords);
}

}  // namespace rt8100::console
