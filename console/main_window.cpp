/*
 * Builds the console's window and connects its parts. The constructor creates the panels and tabs,
 * installs a TransactionWait as the link's exchange runner and starts with the operation tabs
 * hidden. When the port page signals LinkShown or LinkHidden, the tabs, the top panel and
 * link_open_ change together and an event goes out through events_. Button presses set operation_,
 * which prefixes the outcomes that pages report through the ConsoleHost methods. The destructor
 * ends the workers before it unhooks the listener and the runner and shuts the port page down.
 */
#include "console/main_window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/common_commands_page.h"
#include "console/console_text.h"
#include "console/direct_command_page.h"
#include "console/log_panel.h"
#include "console/parameters_one_page.h"
#include "console/parameters_two_page.h"
#include "console/port_page.h"
#include "console/read_back_page.h"
#include "console/records_page.h"
#include "console/top_panel.h"
#include "console/transaction_wait.h"

namespace rt8100::console {

TfrmTestMain::TfrmTestMain(Link& link, TcpClient& client, CardIssuerPort& issuer,
                           const ConsoleSettings& settings, QWidget* parent)
    : QWidget(parent), link_(link), settings_(settings) {
  setObjectName(QStringLiteral("frmTestMain"));
  setWindowTitle(QStringLiteral("RT8100测试程序V1.6"));
  QFont font;
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(12);
  setFont(font);
  resize(732, 492);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The passwords are fetched through a callback because common_page_ is still null here. The
  // callback uses that pointer unchecked, so it must not run before the common page is created
  // further down.
  Panel2 = new TopPanel(
      *this,
      [this] {
        return std::pair{common_page_->SystemPasswordText().toStdString(),
                         common_page_->KeyboardPasswordText().toStdString()};
      },
      this);
  connect(Panel2, &TopPanel::ClearScreen, this, &TfrmTestMain::OnClearScreen);
  layout->addWidget(Panel2);
  layout->addSpacing(2);  // Panel4

  auto* center = new QWidget(this);
  center->setObjectName(QStringLiteral("CenterPanel"));
  auto* center_layout = new QVBoxLayout(center);
  center_layout->setContentsMargins(2, 0, 2, 0);
  PageControl1 = new QTabWidget(center);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  center_layout->addWidget(PageControl1);

  port_page_ = new PortPage(*this, client, issuer, PageControl1);
  port_page_->setObjectName(QStringLiteral("TabSheet1"));
  // Qt calls the slots of one signal in the order they were connected, so the tabs are shown
  // before the connection is saved.
  connect(port_page_, &PortPage::LinkShown, this, &TfrmTestMain::ShowOperationTabs);
  connect(port_page_, &PortPage::LinkShown, this, &TfrmTestMain::RememberConnection);
  connect(port_page_, &PortPage::LinkHidden, this, &TfrmTestMain::HideOperationTabs);
  common_page_ = new CommonCommandsPage(*this, PageControl1);
  calendar_page_ = new CalendarPage(*this, PageControl1);
  direct_page_ = new DirectCommandPage(*this, PageControl1);
  direct_page_->setObjectName(QStringLiteral("TabSheet8"));
  // The port page must stay at index 0: the loops that hide, disable or guard tabs start at 1,
  // which keeps it usable while no link is open. The second parameters page takes the port page's
  // code type field, so the port page has to be built before this table.
  const std::pair<QWidget*, QString> tabs[] = {
      {port_page_, QStringLiteral("通讯端口")},
      {common_page_, QStringLiteral("通用指令")},
      {new RecordsPage(*this, PageControl1), QStringLiteral("记录处理")},
      {new ParametersOnePage(*this, PageControl1), QStringLiteral("控制参数一")},
      {new ParametersTwoPage(*this, port_page_->CodeTypeField(), PageControl1),
       QStringLiteral("控制参数二")},
      {calendar_page_, QStringLiteral("门禁时段")},
      {new ReadBackPage(*this, PageControl1), QStringLiteral("门禁读取")},
      {direct_page_, QStringLiteral("直接指令")},
  };
  for (const auto& [page, caption] : tabs) PageControl1->addTab(page, caption);

  layout->addWidget(center, 0);
  layout->addSpacing(2);  // Panel1
  Panel3 = new LogPanel(this);
  layout->addWidget(Panel3, 1);
  StatusBar1 = NewStatusBar(this);
  layout->addWidget(StatusBar1);
  // The groups are laid out tighter than the style's default so that the
  // operation tabs fit the window's first size and leave room for the logs.
  for (QGroupBox* box : findChildren<QGroupBox*>()) {
    if (QLayout* inner = box->layout()) {
      inner->setContentsMargins(6, 4, 6, 6);
      inner->setSpacing(4);
    }
  }
  wait_ = new TransactionWait(
      StatusBar1, [this] { return operation_; }, this);
  // The port tab is not guarded as a whole, only its diagnose button.
  std::vector<QWidget*> guarded = {Panel2,
                                   port_page_->findChild<QWidget*>(QStringLiteral("btnDiagnose"))};
  for (int i = 1; i < PageControl1->count(); ++i) guarded.push_back(PageControl1->widget(i));
  wait_->SetGuarded(guarded);
  link_.SetExchangeRunner(wait_);
  link_.AddListener(*direct_page_);
  // Both calls need the finished widgets: the first connects just the buttons that exist now, the
  // second puts the tabs, the top panel and the port page into the closed state.
  FollowOperationButtons();
  HideOperationTabs();
  if (const auto& last = settings_.last_connection) {
    Panel2->SetAddress(last->group, last->id);
  }
  for (const QString& problem : settings_.problems) AddLog(Pane::kMessagesAndErrors, problem);
  batch_windows_.Create(*this, settings_, this);
}

BatchWindow* TfrmTestMain::Batch(BatchKind kind) {
  return batch_windows_.Get(kind);
}

ControllerAddress TfrmTestMain::CurrentAddress() const {
  return Panel2->Address();
}

// Only the file is written; settings_ keeps the connection it was constructed with. The group and
// id come from the top panel as it stands when the link opens.
void TfrmTestMain::RememberConnection() {
  if (!settings_.remember_connection) return;
  ConnectionSettings connection = port_page_->CurrentConnection();
  connection.group = CurrentAddress().group;
  connection.id = CurrentAddress().id;
  SaveConnection(settings_.file, connection);
}

void TfrmTestMain::FollowOperationButtons() {
  for (QWidget* area : std::initializer_list<QWidget*>{PageControl1, Panel2}) {
    // The pressed signal comes before clicked, so operation_ already holds the new name when the
    // button's handler reports its result.
    for (QAbstractButton* button : area->findChildren<QAbstractButton*>()) {
      // A long operation keeps its name while its stop button is pressed.
      connect(button, &QAbstractButton::pressed, this, [this, button] {
        if (long_operation_page_ == nullptr) operation_ = button->text();
      });
    }
  }
}

void TfrmTestMain::SetLastResult(CommandResult result) {
  last_result_ = result;
  ShowResult(result);
}

void TfrmTestMain::ShowResult(CommandResult result) {
  ShowStatus(ResultStatusText(result));
}

void TfrmTestMain::ShowStatus(const QString& outcome) {
  ShowStatusOf(operation_, outcome);
}

void TfrmTestMain::ShowStatusOf(const QString& operation, const QString& outcome) {
  // With the operation "设置" and the outcome "失败" the bar reads "设置：失败"; before any button was
  // pressed it reads "失败" alone.
  const QString text = operation.isEmpty() ? outcome : operation + QStringLiteral("：") + outcome;
  StatusBar1->setText(text);
  StatusBar1->setToolTip(text);
}

void TfrmTestMain::AppendStatus(const QString& event) {
  const QString shown = StatusBar1->text();
  const QString text = shown.isEmpty() ? event : shown + QStringLiteral("；随后") + event;
  StatusBar1->setText(text);
  StatusBar1->setToolTip(text);
}

TfrmTestMain::~TfrmTestMain() {
  // Every worker ends before the link closes under it.
  batch_windows_.StopAndWait();
  emit events_.StopRequested();
  link_.RemoveListener(*direct_page_);
  // The link outlives this window, while wait_ is deleted with it, so the link must not keep the
  // pointer. The comparison leaves a runner installed by someone else in place.
  if (link_.exchange_runner() == wait_) link_.SetExchangeRunner(nullptr);
  port_page_->Shutdown();
}

void TfrmTestMain::AddLog(Pane pane, const QString& text) {
  Panel3->AddLog(pane, text);
}

void TfrmTestMain::OnClearScreen() {
  port_page_->ClearCardNumber();
  Panel3->ClearMessages();
  batch_windows_.ClearReports();
  emit events_.ScreenCleared();
  ShowStatus(ResultStatusText(0));
}

void TfrmTestMain::ShowOperationTabs() {
  for (int i = 1; i < PageControl1->count(); ++i) PageControl1->setTabVisible(i, true);
  Panel2->SetLinkButtonsEnabled(true);
  port_page_->SetLinkControls(true);
  // Set before the signal goes out, so a slot that asks LinkOpen() already gets the new state.
  link_open_ = true;
  emit events_.LinkOpened();
}

void TfrmTestMain::HideOperationTabs() {
  StopLongOperations();
  for (int i = 1; i < PageControl1->count(); ++i) PageControl1->setTabVisible(i, false);
  Panel2->SetLinkButtonsEnabled(false);
  port_page_->SetLinkControls(false);
  link_open_ = false;
  emit events_.LinkClosed();
}

void TfrmTestMain::StopLongOperations() {
  emit events_.StopRequested();
}

void TfrmTestMain::SetOperationTabsEnabled(bool enabled, QWidget* keep) {
  // Disabling with a page in keep marks it as the long operation's page: it stays enabled, is
  // exempt from the wait guard and stops button presses from changing operation_. Pass the same
  // page when enabling again, because its exemption is withdrawn through keep.
  long_operation_page_ = enabled ? nullptr : keep;
  wait_->Exempt(keep, !enabled);
  Panel2->setEnabled(enabled);
  for (int i = 1; i < PageControl1->count(); ++i) {
    QWidget* page = PageControl1->widget(i);
    if (page != keep) page->setEnabled(enabled);
  }
}

void TfrmTestMain::RefreshLinkState() {
  port_page_->PollSocketNow();
}

bool TfrmTestMain::TransactionWaiting() const {
  return wait_->Waiting();
}

void TfrmTestMain::SetJobProgress(const QString& progress) {
  wait_->SetJobProgress(progress);
}

void TfrmTestMain::ExemptFromWaitGuard(QWidget* control, bool exempt) {
  wait_->Exempt(control, exempt);
}

void TfrmTestMain::AfterTransaction(std::function<void()> action) {
  wait_->AfterWait(std::move(action));
}

CommandResult TfrmTestMain::ReadIssuerCard(std::string& number) {
  return port_page_->DecodeIssuerCard(number);
}

void TfrmTestMain::closeEvent(QCloseEvent* event) {
  // FormCloseQuery: closing is always allowed; a running loop ends before
  // its next transaction.
  StopLongOperations();
  event->accept();
}

}  // namespace rt8100::console
