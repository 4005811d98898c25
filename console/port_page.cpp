#include "console/port_page.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QStyleOptionComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include "cardissuer/card_number.h"
#include "commands/door_params.h"
#include "console/capture_control.h"
#include "console/console_text.h"
#include "console/controls.h"
#include "console/spin_edit.h"
#include "console/window_job_host.h"
#include "jobs/link_doctor.h"
#include "link/link_open.h"
#include "link/open_reason.h"
#include "link/serial_port.h"

namespace rt8100::console {

namespace {

// How often the client socket is asked for its notifications while active.
constexpr int kSocketPollMs = 50;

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

template <std::size_t kCount>
QStringList ItemTexts(const std::array<std::string_view, kCount>& items) {
  QStringList texts;
  for (std::string_view item : items) {
    texts << QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()));
  }
  return texts;
}

QStringList SerialPortNames() {
  QStringList ports;
  for (int n = 1; n <= 50; ++n) ports << QStringLiteral("COM%1").arg(n);
  return ports;
}

// The serial devices of this machine: adapters by their stable names first,
// then USB and ACM devices, then the built-in UARTs that have hardware
// behind them (the kernel lists ttyS0..31 whether or not a port exists; an
// absent one has type 0).
QStringList PresentSerialDevices() {
  QStringList devices;
  const QDir by_id(QStringLiteral("/dev/serial/by-id"));
  for (const QString& name : by_id.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot,
                                             QDir::Name)) {
    devices << by_id.filePath(name);
  }
  const QDir dev(QStringLiteral("/dev"));
  const QStringList usb = dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
                                        QDir::System, QDir::Name);
  for (const QString& name : usb) devices << dev.filePath(name);
  for (const QString& name : dev.entryList({QStringLiteral("ttyS*")}, QDir::System, QDir::Name)) {
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
    if (!type.open(QIODevice::ReadOnly)) continue;
    if (type.readAll().trimmed() != "0") devices << dev.filePath(name);
  }
  return devices;
}

// A combo box of port names that shows a whole device path in its list and
// enough of it in the field; the tip shows the whole name.
void FitPortNames(QComboBox* combo) {
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(8);
  combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) + 24);
  combo->setToolTip(combo->currentText());
  QObject::connect(combo, &QComboBox::currentTextChanged, combo,
                   [combo](const QString& text) { combo->setToolTip(text); });
}

const QStringList kBaudRates = {QStringLiteral("4800"), QStringLiteral("9600"),
                                QStringLiteral("19200"), QStringLiteral("38400")};

// The method texts carry a ",TYPE=" column that their blanks line up only in
// a font where a Chinese character is two Latin ones wide. The list draws
// the part before it and the column itself in two columns instead; the item
// texts stay as they are.
class TypeColumnDelegate : public QStyledItemDelegate {
 public:
  TypeColumnDelegate(const QStringList& items, QObject* parent) : QStyledItemDelegate(parent) {
    for (const QString& item : items) lefts_ << Split(item).first;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const auto [left, right] = Split(opt.text);
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    painter->save();
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                         : QPalette::Text));
    const QRect text = opt.rect.adjusted(kMargin, 0, -kMargin, 0);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, left);
    painter->drawText(text.adjusted(Column(opt.fontMetrics), 0, 0, 0),
                      Qt::AlignVCenter | Qt::AlignLeft, right);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const auto [left, right] = Split(index.data().toString());
    size.setWidth(2 * kMargin + Column(option.fontMetrics) +
                  option.fontMetrics.horizontalAdvance(right));
    return size;
  }

 private:
  static constexpr int kMargin = 4;

  static std::pair<QString, QString> Split(const QString& text) {
    const qsizetype at = text.lastIndexOf(QLatin1String(",TYPE="));
    if (at < 0) return {text, QString()};
    QString left = text.left(at);
    while (left.endsWith(QLatin1Char(' '))) left.chop(1);
    return {left, text.mid(at).trimmed()};
  }

  int Column(const QFontMetrics& metrics) const {
    int widest = 0;
    for (const QString& left : lefts_) widest = std::max(widest, metrics.horizontalAdvance(left));
    return widest + metrics.horizontalAdvance(QLatin1Char(' '));
  }

  QStringList lefts_;
};

// The closed field of the method list shows the method itself, cut with an
// ellipsis when the tab is narrow: the whole text with its blank run and
// ",TYPE=" column never fits and would show a stray piece of the column.
// The list, the tip and currentText() keep the whole item text.
class MethodComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                QStyle::SC_ComboBoxEditField, this);
    QString method = opt.currentText;
    const qsizetype column = method.lastIndexOf(QLatin1String(",TYPE="));
    if (column >= 0) method = method.left(column).trimmed();
    opt.currentText = opt.fontMetrics.elidedText(method, Qt::ElideRight, field.width() - 4);
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
  }
};

}  // namespace

PortPage::PortPage(ConsoleHost& host, TcpClient& client, CardIssuerPort& issuer, QWidget* parent)
    : QWidget(parent), host_(host), link_(host.link()), client_(client), issuer_(issuer) {
  socket_timer_ = new QTimer(this);
  socket_timer_->setInterval(kSocketPollMs);
  connect(socket_timer_, &QTimer::timeout, this, &PortPage::PollSocket);
  client_.on_connect = [this] { ClientSocketConnect(); };
  client_.on_disconnect = [this] { ClientSocketDisconnect(); };
  client_.on_error = [this](SocketErrorKind kind, int code) { ClientSocketError(kind, code); };

  // Three groups abreast: kept close so that the longest method text of
  // edCodeType shows whole at the window's first size.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 6, 4, 6);
  layout->setSpacing(4);
  layout->addWidget(BuildCardIssuerGroup(), 0, Qt::AlignTop);
  layout->addWidget(BuildControllerPortGroup(), 0, Qt::AlignTop);
  layout->addWidget(BuildReaderFormatGroup(), 1, Qt::AlignTop);

  // The initial selections of the window's creation that belong to this tab.
  edCardType->setCurrentIndex(kInitialCardType);
  const QStringList ports = PresentSerialDevices() + SerialPortNames();
  cbCRPort->addItems(ports);
  cbPort->addItems(ports);
  cbCRPort->setCurrentText(QStringLiteral("COM1"));
  cbCRBaudRate->setCurrentText(QStringLiteral("9600"));
  cbPort->setCurrentText(QStringLiteral("COM2"));
  cbBaudRate->setCurrentText(QStringLiteral("9600"));
  edParity->setCurrentIndex(0);
  edCodeType->setCurrentIndex(kInitialCodeType);
  cbPortType->setCurrentIndex(0);
  SetConnectionControls(1);
  if (host.Settings().last_connection) ApplyConnection(*host.Settings().last_connection);
  FitPortNames(cbPort);
  FitPortNames(cbCRPort);
}

void PortPage::ApplyConnection(const ConnectionSettings& c) {
  if (cbPort->findText(c.serial_port) < 0) cbPort->insertItem(0, c.serial_port);
  cbPort->setCurrentText(c.serial_port);
  cbBaudRate->setCurrentText(QString::number(c.baud));
  edParity->setCurrentIndex(c.parity);
  edHostAddr->setText(c.host);
  edTcpPort->setValue(c.tcp_port);
  edTimeOut->setValue(c.timeout_ms);
  cbPortType->setCurrentIndex(c.tcp ? 1 : 0);
}

ConnectionSettings PortPage::CurrentConnection() const {
  ConnectionSettings c;
  c.tcp = cbPortType->currentIndex() == 1;
  c.serial_port = cbPort->currentText();
  c.baud = cbBaudRate->currentText().toInt();
  c.parity = edParity->currentIndex();
  c.host = edHostAddr->text().trimmed();
  c.tcp_port = edTcpPort->value();
  c.timeout_ms = edTimeOut->value();
  return c;
}

PortPage::~PortPage() { Shutdown(); }

std::string PortPage::CaptureLinkName() const {
  if (cbPortType->currentText() == QStringLiteral("TCP")) {
    return "tcp:" + edHostAddr->text().trimmed().toStdString() + ":" +
           std::to_string(edTcpPort->value());
  }
  return "serial:" + cbPort->currentText().toStdString();
}

void PortPage::Shutdown() {
  capture_->Stop(/*shutdown=*/true);
  socket_timer_->stop();
  client_.on_connect = nullptr;
  client_.on_disconnect = nullptr;
  client_.on_error = nullptr;
  link_.CloseSerialLink();
  client_.Close();
  CloseCardIssuer(issuer_);
}

QGroupBox* PortPage::BuildControllerPortGroup() {
  auto* group = NamedGroup(this, "GroupBox4", QStringLiteral("控制器通讯端口"));
  cbPortType = NamedDropDown(group, "cbPortType", {QStringLiteral("串口"), QStringLiteral("TCP")});
  // Editable: a device path (a USB adapter, a pseudo-terminal) may be typed.
  cbPort = NamedDropDown(group, "cbPort", {});
  cbPort->setEditable(true);
  cbPort->setInsertPolicy(QComboBox::NoInsert);
  cbBaudRate = NamedDropDown(group, "cbBaudRate", kBaudRates);
  edParity = NamedDropDown(group, "edParity",
                           {QStringLiteral("0-无校验(No)"), QStringLiteral("1-奇校验(Odd)"),
                            QStringLiteral("2-偶校验(Even)"), QStringLiteral("3-标记校验(Mark)"),
                            QStringLiteral("4-空格校验(Space)")});
  edHostAddr = new QLineEdit(QStringLiteral("127.0.0.1"), group);
  edHostAddr->setObjectName(QStringLiteral("edHostAddr"));
  // TCP ports end at 65535; a larger number would reach another port.
  edTcpPort = new SpinEdit(1, 65535, 2001, group);
  edTcpPort->setObjectName(QStringLiteral("edTcpPort"));
  edTimeOut = new SpinEdit(500, 100000, 3000, group);
  edTimeOut->setObjectName(QStringLiteral("edTimeOut"));
  btnOpenPort = NamedButton(group, "btnOpenPort", QStringLiteral("连接端口"));
  btnClosePort = NamedButton(group, "btnClosePort", QStringLiteral("断开端口"));
  btnClosePort->setEnabled(false);
  btnDiagnose = NamedButton(group, "btnDiagnose", QStringLiteral("诊断"));
  connect(btnDiagnose, &QPushButton::clicked, this, &PortPage::btnDiagnoseClick);
  capture_ = new CaptureControl(host_, link_, [this] { return CaptureLinkName(); }, group);
  connect(this, &PortPage::LinkShown, capture_, &CaptureControl::RefreshLinkName);
  connect(cbPortType, &QComboBox::currentIndexChanged, this, &PortPage::cbPortTypeChange);
  connect(btnOpenPort, &QPushButton::clicked, this, &PortPage::btnOpenPortClick);
  connect(btnClosePort, &QPushButton::clicked, this, &PortPage::btnClosePortClick);

  auto* grid = new QGridLayout(group);
  grid->setColumnStretch(1, 1);
  const std::pair<QString, QWidget*> rows[] = {
      {QStringLiteral("通讯方式"), cbPortType}, {QStringLiteral("串口号"), cbPort},
      {QStringLiteral("波特率"), cbBaudRate},   {QStringLiteral("校验位"), edParity},
      {QStringLiteral("IP地址"), edHostAddr},   {QStringLiteral("TCP端口"), edTcpPort},
  };
  int row = 0;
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
  buttons->addWidget(btnDiagnose);
  grid->addLayout(buttons, row, 0, 1, 3);
  // A row of its own: the connection group keeps the width the tab was laid
  // out for.
  grid->addWidget(capture_->button(), row + 1, 0, 1, 3);
  return group;
}

QGroupBox* PortPage::BuildCardIssuerGroup() {
  auto* group = NamedGroup(this, "GroupBoxCardIssuer", QStringLiteral("发卡器通讯端口"));
  // Editable like cbPort: a device path may be typed.
  cbCRPort = NamedDropDown(group, "cbCRPort", {});
  cbCRPort->setEditable(true);
  cbCRPort->setInsertPolicy(QComboBox::NoInsert);
  cbCRBaudRate = NamedDropDown(group, "cbCRBaudRate", kBaudRates);
  Button1 = NamedButton(group, "Button1", QStringLiteral("连接端口"));
  Button2 = NamedButton(group, "Button2", QStringLiteral("断开端口"));
  edCardSn = new QLineEdit(group);
  edCardSn->setObjectName(QStringLiteral("edCardSn"));
  btnReadCard1 = NamedButton(group, "btnReadCard1", QStringLiteral("读卡号"));
  btnReadCard1->setEnabled(false);
  connect(Button1, &QPushButton::clicked, this, &PortPage::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &PortPage::Button2Click);
  connect(btnReadCard1, &QPushButton::clicked, this, &PortPage::btnReadCard1Click);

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

QGroupBox* PortPage::BuildReaderFormatGroup() {
  auto* group = NamedGroup(this, "GroupBox7", QString());
  edCardType = NamedDropDown(group, "edCardType", ItemTexts(kCardTypeItems));
  edCodeType = new MethodComboBox(group);
  edCodeType->setObjectName(QStringLiteral("edCodeType"));
  edCodeType->addItems(ItemTexts(kCodeTypeItems));
  edCodeType->setToolTip(edCodeType->currentText());
  connect(edCodeType, &QComboBox::currentTextChanged, edCodeType,
          [combo = edCodeType](const QString& text) { combo->setToolTip(text); });
  // The method texts are long: the field takes the width the tab has left
  // (all of a text at the window's first size) and the list shows them whole.
  edCodeType->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  edCodeType->setMinimumContentsLength(24);
  edCodeType->view()->setItemDelegate(
      new TypeColumnDelegate(ItemTexts(kCodeTypeItems), edCodeType->view()));
  edCodeType->view()->setMinimumWidth(edCodeType->view()->sizeHintForColumn(0) + 8);
  auto* set_format = NamedButton(group, "Button41", QStringLiteral("设置输出格式及取卡方法"));
  auto* read_format = NamedButton(group, "Button7", QStringLiteral("读取输出格式及取卡方法"));
  connect(set_format, &QPushButton::clicked, this, &PortPage::Button41Click);
  connect(read_format, &QPushButton::clicked, this, &PortPage::Button7Click);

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

void PortPage::SetLinkControls(bool open) {
  btnClosePort->setEnabled(open);
  btnOpenPort->setEnabled(!open);
  // The doctor opens the port itself; an open link holds it.
  btnDiagnose->setEnabled(!open);
  SetConnectionControls(open ? 0 : cbPortType->currentIndex() + 1);
}

void PortPage::SetConnectionControls(int mode) {
  const bool common = mode == 1 || mode == 2;
  cbPortType->setEnabled(common);
  edTimeOut->setEnabled(common);
  for (QWidget* w : {static_cast<QWidget*>(cbPort), static_cast<QWidget*>(cbBaudRate),
                     static_cast<QWidget*>(edParity)}) {
    w->setEnabled(mode == 1);
  }
  edHostAddr->setEnabled(mode == 2);
  edTcpPort->setEnabled(mode == 2);
}

void PortPage::cbPortTypeChange() { SetConnectionControls(cbPortType->currentIndex() + 1); }

void PortPage::ClearCardNumber() { edCardSn->clear(); }

void PortPage::btnOpenPortClick() {
  LinkSettings settings;
  settings.timeout_ms = edTimeOut->value();
  if (cbPortType->currentText() == QStringLiteral("TCP")) {
    const QString host = edHostAddr->text().trimmed();
    if (host.isEmpty()) {
      host_.AddLog(2, QStringLiteral(" IP地址不能为空"));
      return;
    }
    settings.kind = LinkKind::kTcp;
    settings.host = host.toStdString();
    settings.tcp_port = edTcpPort->value();
    closing_socket_ = false;
    // The outcome comes as a notification: connected, or an error.
    OpenLink(link_, client_, settings, TcpWait::kNoWait);
    socket_timer_->start();
    return;
  }
  // A connect still pending from an earlier "TCP" press would otherwise show
  // the tabs for a socket the link no longer uses.
  if (client_.Active() && !client_.Connected()) {
    socket_timer_->stop();
    closing_socket_ = true;
    client_.Close();
  }
  const QString port = cbPort->currentText();
  settings.kind = LinkKind::kSerial;
  settings.serial_port = port.toStdString();
  settings.baud = cbBaudRate->currentText().toInt();
  settings.parity = edParity->currentIndex();
  // A parity the driver refuses leaves the port open at its previous parity,
  // as the operator has always seen it; only a port that did not open fails.
  const LinkOpenOutcome opened = OpenLink(link_, client_, settings);
  if (opened.error == LinkOpenError::kSerialOpen) {
    const int error = opened.system_error;
    host_.AddLog(2, QStringLiteral(" 初始化串口") + port + QStringLiteral("失败!"));
    // The line above says only that it failed; the system's reason, once.
    const std::string device = SerialDevicePath(port.toStdString());
    QString where = port;
    if (device != port.toStdString()) {
      where += QStringLiteral(" (") + QString::fromStdString(device) + QLatin1Char(')');
    }
    host_.AddLog(2, where + QStringLiteral(": ") +
                        QString::fromLocal8Bit(SerialOpenReason(error, device).c_str()));
    return;
  }
  host_.AddLog(1, QStringLiteral(" 初始化串口：") + port + QStringLiteral(" 成功!"));
  host_.AddLog(1, QStringLiteral(" 超时：") + QString::number(edTimeOut->value()) +
                      QStringLiteral("毫秒"));
  emit LinkShown();
}

void PortPage::btnClosePortClick() {
  host_.StopLongOperations();
  if (cbPortType->currentText() == QStringLiteral("TCP")) {
    if (client_.Connected()) {
      closing_socket_ = true;
      client_.Close();
    }
    return;
  }
  // Not under an exchange still reading the port: a press during a wait
  // closes it as soon as the reply or the time-out has come.
  host_.AfterTransaction([this, page = QPointer<PortPage>(this)] {
    if (page) CloseSerialPort();
  });
}

void PortPage::CloseSerialPort() {
  const QString port = cbPort->currentText();
  if (link_.CloseSerialLink() == 0) {
    host_.AddLog(1, QStringLiteral(" 关闭串口") + port + QStringLiteral("成功!"));
    emit LinkHidden();
  } else {
    host_.AddLog(2, QStringLiteral(" 关闭串口") + port + QStringLiteral("失败!"));
  }
  host_.AddLog(1);
}

void PortPage::btnDiagnoseClick() {
  if (diagnosing_) {
    diagnosing_ = false;
    return;
  }
  jobs::DoctorSettings settings;
  settings.tcp = cbPortType->currentText() == QStringLiteral("TCP");
  settings.serial_port = cbPort->currentText().toStdString();
  settings.baud = cbBaudRate->currentText().toInt();
  settings.parity = edParity->currentIndex();
  settings.host = edHostAddr->text().trimmed().toStdString();
  settings.tcp_port = edTcpPort->value();
  settings.address = host_.CurrentAddress();
  settings.timeout_ms = std::min(edTimeOut->value(), 3000);
  diagnosing_ = true;
  const QString caption = btnDiagnose->text();
  btnDiagnose->setText(QStringLiteral("停止"));
  jobs::DoctorReport report;
  {
    LongOperationLock lock(host_, this, btnDiagnose);
    WindowJobHost job_host(host_, this, diagnosing_);
    report = jobs::RunLinkDoctor(settings, job_host);
    if (!job_host.PageAlive()) return;
  }
  diagnosing_ = false;
  btnDiagnose->setText(caption);
  host_.AddLog(1);
  QMessageBox::information(this, kApplicationTitle,
                           QString::fromStdString(report.text + "\n\n" + report.next_step));
}

void PortPage::PollSocket() {
  // A close noticed during a wait is told after the transaction's own lines,
  // in the order a window that blocked for the reply would have told it.
  if (host_.TransactionWaiting()) return;
  client_.ProcessEvents(0);
  if (!client_.Active()) socket_timer_->stop();
}

void PortPage::ClientSocketConnect() {
  emit LinkShown();
  host_.AddLog(1, QStringLiteral("与“") + QString::fromStdString(client_.host) +
                      QStringLiteral("”连接建立"));
}

void PortPage::ClientSocketDisconnect() {
  const QString host = QString::fromStdString(client_.host);
  emit LinkHidden();
  host_.AddLog(1, QStringLiteral("与“") + host + QStringLiteral("”连接断开"));
  // Told apart from "断开端口": the controller or the network ended it.
  if (!closing_socket_) host_.AddLog(2, QStringLiteral("与“") + host + QStringLiteral("”的连接被对方关闭"));
  closing_socket_ = false;
}

void PortPage::ClientSocketError(SocketErrorKind kind, int code) {
  // Worded here and nowhere else: the client reports nothing of its own.
  // A name that does not resolve gets the host and the resolver's reason
  // rather than an empty line, which would tell the operator nothing.
  if (kind == SocketErrorKind::kLookup) {
    host_.AddLog(2, QStringLiteral("SOCKET地址解析错误：“") + QString::fromStdString(client_.host) +
                        QStringLiteral("”，") + QString::fromLocal8Bit(::gai_strerror(code)));
  } else {
    host_.AddLog(2, SocketErrorText(kind));
  }
  closing_socket_ = true;
  client_.Close();
  closing_socket_ = false;
}

void PortPage::Button1Click() {
  const QString port = cbCRPort->currentText();
  issuer_port_name_ = port;
  if (OpenCardIssuer(issuer_, port.toStdString(), cbCRBaudRate->currentText().toInt()) < 1) {
    host_.AddLog(2, QStringLiteral(" 初始化串口") + port + QStringLiteral("失败!"));
  } else {
    host_.AddLog(1, QStringLiteral(" 初始化串口") + port + QStringLiteral("成功!"));
    btnReadCard1->setEnabled(true);
  }
  host_.AddLog(1);
}

void PortPage::Button2Click() {
  const QString port = issuer_port_name_.isEmpty() ? cbCRPort->currentText() : issuer_port_name_;
  if (CloseCardIssuer(issuer_) != 0) {
    host_.AddLog(2, QStringLiteral(" 关闭串口") + port + QStringLiteral("失败!"));
  } else {
    host_.AddLog(1, QStringLiteral(" 关闭串口") + port + QStringLiteral("成功!"));
    issuer_port_name_.clear();
    btnReadCard1->setEnabled(false);
  }
  host_.AddLog(1);
}

CommandResult PortPage::DecodeIssuerCard(std::string& number) {
  return DecodeCardNumber(issuer_, edCardType->currentIndex(), edCodeType->currentIndex(),
                          number);
}

void PortPage::btnReadCard1Click() {
  // No line, or one that does not decode: the fields stay and nothing is
  // said; the operator presents the card again.
  std::string number;
  if (DecodeIssuerCard(number) != 0) return;
  const QString text = QString::fromStdString(number);
  edCardSn->setText(text);
  emit host_.events().CardNumberRead(text);
}

int PortPage::CodeTypeIndex() const { return edCodeType->currentIndex(); }

// This tab keeps its input while another command waits for its reply, so
// that the link can be closed; a controller command pressed then would
// start a second transaction on the line the first one is using. The click
// is dropped, as it is on the operation tabs.
bool PortPage::CommandWouldShareTheLine() const { return host_.TransactionWaiting(); }

// The console always sets the reader's 44-bit output; edCardType chooses how
// the card issuer's data are decoded, not what the controller is told. Both
// handlers write to the all-messages pane only and keep LastResult.
void PortPage::Button41Click() {
  if (CommandWouldShareTheLine()) return;
  constexpr int kConsoleCardType = 2;
  const int method = edCodeType->currentIndex();
  const QString bits = QString::fromUtf8(ReaderFormat::CardTypeText(kConsoleCardType));
  const CommandResult result = SetReaderFormat(link_, host_.CurrentAddress(),
                                               ReaderFormat::Make(method, kConsoleCardType));
  if (result == 0) {
    host_.AddLog(1, QStringLiteral(" 设置感应卡的种类:") + bits +
                        QStringLiteral("；卡片编号的获取方法:") +
                        QString::fromUtf8(ReaderFormat::CodeTypeShortText(method)));
  } else {
    host_.AddLog(1, QStringLiteral(" 设置感应卡的种类及卡片编号的获取方法:") + bits +
                        QStringLiteral(" 失败"));
  }
  host_.AddLog(1);
}

void PortPage::Button7Click() {
  if (CommandWouldShareTheLine()) return;
  AccessParameters parameters;
  const CommandResult result = ReadAccessParameters(link_, host_.CurrentAddress(), parameters);
  if (result == 0) {
    const int format = parameters.ReaderFormat;
    host_.AddLog(1, QStringLiteral("  读取感应卡的种类:") +
                        QString::fromUtf8(ReaderFormat::CardTypeText(ReaderFormat::CardTypeOf(format))) +
                        QStringLiteral("；卡片编号的获取方法:") +
                        QString::fromUtf8(
                            ReaderFormat::CodeTypeReportText(ReaderFormat::CodeTypeOf(format))));
  } else {
    host_.AddLog(1, QStringLiteral("  读取门禁参数失败"));
  }
  host_.AddLog(1, QStringLiteral(" "));
}

}  // namespace rt8100::console
