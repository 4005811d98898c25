#include "console/main_window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "commands/logon.h"
#include "console/batch_window.h"
#include "console/common_commands_page.h"
#include "console/console_text.h"
#include "console/controls.h"
#include "console/direct_command_page.h"
#include "console/log_pane.h"
#include "console/parameters_one_page.h"
#include "console/parameters_two_page.h"
#include "console/port_page.h"
#include "console/read_back_page.h"
#include "console/records_page.h"
#include "console/spin_edit.h"
#include "console/transaction_wait.h"
#include "jobs/controller_init.h"
#include "jobs/read_all.h"

namespace rt8100::console {

namespace {

// edMsg is emptied when it passes this many lines.
constexpr int kMaxMsgLines = 400;

}  // namespace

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
  layout->addWidget(BuildTopPanel());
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
  connect(port_page_, &PortPage::LinkShown, this, &TfrmTestMain::ShowOperationTabs);
  connect(port_page_, &PortPage::LinkShown, this, &TfrmTestMain::RememberConnection);
  connect(port_page_, &PortPage::LinkHidden, this, &TfrmTestMain::HideOperationTabs);
  common_page_ = new CommonCommandsPage(*this, PageControl1);
  calendar_page_ = new CalendarPage(*this, PageControl1);
  direct_page_ = new DirectCommandPage(*this, PageControl1);
  direct_page_->setObjectName(QStringLiteral("TabSheet8"));
  const std::pair<QWidget*, QString> tabs[] = {
      {port_page_, QStringLiteral("通讯端口")},
      {common_page_, QStringLiteral("通用指令")},
      {new RecordsPage(*this, PageControl1), QStringLiteral("记录处理")},
      {new ParametersOnePage(*this, PageControl1), QStringLiteral("控制参数一")},
      {new ParametersTwoPage(
           *this, [this] { return port_page_->CodeTypeIndex(); }, PageControl1),
       QStringLiteral("控制参数二")},
      {calendar_page_, QStringLiteral("门禁时段")},
      {new ReadBackPage(*this, PageControl1), QStringLiteral("门禁读取")},
      {direct_page_, QStringLiteral("直接指令")},
  };
  for (const auto& [page, caption] : tabs) PageControl1->addTab(page, caption);

  layout->addWidget(center, 0);
  layout->addSpacing(2);  // Panel1
  layout->addWidget(BuildLogPanel(), 1);
  StatusBar1 = new QLabel(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setContentsMargins(6, 1, 6, 1);
  StatusBar1->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(StatusBar1);
  // The groups are laid out tighter than the style's default so that the
  // operation tabs fit the window's first size and leave room for the logs.
  for (QGroupBox* box : findChildren<QGroupBox*>()) {
    if (QLayout* inner = box->layout()) {
      inner->setContentsMargins(6, 4, 6, 6);
      inner->setSpacing(4);
    }
  }
  wait_ = new TransactionWait(StatusBar1, [this] { return operation_; }, this);
  std::vector<QWidget*> guarded = {
      Panel2, port_page_->findChild<QWidget*>(QStringLiteral("btnDiagnose"))};
  for (int i = 1; i < PageControl1->count(); ++i) guarded.push_back(PageControl1->widget(i));
  wait_->SetGuarded(guarded);
  link_.SetExchangeRunner(wait_);
  link_.SetTrace(direct_page_);
  FollowOperationButtons();
  HideOperationTabs();
  if (const auto& last = settings_.last_connection) {
    edNetGrp->setValue(last->group);
    edNetID->setValue(last->id);
  }
  for (const QString& problem : settings_.problems) AddLog(2, problem);
  CreateBatchWindows();
}

void TfrmTestMain::CreateBatchWindows() {
  for (BatchKind kind : {BatchKind::kCollect, BatchKind::kReadAll, BatchKind::kInit}) {
    batch_windows_[static_cast<int>(kind)] = new BatchWindow(SpecOf(kind), *this, this);
  }
  Batch(BatchKind::kCollect)->SetJob(RecordCollectionJob());
  Batch(BatchKind::kReadAll)->SetJob([](Link& link, BatchJobHost& host) {
    jobs::ReadAllInformation(link, host);
  });
  // The settings are fixed once the window exists, so the worker may read them.
  jobs::InitLogOnPasswords passwords;
  passwords.system_password = settings_.init_system_password.toStdString();
  passwords.keyboard_password = settings_.init_keyboard_password.toStdString();
  Batch(BatchKind::kInit)->SetJob([passwords](Link& link, BatchJobHost& host) {
    jobs::InitialiseController(link, host, passwords);
  });
}

BatchWindow* TfrmTestMain::Batch(BatchKind kind) {
  return batch_windows_[static_cast<int>(kind)];
}

void TfrmTestMain::RememberConnection() {
  if (!settings_.remember_connection) return;
  ConnectionSettings connection = port_page_->CurrentConnection();
  connection.group = current_address_.group;
  connection.id = current_address_.id;
  SaveConnection(settings_.file, connection);
}

void TfrmTestMain::FollowOperationButtons() {
  for (QWidget* area : {static_cast<QWidget*>(PageControl1), Panel2}) {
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
  const QString text = ResultStatusText(result);
  StatusBar1->setText(operation_.isEmpty() ? text : operation_ + QStringLiteral("：") + text);
}

TfrmTestMain::~TfrmTestMain() {
  // Every worker ends before the link closes under it.
  for (BatchWindow* window : batch_windows_) {
    if (window != nullptr) window->StopAndWait();
  }
  emit events_.StopRequested();
  if (link_.trace() == direct_page_) link_.SetTrace(nullptr);
  if (link_.exchange_runner() == wait_) link_.SetExchangeRunner(nullptr);
  port_page_->Shutdown();
}

QWidget* TfrmTestMain::BuildTopPanel() {
  auto* panel = new QFrame(this);
  Panel2 = panel;
  panel->setObjectName(QStringLiteral("Panel2"));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setMinimumHeight(32);
  edNetGrp = new SpinEdit(0, 15, 0, panel);
  edNetGrp->setObjectName(QStringLiteral("edNetGrp"));
  // Only the arrows change the network group.
  edNetGrp->findChild<QLineEdit*>()->setReadOnly(true);
  edNetID = new SpinEdit(1, 254, 1, panel);
  edNetID->setObjectName(QStringLiteral("edNetID"));
  connect(edNetGrp, &QSpinBox::textChanged, this, &TfrmTestMain::edNetGrpChange);
  connect(edNetID, &QSpinBox::textChanged, this, &TfrmTestMain::edNetIDChange);
  btnLinkOn = NamedButton(panel, "btnLinkOn", QStringLiteral("权限确认"));
  btnLinkOff = NamedButton(panel, "btnLinkOff", QStringLiteral("取消权限"));
  auto* clear = NamedButton(panel, "Button44", QStringLiteral("清除屏幕"));
  connect(btnLinkOn, &QPushButton::clicked, this, &TfrmTestMain::btnLinkOnClick);
  connect(btnLinkOff, &QPushButton::clicked, this, &TfrmTestMain::btnLinkOffClick);
  connect(clear, &QPushButton::clicked, this, &TfrmTestMain::Button44Click);

  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(6, 3, 6, 3);
  row->addWidget(new QLabel(QStringLiteral("网络分组"), panel));
  row->addWidget(edNetGrp);
  row->addSpacing(12);
  row->addWidget(new QLabel(QStringLiteral("网络ID"), panel));
  row->addWidget(edNetID);
  row->addSpacing(12);
  row->addWidget(btnLinkOn);
  row->addWidget(btnLinkOff);
  row->addSpacing(12);
  row->addWidget(clear);
  row->addStretch(1);
  return panel;
}

QWidget* TfrmTestMain::BuildLogPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel3"));
  auto* tabs = new QTabWidget(panel);
  tabs->setObjectName(QStringLiteral("PageControl3"));
  tabs->setTabPosition(QTabWidget::South);
  auto sheet = [tabs](const char* name, const char* memo, const QString& caption) {
    auto* page = new QWidget(tabs);
    page->setObjectName(QLatin1String(name));
    auto* pane = new LogPane(page);
    pane->setObjectName(QLatin1String(memo));
    auto* fill = new QVBoxLayout(page);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(pane);
    tabs->addTab(page, caption);
    return pane;
  };
  edMsg = sheet("TabSheet31", "edMsg", QStringLiteral("所有信息"));
  edErrMsg = sheet("TabSheet32", "edErrMsg", QStringLiteral("异常信息"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(2, 0, 2, 2);
  layout->addWidget(tabs);
  return panel;
}

void TfrmTestMain::AddLog(int level, const QString& text) {
  if (level != 1 && level != 2) return;
  edMsg->AppendLine(text);
  if (level == 2) edErrMsg->AppendLine(text);
  edMsgChange();
}

void TfrmTestMain::edMsgChange() {
  if (edMsg->LineCount() > kMaxMsgLines) edMsg->ClearLines();
}

void TfrmTestMain::Button44Click() {
  port_page_->ClearCardNumber();
  edMsg->ClearLines();
  // The collection and read-all windows keep long reports; the
  // initialisation window empties its own log at each start.
  for (BatchKind kind : {BatchKind::kCollect, BatchKind::kReadAll}) {
    if (BatchWindow* window = Batch(kind)) window->ToolButton1Click();
  }
  emit events_.ScreenCleared();
}

void TfrmTestMain::ShowOperationTabs() {
  for (int i = 1; i < PageControl1->count(); ++i) PageControl1->setTabVisible(i, true);
  btnLinkOn->setEnabled(true);
  btnLinkOff->setEnabled(true);
  port_page_->SetLinkControls(true);
  link_open_ = true;
  emit events_.LinkOpened();
}

void TfrmTestMain::HideOperationTabs() {
  StopLongOperations();
  for (int i = 1; i < PageControl1->count(); ++i) PageControl1->setTabVisible(i, false);
  btnLinkOn->setEnabled(false);
  btnLinkOff->setEnabled(false);
  port_page_->SetLinkControls(false);
  link_open_ = false;
  emit events_.LinkClosed();
}

void TfrmTestMain::StopLongOperations() { emit events_.StopRequested(); }

void TfrmTestMain::SetOperationTabsEnabled(bool enabled, QWidget* keep) {
  long_operation_page_ = enabled ? nullptr : keep;
  wait_->Exempt(keep, !enabled);
  Panel2->setEnabled(enabled);
  for (int i = 1; i < PageControl1->count(); ++i) {
    QWidget* page = PageControl1->widget(i);
    if (page != keep) page->setEnabled(enabled);
  }
}

void TfrmTestMain::RefreshLinkState() { port_page_->PollSocketNow(); }

bool TfrmTestMain::TransactionWaiting() const { return wait_->Waiting(); }

void TfrmTestMain::ExemptFromWaitGuard(QWidget* control, bool exempt) {
  wait_->Exempt(control, exempt);
}

void TfrmTestMain::AfterTransaction(std::function<void()> action) {
  wait_->AfterWait(std::move(action));
}

CommandResult TfrmTestMain::ReadIssuerCard(std::string& number) {
  return port_page_->DecodeIssuerCard(number);
}

void TfrmTestMain::UpdateAddress() {
  current_address_ = ControllerAddress{edNetGrp->TextValue(), edNetID->TextValue()};
}

void TfrmTestMain::edNetGrpChange() {
  if (!edNetGrp->text().isEmpty()) UpdateAddress();
}

void TfrmTestMain::edNetIDChange() {
  if (!edNetID->text().isEmpty()) UpdateAddress();
}

void TfrmTestMain::btnLinkOnClick() {
  const CommandResult result =
      LogOn(link_, current_address_, common_page_->SystemPasswordText().toStdString(),
            common_page_->KeyboardPasswordText().toStdString());
  ShowResult(result);
  AddLog(1, result == 0 ? QStringLiteral(" 权限确认成功") : QStringLiteral(" 权限确认失败"));
  AddLog(1);
}

void TfrmTestMain::btnLinkOffClick() {
  const CommandResult result = LogOff(link_, current_address_);
  ShowResult(result);
  AddLog(1, result == 0 ? QStringLiteral(" 取消权限成功") : QStringLiteral(" 取消权限失败"));
  AddLog(1);
}

void TfrmTestMain::closeEvent(QCloseEvent* event) {
  // FormCloseQuery: closing is always allowed; a running loop ends before
  // its next transaction.
  StopLongOperations();
  event->accept();
}

}  // namespace rt8100::console
