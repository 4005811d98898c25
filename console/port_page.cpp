#include "console/port_page.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "cardissuer/card_number.h"
#include "console/card_issuer_group.h"
#include "console/controller_port_group.h"
#include "console/reader_format_group.h"
#include "console/site_window.h"

namespace rt8100::console {

PortPage::PortPage(ConsoleHost& host, TcpClient& client, CardIssuerPort& issuer, QWidget* parent)
    : QWidget(parent), issuer_(issuer) {
  // Created left to right: the order of creation is the order of the Tab key.
  issuer_group_ = new CardIssuerGroup(
      host, issuer, [this](std::string& number) { return DecodeIssuerCard(number); }, this);
  controller_group_ = new ControllerPortGroup(host, client, this);
  reader_format_group_ = new ReaderFormatGroup(host, this);
  connect(controller_group_, &ControllerPortGroup::LinkShown, this, &PortPage::LinkShown);
  connect(controller_group_, &ControllerPortGroup::LinkHidden, this, &PortPage::LinkHidden);

  // Three groups abreast: kept close so that the longest method text of
  // edCodeType shows whole at the window's first size.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 6, 4, 6);
  layout->setSpacing(4);
  layout->addWidget(issuer_group_, 0, Qt::AlignTop);
  layout->addWidget(controller_group_, 0, Qt::AlignTop);
  // A site's many controllers have a window of their own; it opens its own
  // lines. Its button sits under the reader format so the tab keeps its width.
  auto* site = new QPushButton(QStringLiteral("现场…"), this);
  site->setObjectName(QStringLiteral("btnSite"));
  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  right->addWidget(reader_format_group_);
  right->addWidget(site, 0, Qt::AlignLeft);
  right->addStretch(1);
  layout->addLayout(right, 1);
  connect(site, &QPushButton::clicked, this, [this, &host] {
    if (site_window_ == nullptr) {
      site_window_ = new SiteWindow(this);
      site_window_->SetRecordStore(host.Settings().record_store);
    }
    site_window_->show();
    site_window_->raise();
    site_window_->activateWindow();
    host.ShowStatus(QStringLiteral("窗口已打开"));
  });
}

PortPage::~PortPage() {
  Shutdown();
}

void PortPage::Shutdown() {
  controller_group_->Shutdown();
  issuer_group_->Shutdown();
}

void PortPage::SetLinkControls(bool open) {
  controller_group_->SetLinkControls(open);
}
void PortPage::SetConnectionControls(int mode) {
  controller_group_->SetConnectionControls(mode);
}
ConnectionSettings PortPage::CurrentConnection() const {
  return controller_group_->CurrentConnection();
}
CaptureControl* PortPage::capture() const {
  return controller_group_->capture();
}
void PortPage::PollSocketNow() {
  controller_group_->PollSocketNow();
}
void PortPage::ClearCardNumber() {
  issuer_group_->ClearCardNumber();
}
int PortPage::CodeTypeIndex() const {
  return reader_format_group_->CodeTypeIndex();
}
QComboBox* PortPage::CodeTypeField() const {
  return reader_format_group_->CodeTypeField();
}

CommandResult PortPage::DecodeIssuerCard(std::string& number) {
  return DecodeCardNumber(issuer_, reader_format_group_->CardTypeIndex(),
                          reader_format_group_->CodeTypeIndex(), number);
}

}  // namespace rt8100::console
