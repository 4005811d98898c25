#include "console/controller_port_group.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "console/capture_control.h"
#include "console/console_text.h"
#include "console/controls.h"
#include "console/port_names.h"
#include "console/spin_edit.h"
#include "console/window_job_host.h"
#include "jobs/line/link_doctor.h"
#include "link/link_open.h"
#include "link/open_reason.h"
#include "link/serial_port.h"

namespace rt8100::console {

namespace {

// How often the client socket is asked for its notifications while active.
constexpr int kSocketPollMs = 50;

const QString kFailed = QStringLiteral("失败");

QString SocketErrorText(SocketErrorKind kind) {
  switch (kind) {
    case SocketErrorKind::kGeneral:
      return QStringLiteral("SOCKET常规错误");
    case SocketErrorKind::kSend:
      return QStringLiteral("SOCKET发送错误");
    case SocketErrorKind::kReceive:
      return QStringLiteral("SOCKET接收错误");
    case SocketErrorKind::kConnect:
      return QStringLiteral("SOCKET连接错误");
    case SocketErrorKind::kDisconnect:
      return QStringLiteral("SOCKET关闭错误");
    case SocketErrorKind::kAccept:
      return QStringLiteral("SOCKET连接请求错误");
    case SocketErrorKind::kLookup:
      return QString();
  }
  return QStringLiteral("SOCKET常规错误");
}

}  // namespace

ControllerPortGroup::ControllerPortGroup(ConsoleHost& host, TcpClient& client, QWidget* parent)
    : QGroupBox(QStringLiteral("控制器通讯端口"), parent),
      host_(host),
      link_(host.link()),
      client_(client) {
  setObjectName(QStringLiteral("GroupBox4"));
  socket_timer_ = new QTimer(this);
  socket_timer_->setInterval(kSocketPollMs);
  connect(socket_timer_, &QTimer::timeout, this, &ControllerPortGroup::PollSocket);
  client_.on_connect = [this] { OnSocketConnected(); };
  client_.on_disconnect = [this] { OnSocketDisconnected(); };
  client_.on_error = [this](SocketErrorKind kind, int code) { OnSocketError(kind, code); };

  cbPortType = NamedDropDown(this, "cbPortType", {QStringLiteral("串口"), QStringLiteral("TCP")});
  // Editable: a device path (a USB adapter, a pseudo-terminal) may be typed.
  cbPort = NamedDropDown(this, "cbPort", {});
  cbPort->setEditable(true);
  cbPort->setInsertPolicy(QComboBox::NoInsert);
  cbBaudRate = NamedDropDown(this, "cbBaudRate", BaudRateTexts());
  edParity = NamedDropDown(this, "edParity",
                           {QStringLiteral("0-无校验(No)"), QStringLiteral("1-奇校验(Odd)"),
                            QStringLiteral("2-偶校验(Even)"), QStringLiteral("3-标记校验(Mark)"),
                            QStringLiteral("4-空格校验(Space)")});
  edHostAddr = new QLineEdit(QStringLiteral("127.0.0.1"), this);
  edHostAddr->setObjectName(QStringLiteral("edHostAddr"));
  // TCP ports end at 65535; a larger number would reach another port.
  edTcpPort = new SpinEdit(1, 65535, 2001, this);
  edTcpPort->setObjectName(QStringLiteral("edTcpPort"));
  edTimeOut = new SpinEdit(kTimeOutFieldMinMs, kTimeOutFieldMaxMs, kDefaultReplyTimeoutMs, this);
  edTimeOut->setObjectName(QStringLiteral("edTimeOut"));
  btnOpenPort = NamedButton(this, "btnOpenPort", QStringLiteral("连接端口"));
  btnClosePort = NamedButton(this, "btnClosePort", QStringLiteral("断开端口"));
  btnClosePort->setEnabled(false);
  btnDiagnose = NamedButton(this, "btnDiagnose", QStringLiteral("诊断"));
  connect(btnDiagnose, &QPushButton::clicked, this, &ControllerPortGroup::OnDiagnose);
  capture_ = new CaptureControl(
      host_, link_, [this] { return CaptureLinkName(); }, this);
  connect(this, &ControllerPortGroup::LinkShown, capture_, &CaptureControl::RefreshLinkName);
  connect(cbPortType, &QComboBox::currentIndexChanged, this,
          &ControllerPortGroup::OnPortTypeChanged);
  connect(btnOpenPort, &QPushButton::clicked, this, &ControllerPortGroup::OnOpenPort);
  connect(btnClosePort, &QPushButton::clicked, this, &ControllerPortGroup::OnClosePort);

  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);
  const std::pair<QString, QWidget*> rows[] = {
      {QStringLiteral("通讯方式"), cbPortType}, {QStringLiteral("串口号"), cbPort},
      {QStringLiteral("波特率"), cbBaudRate},   {QStringLiteral("校验位"), edParity},
      {QStringLiteral("IP地址"), edHostAddr},   {QStringLiteral("TCP端口"), edTcpPort},
  };
  int row = 0;
  for (const auto& [caption, field] : rows) {
    grid->addWidget(new QLabel(caption, this), row, 0);
    grid->addWidget(field, row, 1, 1, 2);
    ++row;
  }
  // "通讯超时            毫秒": the unit stands after the field.
  grid->addWidget(new QLabel(QStringLiteral("通讯超时"), this), row, 0);
  grid->addWidget(edTimeOut, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("毫秒"), this), row, 2);
  ++row;
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnOpenPort);
  buttons->addWidget(btnClosePort);
  buttons->addWidget(btnDiagnose);
  grid->addLayout(buttons, row, 0, 1, 3);
  // A row of its own: the connection group keeps the width the tab was laid
  // out for.
  grid->addWidget(capture_->button(), row + 1, 0, 1, 3);

  SelectInitialPort();
}

void ControllerPortGroup::SelectInitialPort() {
  cbPort->addItems(PresentSerialDevices() + SerialPortNames());
  cbPort->setCurrentText(QStringLiteral("COM2"));
  cbBaudRate->setCurrentText(QStringLiteral("9600"));
  edParity->setCurrentIndex(0);
  cbPortType->setCurrentIndex(0);
  SetConnectionControls(1);
  if (host_.Settings().last_connection) ApplyConnection(*host_.Settings().last_connection);
  FitPortNames(cbPort);
}

void ControllerPortGroup::ApplyConnection(const ConnectionSettings& c) {
  const LinkSettings& link = c.link;
  const QString port = QString::fromStdString(link.serial_port);
  if (cbPort->findText(port) < 0) cbPort->insertItem(0, port);
  cbPort->setCurrentText(port);
  cbBaudRate->setCurrentText(QString::number(link.baud));
  edParity->setCurrentIndex(ParityNumber(link.parity));
  edHostAddr->setText(QString::fromStdString(link.host));
  edTcpPort->setValue(link.tcp_port);
  edTimeOut->setValue(link.ReplyTimeoutMs());
  cbPortType->setCurrentIndex(link.kind == LinkKind::kTcp ? 1 : 0);
}

// "校验位" lists the parities in the order of their numbers.
Parity ControllerPortGroup::SelectedParity() const {
  return ParityFromNumber(edParity->currentIndex()).value_or(Parity::kNone);
}

ConnectionSettings ControllerPortGroup::CurrentConnection() const {
  ConnectionSettings c;
  c.link = FormLink();
  return c;
}

LinkSettings ControllerPortGroup::FormLink() const {
  LinkSettings link;
  link.kind = cbPortType->currentIndex() == 1 ? LinkKind::kTcp : LinkKind::kSerial;
  link.serial_port = cbPort->currentText().toStdString();
  link.baud = cbBaudRate->currentText().toInt();
  link.parity = SelectedParity();
  link.host = edHostAddr->text().trimmed().toStdString();
  link.tcp_port = edTcpPort->value();
  link.timeout_ms = edTimeOut->value();
  return link;
}

std::string ControllerPortGroup::CaptureLinkName() const {
  if (cbPortType->currentText() == QStringLiteral("TCP")) {
    return "tcp:" + edHostAddr->text().trimmed().toStdString() + ":" +
           std::to_string(edTcpPort->value());
  }
  return "serial:" + cbPort->currentText().toStdString();
}

void ControllerPortGroup::Shutdown() {
  capture_->Stop(/*shutdown=*/true);
  socket_timer_->stop();
  client_.on_connect = nullptr;
  client_.on_disconnect = nullptr;
  client_.on_error = nullptr;
  link_.CloseSerialLink();
  client_.Close();
}

void ControllerPortGroup::SetLinkControls(bool open) {
  btnClosePort->setEnabled(open);
  btnOpenPort->setEnabled(!open);
  // The doctor opens the port itself; an open link holds it.
  btnDiagnose->setEnabled(!open);
  SetConnectionControls(open ? 0 : cbPortType->currentIndex() + 1);
}

void ControllerPortGroup::SetConnectionControls(int mode) {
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

void ControllerPortGroup::OnPortTypeChanged() {
  SetConnectionControls(cbPortType->currentIndex() + 1);
}

void ControllerPortGroup::OnOpenPort() {
  LinkSettings settings;
  settings.timeout_ms = edTimeOut->value();
  if (cbPortType->currentText() == QStringLiteral("TCP")) {
    const QString host = edHostAddr->text().trimmed();
    if (host.isEmpty()) {
      host_.AddLog(Pane::kMessagesAndErrors, QStringLiteral(" IP地址不能为空"));
      host_.ShowStatus(kFailed);
      return;
    }
    settings.kind = LinkKind::kTcp;
    settings.host = host.toStdString();
    settings.tcp_port = edTcpPort->value();
    closing_socket_ = false;
    // The outcome comes as a notification: connected, or an error.
    host_.ShowStatus(QStringLiteral("正在连接"));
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
  settings.parity = SelectedParity();
  // A parity the driver refuses leaves the port open at its previous parity,
  // as the operator has always seen it; only a port that did not open fails.
  const LinkOpenOutcome opened = OpenLink(link_, client_, settings);
  if (opened.error == LinkOpenError::kSerialOpen) {
    const int error = opened.system_error;
    host_.AddLog(Pane::kMessagesAndErrors,
                 QStringLiteral(" 初始化串口") + port + QStringLiteral("失败!"));
    // The line above says only that it failed; the system's reason, once.
    const std::string device = SerialDevicePath(port.toStdString());
    QString where = port;
    if (device != port.toStdString()) {
      where += QStringLiteral(" (") + QString::fromStdString(device) + QLatin1Char(')');
    }
    host_.AddLog(Pane::kMessagesAndErrors,
                 where + QStringLiteral(": ") +
                     QString::fromUtf8(
                         SerialOpenFailureChinese(link_.serial_port(), error, device).c_str()));
    host_.ShowStatus(kFailed);
    return;
  }
  host_.AddLog(Pane::kMessages, QStringLiteral(" 初始化串口：") + port + QStringLiteral(" 成功!"));
  host_.AddLog(Pane::kMessages, QStringLiteral(" 超时：") + QString::number(edTimeOut->value()) +
                                    QStringLiteral("毫秒"));
  host_.ShowStatus(ResultStatusText(0));
  emit LinkShown();
}

void ControllerPortGroup::OnClosePort() {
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
  host_.AfterTransaction([this, group = QPointer<ControllerPortGroup>(this)] {
    if (group) CloseSerialPort();
  });
}

void ControllerPortGroup::CloseSerialPort() {
  const QString port = cbPort->currentText();
  if (link_.CloseSerialLink() == 0) {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 关闭串口") + port + QStringLiteral("成功!"));
    host_.ShowStatus(ResultStatusText(0));
    emit LinkHidden();
  } else {
    host_.AddLog(Pane::kMessagesAndErrors,
                 QStringLiteral(" 关闭串口") + port + QStringLiteral("失败!"));
    host_.ShowStatus(kFailed);
  }
  host_.AddLog(Pane::kMessages);
}

void ControllerPortGroup::OnDiagnose() {
  if (diagnosing_) {
    diagnosing_ = false;
    return;
  }
  jobs::DoctorSettings settings;
  settings.link = FormLink();
  settings.address = host_.CurrentAddress();
  // The probes wait for the field's time-out, but never longer than a
  // link's default: a long one would stretch the diagnosis into minutes.
  settings.link.timeout_ms = std::min(edTimeOut->value(), kDefaultReplyTimeoutMs);
  diagnosing_ = true;
  const QString caption = btnDiagnose->text();
  btnDiagnose->setText(QStringLiteral("停止"));
  jobs::DoctorReport report;
  {
    // The tab is the page the lock keeps: the port tab is never disabled.
    LongOperationLock lock(host_, parentWidget(), btnDiagnose);
    WindowJobHost job_host(host_, this, diagnosing_);
    report = jobs::RunLinkDoctor(settings, job_host);
    if (!job_host.PageAlive()) return;
  }
  diagnosing_ = false;
  btnDiagnose->setText(caption);
  host_.AddLog(Pane::kMessages);
  host_.ShowStatus(report.verdict == jobs::Verdict::kWorks ? ResultStatusText(0)
                                                           : QStringLiteral("未通过，见消息框"));
  QMessageBox::information(this, kApplicationTitle,
                           QString::fromStdString(jobs::DoctorTextChinese(report, settings)));
}

void ControllerPortGroup::PollSocket() {
  // A close noticed during a wait is told after the transaction's own lines,
  // in the order a window that blocked for the reply would have told it.
  if (host_.TransactionWaiting()) return;
  client_.ProcessEvents(0);
  if (!client_.Active()) socket_timer_->stop();
}

void ControllerPortGroup::OnSocketConnected() {
  host_.ShowStatus(ResultStatusText(0));
  emit LinkShown();
  host_.AddLog(Pane::kMessages, QStringLiteral("与“") + QString::fromStdString(client_.host) +
                                    QStringLiteral("”连接建立"));
}

void ControllerPortGroup::OnSocketDisconnected() {
  const QString host = QString::fromStdString(client_.host);
  emit LinkHidden();
  host_.AddLog(Pane::kMessages, QStringLiteral("与“") + host + QStringLiteral("”连接断开"));
  // Told apart from "断开端口": the controller or the network ended it.
  if (closing_socket_) {
    host_.ShowStatus(QStringLiteral("连接已断开"));
  } else {
    host_.AppendStatus(QStringLiteral("连接被对方关闭"));
    host_.AddLog(Pane::kMessagesAndErrors,
                 QStringLiteral("与“") + host + QStringLiteral("”的连接被对方关闭"));
  }
  closing_socket_ = false;
}

void ControllerPortGroup::OnSocketError(SocketErrorKind kind, int code) {
  // Worded here and nowhere else: the client reports nothing of its own.
  // A name that does not resolve gets the host and the resolver's reason
  // rather than an empty line, which would tell the operator nothing.
  if (kind == SocketErrorKind::kLookup) {
    host_.AddLog(Pane::kMessagesAndErrors,
                 QStringLiteral("SOCKET地址解析错误：“") + QString::fromStdString(client_.host) +
                     QStringLiteral("”，") + QString::fromLocal8Bit(::gai_strerror(code)));
  } else {
    host_.AddLog(Pane::kMessagesAndErrors, SocketErrorText(kind));
    // The line above is the form's; the system's reason follows once, as
    // for a serial port that does not open.
    if (code != 0) {
      host_.AddLog(
          Pane::kMessagesAndErrors,
          QStringLiteral("“%1:%2”: ").arg(QString::fromStdString(client_.host)).arg(client_.port) +
              QString::fromLocal8Bit(std::strerror(code)));
    }
  }
  host_.ShowStatus(kFailed);
  closing_socket_ = true;
  client_.Close();
  closing_socket_ = false;
}

}  // namespace rt8100::console
