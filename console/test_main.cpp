/*
 * Runs the main window of a controller test program: it opens a serial or TCP link, opens a card
 * issuer on a port of its own, and logs what log on, log off and card reads return. The
 * constructor builds the window and FormCreate then sets its first state. The operation tabs stay
 * hidden until a serial port opens or the socket reports a connection, and are hidden again when
 * the link closes. A TCP outcome arrives through the client's callbacks, with a timer polling the
 * client for them. Link, client and issuer are held by reference and must outlive the window,
 * whose destructor closes them.
 */
#include "console/test_main.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "cardissuer/card_number.h"
#include "commands/logon.h"
#include "console/common_commands_page.h"
#include "console/console_text.h"
#include "console/direct_command_page.h"
#include "console/key_filter.h"
#include "console/log_pane.h"
#include "console/spin_edit.h"

namespace rt8100::console {

namespace {

// How often the client socket is asked for its notifications while active.
constexpr int kSocketPollMs = 50;
// edMsg is emptied when it passes this many lines.
constexpr int kMaxMsgLines = 400;

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  return button;
}

// A filled list starts at its first item, while an empty one has index -1 until items are added,
// as FormCreate does for the port boxes.
QComboBox* DropDown(QWidget* parent, const char* name, const QStringList& items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QLatin1String(name));
  combo->addItems(items);
  return combo;
}

// A lookup error has an empty text, and a value without a case gets the general wording.
QString SocketErrorText(SocketErrorKind kind) {
  switch (kind) {
    case SocketErrorKind::kGeneral: return QStringLiteral("SOCKET常规错误");
    case SocketErrorKind::kSend: return QStringLiteral("SOCKET发送错误");
    case SocketErrorKind::kReceive: return QStringLiteral("SOCKET接收错误");
    case SocketErrorKind::kConnect: return QStringLiteral("SOCKET连接错误");
    case SocketErrorKind::kDisconnect: return QStringLiteral("SOCKET关闭错误");
    case SocketErrorKind::kAccept: return QStringLiteral("SOCKET连接请求错误");
    case SocketErrorKind::kLookup: return QString();
  }
  return QStringLiteral("SOCKET常规错误");
}

// The count is deduced from the array. A string_view need not end in a null character, hence the
// explicit length.
template <std::size_t kCount>
QStringList ItemTexts(const std::array<std::string_view, kCount>& items) {
  QStringList texts;
  for (std::string_view item : items) {
    texts << QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()));
  }
  return texts;
}

// Offers COM1 to COM50 whether or not such ports exist; nothing is probed, and a wrong choice
// shows when the port is opened.
QStringList SerialPortNames() {
  QStringList ports;
  for (int n = 1; n <= 50; ++n) ports << QStringLiteral("COM%1").arg(n);
  return ports;
}

// The open handlers turn the chosen text back into a number with toInt, so the items must be plain
// digits.
const QStringList kBaudRates = {QStringLiteral("4800"), QStringLiteral("9600"),
                                QStringLiteral("19200"), QStringLiteral("38400")};

// CreateTimeEdits indexes this by row, so a box can have at most six rows.
const char* const kSegmentLabels[] = {"第一段           ->", "第二段           ->",
                                      "第三段           ->", "第四段           ->",
                                      "第五段           ->", "第六段           ->"};

}  // namespace

TfrmTestMain::TfrmTestMain(Link& link, TcpClient& client, CardIssuerPort& issuer,
                           const ConsoleSettings& settings, QWidget* parent)
    : QWidget(parent), link_(link), client_(client), issuer_(issuer), settings_(settings) {
  setObjectName(QStringLiteral("frmTestMain"));
  setWindowTitle(QStringLiteral("RT8100测试程序V1.6"));
  QFont font;
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(12);
  setFont(font);
  resize(732, 492);

  socket_timer_ = new QTimer(this);
  // The interval bounds how late a connect, disconnect or error is noticed. The timer is started
  // by a TCP open and stops itself in PollSocket.
  socket_timer_->setInterval(kSocketPollMs);
  connect(socket_timer_, &QTimer::timeout, this, &TfrmTestMain::PollSocket);
  // The callbacks hold `this`, which is why the destructor has to clear them before the client can
  // outlive the window.
  client_.on_connect = [this] { ClientSocketConnect(); };
  client_.on_disconnect = [this] { ClientSocketDisconnect(); };
  client_.on_error = [this](SocketErrorKind kind, int code) { ClientSocketError(kind, code); };

  BuildWindow();
  // The groups are laid out tighter than the style's default so that the
  // operation tabs fit the window's first size and leave room for the logs.
  for (QGroupBox* box : findChildren<QGroupBox*>()) {
    if (QLayout* inner = box->layout()) {
      inner->setContentsMargins(6, 4, 6, 6);
      inner->setSpacing(4);
    }
  }
  // direct_page_ exists once BuildWindow has run, and FormCreate works on nearly all the widgets,
  // so these three steps have to keep their order.
  link_.SetTrace(direct_page_);
  FormCreate();
}

// The callbacks are cleared before the client is closed; otherwise a disconnect notification could
// still hide tabs and write log lines in a window being torn down. The adding loop ends first,
// while the link is still open. The trace is removed just when it is this window's page, so that
// one set by someone else since then stays.
TfrmTestMain::~TfrmTestMain() {
  common_page_->StopAutoAdd();
  socket_timer_->stop();
  client_.on_connect = nullptr;
  client_.on_disconnect = nullptr;
  client_.on_error = nullptr;
  if (link_.trace() == direct_page_) link_.SetTrace(nullptr);
  link_.CloseSerialLink();
  client_.Close();
  CloseCardIssuer(issuer_);
}

void TfrmTestMain::BuildWindow() {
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

  // The port tab must be added first: ShowOperationTabs and HideOperationTabs switch the tabs from
  // index 1 on and leave index 0 in view, so that a port can always be chosen.
  PageControl1->addTab(BuildPortTab(), QStringLiteral("通讯端口"));
  common_page_ = new CommonCommandsPage(*this, settings_, PageControl1);
  common_page_->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(common_page_, QStringLiteral("通用指令"));
  FillReadCardGroup(common_page_->ReadCardGroup());
  const std::pair<const char*, QString> placeholders[] = {
      {"TabSheet3", QStringLiteral("记录处理")},
      {"TabSheet4", QStringLiteral("控制参数一")},
      {"TabSheet5", QStringLiteral("控制参数二")},
  };
  for (const auto& [name, caption] : placeholders) {
    auto* tab = new QWidget(PageControl1);
    tab->setObjectName(QLatin1String(name));
    PageControl1->addTab(tab, caption);
  }
  PageControl1->addTab(BuildTimeLimitTab(), QStringLiteral("门禁时段"));
  auto* tab7 = new QWidget(PageControl1);
  tab7->setObjectName(QStringLiteral("TabSheet7"));
  PageControl1->addTab(tab7, QStringLiteral("门禁读取"));
  direct_page_ = new DirectCommandPage(*this, PageControl1);
  direct_page_->setObjectName(QStringLiteral("TabSheet8"));
  PageControl1->addTab(direct_page_, QStringLiteral("直接指令"));

  layout->addWidget(center, 0);
  layout->addSpacing(2);  // Panel1
  // The log panel has the stretch and the tabs have none, so extra height goes to the logs.
  layout->addWidget(BuildLogPanel(), 1);
}

QWidget* TfrmTestMain::BuildTopPanel() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel2"));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setMinimumHeight(32);
  edNetGrp = new SpinEdit(0, 15, 0, panel);
  // FormCreate starts current_address_ at group 0 and id 1, the same values these two fields are
  // made with; change both together.
  edNetGrp->setObjectName(QStringLiteral("edNetGrp"));
  // Only the arrows change the network group.
  edNetGrp->findChild<QLineEdit*>()->setReadOnly(true);
  edNetID = new SpinEdit(1, 254, 1, panel);
  edNetID->setObjectName(QStringLiteral("edNetID"));
  connect(edNetGrp, &QSpinBox::textChanged, this, &TfrmTestMain::edNetGrpChange);
  connect(edNetID, &QSpinBox::textChanged, this, &TfrmTestMain::edNetIDChange);
  btnLinkOn = Button(panel, "btnLinkOn", QStringLiteral("权限确认"));
  btnLinkOff = Button(panel, "btnLinkOff", QStringLiteral("取消权限"));
  Button44 = Button(panel, "Button44", QStringLiteral("清除屏幕"));
  connect(btnLinkOn, &QPushButton::clicked, this, &TfrmTestMain::btnLinkOnClick);
  connect(btnLinkOff, &QPushButton::clicked, this, &TfrmTestMain::btnLinkOffClick);
  connect(Button44, &QPushButton::clicked, this, &TfrmTestMain::Button44Click);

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
  row->addWidget(Button44);
  row->addStretch(1);
  return panel;
}

QWidget* TfrmTestMain::BuildPortTab() {
  auto* tab = new QWidget(PageControl1);
  tab->setObjectName(QStringLiteral("TabSheet1"));

  auto* group = new QGroupBox(QStringLiteral("控制器通讯端口"), tab);
  group->setObjectName(QStringLiteral("GroupBox4"));
  // The order counts: index plus 1 is the mode for SetConnectionControls, so serial gives 1 and
  // TCP gives 2. The open and close handlers compare the text with "TCP", so the caption counts as
  // well.
  cbPortType = DropDown(group, "cbPortType", {QStringLiteral("串口"), QStringLiteral("TCP")});
  // Editable: a device path (a USB adapter, a pseudo-terminal) may be typed.
  cbPort = DropDown(group, "cbPort", {});
  cbPort->setEditable(true);
  // A typed path is used as it stands but is not added to the list.
  cbPort->setInsertPolicy(QComboBox::NoInsert);
  cbBaudRate = DropDown(group, "cbBaudRate", kBaudRates);
  // The index itself goes to SetSerialParity, so the items must stay in the order of the numbers
  // in their texts.
  edParity = DropDown(group, "edParity",
                      {QStringLiteral("0-无校验(No)"), QStringLiteral("1-奇校验(Odd)"),
                       QStringLiteral("2-偶校验(Even)"), QStringLiteral("3-标记校验(Mark)"),
                       QStringLiteral("4-空格校验(Space)")});
  edHostAddr = new QLineEdit(QStringLiteral("127.0.0.1"), group);
  edHostAddr->setObjectName(QStringLiteral("edHostAddr"));
  // TCP ports end at 65535; a larger number would reach another port.
  edTcpPort = new SpinEdit(1, 65535, 2001, group);
  edTcpPort->setObjectName(QStringLiteral("edTcpPort"));
  // In milliseconds. The value is read when a link is opened and the field is locked while the
  // operation tabs are shown, so a change takes effect with the next connection.
  edTimeOut = new SpinEdit(500, 100000, 3000, group);
  edTimeOut->setObjectName(QStringLiteral("edTimeOut"));
  btnOpenPort = Button(group, "btnOpenPort", QStringLiteral("连接端口"));
  btnClosePort = Button(group, "btnClosePort", QStringLiteral("断开端口"));
  // Nothing is open yet. From here on ShowOperationTabs and HideOperationTabs switch the two
  // buttons in opposite directions.
  btnClosePort->setEnabled(false);
  connect(cbPortType, &QComboBox::currentIndexChanged, this, &TfrmTestMain::cbPortTypeChange);
  connect(btnOpenPort, &QPushButton::clicked, this, &TfrmTestMain::btnOpenPortClick);
  connect(btnClosePort, &QPushButton::clicked, this, &TfrmTestMain::btnClosePortClick);

  auto* grid = new QGridLayout(group);
  grid->setColumnStretch(1, 1);
  const std::pair<QString, QWidget*> rows[] = {
      {QStringLiteral("通讯方式"), cbPortType}, {QStringLiteral("串口号"), cbPort},
      {QStringLiteral("波特率"), cbBaudRate},   {QStringLiteral("校验位"), edParity},
      {QStringLiteral("IP地址"), edHostAddr},   {QStringLiteral("TCP端口"), edTcpPort},
  };
  int row = 0;
  // `row` runs on after the loop: six pairs fill rows 0 to 5, the timeout takes row 6 and the
  // buttons row 7. The fields span two columns because the timeout row needs the third for its
  // unit.
  for (const auto& [caption, field] : rows) {
    grid->addWidget(new QLabel(caption, group), row, 0);
    grid->addWidget(field, row, 1, 1, 2);
    ++row;
  }
  // "通讯超时            毫秒": the unit stands after the field.
  grid->addWidget(new QLabel(QStringLiteral("通讯超时"), group), row, 0);
  grid->addWidget(edTimeOut, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("毫秒"), group), row, 2);
  ++row;
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnOpenPort);
  buttons->addWidget(btnClosePort);
  grid->addLayout(buttons, row, 0, 1, 3);

  // Three groups abreast: kept close so that the longest method text of
  // edCodeType shows whole at the window's first size.
  auto* layout = new QHBoxLayout(tab);
  layout->setContentsMargins(4, 6, 4, 6);
  layout->setSpacing(4);
  layout->addWidget(BuildCardIssuerGroup(tab), 0, Qt::AlignTop);
  layout->addWidget(group, 0, Qt::AlignTop);
  layout->addWidget(BuildReaderFormatGroup(tab), 1, Qt::AlignTop);
  return tab;
}

QGroupBox* TfrmTestMain::BuildCardIssuerGroup(QWidget* parent) {
  auto* group = new QGroupBox(QStringLiteral("发卡器通讯端口"), parent);
  group->setObjectName(QStringLiteral("GroupBoxCardIssuer"));
  // Editable like cbPort: a device path may be typed.
  cbCRPort = DropDown(group, "cbCRPort", {});
  cbCRPort->setEditable(true);
  cbCRPort->setInsertPolicy(QComboBox::NoInsert);
  cbCRBaudRate = DropDown(group, "cbCRBaudRate", kBaudRates);
  Button1 = Button(group, "Button1", QStringLiteral("连接端口"));
  Button2 = Button(group, "Button2", QStringLiteral("断开端口"));
  edCardSn = new QLineEdit(group);
  edCardSn->setObjectName(QStringLiteral("edCardSn"));
  btnReadCard1 = Button(group, "btnReadCard1", QStringLiteral("读卡号"));
  // Button1Click enables reading after the issuer has opened, and Button2Click disables it after a
  // close that succeeded.
  btnReadCard1->setEnabled(false);
  connect(Button1, &QPushButton::clicked, this, &TfrmTestMain::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TfrmTestMain::Button2Click);
  connect(btnReadCard1, &QPushButton::clicked, this, &TfrmTestMain::btnReadCard1Click);

  auto* grid = new QGridLayout(group);
  grid->setColumnStretch(1, 1);
  grid->addWidget(new QLabel(QStringLiteral("串口号"), group), 0, 0);
  grid->addWidget(cbCRPort, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("波特率"), group), 1, 0);
  grid->addWidget(cbCRBaudRate, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  grid->addLayout(buttons, 2, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("读取卡号"), group), 3, 0);
  grid->addWidget(edCardSn, 3, 1);
  grid->addWidget(btnReadCard1, 4, 0, 1, 2);
  return group;
}

QGroupBox* TfrmTestMain::BuildReaderFormatGroup(QWidget* parent) {
  auto* group = new QGroupBox(parent);
  group->setObjectName(QStringLiteral("GroupBox7"));
  edCardType = DropDown(group, "edCardType", ItemTexts(kCardTypeItems));
  edCodeType = DropDown(group, "edCodeType", ItemTexts(kCodeTypeItems));
  // The method texts are long: the field takes the width the tab has left
  // (all of a text at the window's first size) and the list shows them whole.
  edCodeType->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  edCodeType->setMinimumContentsLength(24);
  // The drop-down list gets the width of its widest item plus 8 pixels, independent of the
  // narrower field.
  edCodeType->view()->setMinimumWidth(edCodeType->view()->sizeHintForColumn(0) + 8);
  // Writing and reading the controller's reader format belong to the
  // control parameter operations; until they are wired the buttons hold
  // their place and do nothing.
  auto* set_format = Button(group, "Button41", QStringLiteral("设置输出格式及取卡方法"));
  auto* read_format = Button(group, "Button7", QStringLiteral("读取输出格式及取卡方法"));
  set_format->setEnabled(false);
  read_format->setEnabled(false);

  auto* column = new QVBoxLayout(group);
  column->addWidget(new QLabel(QStringLiteral("读卡器输出格式"), group));
  column->addWidget(edCardType);
  column->addWidget(new QLabel(QStringLiteral("读卡器取卡方法"), group));
  column->addWidget(edCodeType);
  column->addSpacing(4);
  column->addWidget(set_format);
  column->addWidget(read_format);
  return group;
}

// Fills a group that the common commands page made. The contents are made here because a read
// needs this window's issuer, link and address. Index 0 of the device box means the card issuer in
// btnReadCardNoClick, and index 1 the controller.
void TfrmTestMain::FillReadCardGroup(QGroupBox* group) {
  cbReadDevType = DropDown(group, "cbReadDevType",
                           {QStringLiteral("0-发卡器"), QStringLiteral("1-门禁控制器")});
  btnReadCardNo = Button(group, "btnReadCardNo", QStringLiteral("读卡号"));
  connect(btnReadCardNo, &QPushButton::clicked, this, &TfrmTestMain::btnReadCardNoClick);
  auto* row = new QHBoxLayout(group);
  row->addWidget(new QLabel(QStringLiteral("读卡设备类型"), group));
  row->addWidget(cbReadDevType, 1);
  row->addWidget(btnReadCardNo);
  group->setVisible(true);
}

// Leaves both boxes empty; FormCreate fills them through CreateTimeEdits, which also builds the
// names of the edits from the object names set here.
QWidget* TfrmTestMain::BuildTimeLimitTab() {
  auto* tab = new QWidget(PageControl1);
  tab->setObjectName(QStringLiteral("TabSheet6"));
  WeekLimit = new QGroupBox(QStringLiteral("星期时段"), tab);
  WeekLimit->setObjectName(QStringLiteral("WeekLimit"));
  WorkLimit = new QGroupBox(QStringLiteral("工作日/非工作日时段"), tab);
  WorkLimit->setObjectName(QStringLiteral("WorkLimit"));
  auto* layout = new QHBoxLayout(tab);
  layout->addWidget(WeekLimit, 0, Qt::AlignTop);
  layout->addWidget(WorkLimit, 0, Qt::AlignTop);
  layout->addStretch(1);
  return tab;
}

QWidget* TfrmTestMain::BuildLogPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel3"));
  auto* tabs = new QTabWidget(panel);
  tabs->setObjectName(QStringLiteral("PageControl3"));
  tabs->setTabPosition(QTabWidget::South);
  // Makes one tab page with a log pane filling it and returns the pane, so that AddLog can write
  // to it directly.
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

// Fills the box with one row per time segment, a start and an end in each, and returns the edits
// by row and column for later reading. `rows` must not exceed the number of segment labels.
std::vector<TimeEditRow> TfrmTestMain::CreateTimeEdits(QGroupBox* box, int rows) {
  const QFontMetrics metrics(box->font());
  const int w = metrics.horizontalAdvance(QLatin1Char('A'));
  // A widget can have one layout, so this is to be called once for each box.
  auto* grid = new QGridLayout(box);
  // The constructor tightens the layouts of the groups before FormCreate makes this one, so the
  // same margins and spacing are set again here.
  grid->setContentsMargins(6, 4, 6, 6);
  grid->setSpacing(4);
  std::vector<TimeEditRow> edits;
  for (int r = 0; r < rows; ++r) {
    grid->addWidget(new QLabel(QString::fromUtf8(kSegmentLabels[r]), box), r, 0);
    TimeEditRow row{};
    for (int c = 0; c < 2; ++c) {
      // The first segment starts as 00:00 to 23:59 and the others as 00:00 to 00:00, so the first
      // alone spans the day.
      const bool first_end = r == 0 && c == 1;
      auto* edit = new QLineEdit(first_end ? QStringLiteral("23:59") : QStringLiteral("00:00"), box);
      // Row and column are counted from 1 in the name: the end of the first segment in WeekLimit
      // is "WeekLimitTime1_2".
      edit->setObjectName(QStringLiteral("%1Time%2_%3")
                              .arg(box->objectName())
                              .arg(r + 1)
                              .arg(c + 1));
      // Scales with the font: if an "A" is 6 pixels wide, the field is 9 * 6 + 8 = 62 pixels.
      edit->setFixedWidth(9 * w + 8);
      new KeyFilter(edit, &TimeKeyFilter, &NormaliseTimeText);
      grid->addWidget(edit, r, c + 1);
      row[c] = edit;
    }
    edits.push_back(row);
  }
  grid->setColumnStretch(3, 1);
  return edits;
}

// Sets the first state once the widgets exist: lists, default choices, the address, hidden tabs
// and the time edits. The port lists are filled before their texts are set, because adding items
// to an empty box would select the first one.
void TfrmTestMain::FormCreate() {
  edCardType->setCurrentIndex(kInitialCardType);
  const QStringList ports = SerialPortNames();
  cbCRPort->clear();
  cbCRPort->addItems(ports);
  cbPort->clear();
  cbPort->addItems(ports);
  cbReadDevType->setCurrentIndex(1);
  current_address_ = ControllerAddress{0, 1};
  // Also unlocks the connection fields for the chosen port type, so a port can be opened straight
  // away.
  HideOperationTabs();
  // The port boxes are editable, so this writes the text itself. The baud rate boxes are not, so
  // there it selects the item with that text, and 9600 has to be in kBaudRates.
  cbCRPort->setCurrentText(QStringLiteral("COM1"));
  cbCRBaudRate->setCurrentText(QStringLiteral("9600"));
  cbPort->setCurrentText(QStringLiteral("COM2"));
  cbBaudRate->setCurrentText(QStringLiteral("9600"));
  edParity->setCurrentIndex(0);
  edCodeType->setCurrentIndex(kInitialCodeType);
  week_time_edits_ = CreateTimeEdits(WeekLimit, 6);
  work_time_edits_ = CreateTimeEdits(WorkLimit, 4);
  // The box already stands at 0 from being filled, so this emits no change that would set the
  // mode. Mode 1 turns the serial fields on and the TCP fields off.
  cbPortType->setCurrentIndex(0);
  SetConnectionControls(1);
}

// Level 1 goes to the pane with all messages, level 2 to that pane and the error pane. Other
// levels are dropped without a line.
void TfrmTestMain::AddLog(int level, const QString& text) {
  if (level != 1 && level != 2) return;
  edMsg->AppendLine(text);
  if (level == 2) edErrMsg->AppendLine(text);
  edMsgChange();
}

void TfrmTestMain::edMsgChange() {
  // Empties the whole pane rather than dropping the oldest lines, so the line that takes the count
  // from 400 to 401 goes with the rest.
  if (edMsg->LineCount() > kMaxMsgLines) edMsg->ClearLines();
}

// Clears the general log and the card number read from the issuer; the error pane keeps its lines.
void TfrmTestMain::Button44Click() {
  if (edCardSn) edCardSn->clear();
  edMsg->ClearLines();
}

// Called when a serial port has opened or the socket has connected. Mode 0 locks the connection
// fields, so btnClosePortClick still finds the port type and port name that were used for opening.
void TfrmTestMain::ShowOperationTabs() {
  for (int i = 1; i < PageControl1->count(); ++i) PageControl1->setTabVisible(i, true);
  btnLinkOn->setEnabled(true);
  btnLinkOff->setEnabled(true);
  btnClosePort->setEnabled(true);
  btnOpenPort->setEnabled(false);
  SetConnectionControls(0);
}

void TfrmTestMain::HideOperationTabs() {
  // The adding loop sends commands, so it is ended before the pages that drive it disappear.
  common_page_->StopAutoAdd();
  for (int i = 1; i < PageControl1->count(); ++i) PageControl1->setTabVisible(i, false);
  btnLinkOn->setEnabled(false);
  btnLinkOff->setEnabled(false);
  btnClosePort->setEnabled(false);
  btnOpenPort->setEnabled(true);
  SetConnectionControls(cbPortType->currentIndex() + 1);
}

// Mode 1 enables the serial fields, mode 2 the TCP fields, and both enable the port type and the
// timeout. Another value, such as the 0 from ShowOperationTabs, locks them all.
void TfrmTestMain::SetConnectionControls(int mode) {
  const bool common = mode == 1 || mode == 2;
  cbPortType->setEnabled(common);
  edTimeOut->setEnabled(common);
  // The casts give the list one element type; without them the different widget pointers would not
  // form an initializer list.
  for (QWidget* w : {static_cast<QWidget*>(cbPort), static_cast<QWidget*>(cbBaudRate),
                     static_cast<QWidget*>(edParity)}) {
    w->setEnabled(mode == 1);
  }
  edHostAddr->setEnabled(mode == 2);
  edTcpPort->setEnabled(mode == 2);
}

void TfrmTestMain::cbPortTypeChange() { SetConnectionControls(cbPortType->currentIndex() + 1); }

void TfrmTestMain::UpdateAddress() {
  // TextValue clamps what stands in the fields, so the address made here stays within group 0 to
  // 15 and id 1 to 254.
  current_address_ = ControllerAddress{edNetGrp->TextValue(), edNetID->TextValue()};
}

void TfrmTestMain::edNetGrpChange() {
  // TextValue reads an empty field as the minimum, so without this test a cleared field would
  // count as group 0.
  if (!edNetGrp->text().isEmpty()) UpdateAddress();
}

void TfrmTestMain::edNetIDChange() {
  // As with the group: an emptied id would otherwise count as 1 and could send the next command to
  // another controller.
  if (!edNetID->text().isEmpty()) UpdateAddress();
}

// A TCP open just begins here and ends in ClientSocketConnect or ClientSocketError, whereas a
// serial open is settled before this returns. A serial port that fails to open leaves the tabs
// hidden and the fields free for another try.
void TfrmTestMain::btnOpenPortClick() {
  if (cbPortType->currentText() == QStringLiteral("TCP")) {
    const QString host = edHostAddr->text().trimmed();
    if (host.isEmpty()) {
      AddLog(2, QStringLiteral(" IP地址不能为空"));
      return;
    }
    client_.host = host.toStdString();
    client_.port = edTcpPort->value();
    // The outcome comes as a notification: connected, or an error.
    client_.Open();
    // The link is switched to the socket before the connection stands; the operation tabs stay
    // hidden until ClientSocketConnect, so the operator cannot send from them yet.
    link_.UseTcpLink(client_, edTimeOut->value());
    socket_timer_->start();
    return;
  }
  // A connect still pending from an earlier "TCP" press would otherwise show
  // the tabs for a socket the link no longer uses.
  if (client_.Active() && !client_.Connected()) {
    socket_timer_->stop();
    client_.Close();
  }
  const QString port = cbPort->currentText();
  if (!link_.OpenSerialLink(port.toStdString(), cbBaudRate->currentText().toInt())) {
    AddLog(2, QStringLiteral(" 初始化串口") + port + QStringLiteral("失败!"));
    return;
  }
  link_.SetReplyTimeout(edTimeOut->value());
  AddLog(1, QStringLiteral(" 初始化串口：") + port + QStringLiteral(" 成功!"));
  AddLog(1, QStringLiteral(" 超时：") + QString::number(edTimeOut->value()) +
                QStringLiteral("毫秒"));
  // Timeout and parity are set on the opened port, and before the tabs appear, so the first
  // command from them already uses both.
  link_.SetSerialParity(edParity->currentIndex());
  ShowOperationTabs();
}

// Ends the adding loop first, so that it does not go on sending to a link that is being closed.
void TfrmTestMain::btnClosePortClick() {
  common_page_->StopAutoAdd();
  if (cbPortType->currentText() == QStringLiteral("TCP")) {
    // The tabs are not hidden here: for TCP that is done in ClientSocketDisconnect, which also
    // writes the log line.
    if (client_.Connected()) client_.Close();
    return;
  }
  const QString port = cbPort->currentText();
  if (link_.CloseSerialLink() == 0) {
    AddLog(1, QStringLiteral(" 关闭串口") + port + QStringLiteral("成功!"));
    // Reached just when the close succeeded; after a failure the tabs and the close button stay,
    // so the operator can press again.
    HideOperationTabs();
  } else {
    AddLog(2, QStringLiteral(" 关闭串口") + port + QStringLiteral("失败!"));
  }
  AddLog(1);
}

// Runs in the window's thread, so callbacks made from ProcessEvents may touch widgets directly.
// The timer stops itself once the client is no longer active, whether it was closed by the
// operator, by the other end or after an error.
void TfrmTestMain::PollSocket() {
  client_.ProcessEvents(0);
  if (!client_.Active()) socket_timer_->stop();
}

void TfrmTestMain::ClientSocketConnect() {
  ShowOperationTabs();
  // Names the host stored at the open, not the field, which stays editable while the connection is
  // pending.
  AddLog(1, QStringLiteral("与“") + QString::fromStdString(client_.host) +
                QStringLiteral("”连接建立"));
}

void TfrmTestMain::ClientSocketDisconnect() {
  HideOperationTabs();
  AddLog(1, QStringLiteral("与“") + QString::fromStdString(client_.host) +
                QStringLiteral("”连接断开"));
}

void TfrmTestMain::ClientSocketError(SocketErrorKind kind, int /*code*/) {
  // Worded here and nowhere else: the client reports nothing of its own.
  AddLog(2, SocketErrorText(kind));
  client_.Close();
}

// Both passwords are read from the common commands page at the press. A failure is logged at level
// 1, so it does not appear in the error pane.
void TfrmTestMain::btnLinkOnClick() {
  const CommandResult result =
      LogOn(link_, current_address_, common_page_->SystemPasswordText().toStdString(),
            common_page_->KeyboardPasswordText().toStdString());
  AddLog(1, result == 0 ? QStringLiteral(" 权限确认成功") : QStringLiteral(" 权限确认失败"));
  AddLog(1);
}

void TfrmTestMain::btnLinkOffClick() {
  const CommandResult result = LogOff(link_, current_address_);
  AddLog(1, result == 0 ? QStringLiteral(" 取消权限成功") : QStringLiteral(" 取消权限失败"));
  AddLog(1);
}

void TfrmTestMain::Button1Click() {
  const QString port = cbCRPort->currentText();
  // Remembered so that Button2Click names this port in its message even if another has been chosen
  // in the box since.
  issuer_port_name_ = port;
  // Here a result below 1 is the failure, while CloseCardIssuer reports success with 0; the two
  // tests cannot be written alike.
  if (OpenCardIssuer(issuer_, port.toStdString(), cbCRBaudRate->currentText().toInt()) < 1) {
    AddLog(2, QStringLiteral(" 初始化串口") + port + QStringLiteral("失败!"));
  } else {
    AddLog(1, QStringLiteral(" 初始化串口") + port + QStringLiteral("成功!"));
    btnReadCard1->setEnabled(true);
  }
  AddLog(1);
}

void TfrmTestMain::Button2Click() {
  // With no remembered name, as after a successful close, the message uses the port now chosen in
  // the box.
  const QString port = issuer_port_name_.isEmpty() ? cbCRPort->currentText() : issuer_port_name_;
  if (CloseCardIssuer(issuer_) != 0) {
    AddLog(2, QStringLiteral(" 关闭串口") + port + QStringLiteral("失败!"));
  } else {
    AddLog(1, QStringLiteral(" 关闭串口") + port + QStringLiteral("成功!"));
    issuer_port_name_.clear();
    btnReadCard1->setEnabled(false);
  }
  AddLog(1);
}

void TfrmTestMain::btnReadCard1Click() {
  // No line, or one that does not decode: the fields stay and nothing is
  // said; the operator presents the card again.
  std::string number;
  // The indexes of the two boxes are passed on as the codes, so the order of kCardTypeItems and
  // kCodeTypeItems decides how the number is decoded.
  const CardType card_type = edCardType->currentIndex();
  const CodeType code_type = edCodeType->currentIndex();
  if (DecodeCardNumber(issuer_, card_type, code_type, number) != 0) return;
  const QString text = QString::fromStdString(number);
  edCardSn->setText(text);
  // The number is also put into the common commands page, so the operator need not type it there.
  common_page_->SetCardNumberText(text);
}

void TfrmTestMain::btnReadCardNoClick() {
  std::string number;
  const bool from_issuer = cbReadDevType->currentIndex() == 0;
  // The issuer decodes with the format and method chosen on the port tab; the controller is asked
  // over the link at the current address, and those two choices are not passed to it.
  const CommandResult result = from_issuer
                                   ? DecodeCardNumber(issuer_, edCardType->currentIndex(),
                                                      edCodeType->currentIndex(), number)
                                   : ReadCardNumberFromController(link_, current_address_, number);
  last_result_ = result;
  // Three outcomes: 228 is logged as empty in both panes, 0 logs the number and passes it to the
  // common commands page, and another code is kept in last_result_ without a log line. The card
  // number field of that page changes on 0 alone.
  if (result == 228) {
    AddLog(2, QStringLiteral("读卡卡号：已空"));
  } else if (result == 0) {
    const QString text = QString::fromStdString(number);
    AddLog(1, QStringLiteral("读卡卡号：") + text);
    common_page_->SetCardNumberText(text);
  }
}

void TfrmTestMain::closeEvent(QCloseEvent* event) {
  // FormCloseQuery: closing is always allowed; a running adding loop ends
  // before its next user.
  common_page_->StopAutoAdd();
  event->accept();
}

}  // namespace rt8100::console
