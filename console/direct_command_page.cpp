/*
 * Turns hex text typed by the user into the body of one command and shows the command and its
 * reply as text. A press of the button checks the typed fields, puts the controller address from
 * the host in front, sends the body over the host's link and uses the result at once. The trace
 * methods write to the same fields and may be called on another thread, so they pass their work
 * through OnPageThread. A traced request therefore replaces what the user had typed.
 */
#include "console/direct_command_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "console/console_text.h"
#include "console/key_filter.h"
#include "link/codec.h"

namespace rt8100::console {

namespace {

// Maps each byte to the character of the same code. The size is passed along so that a zero byte
// inside the string does not cut the text short.
QString Latin1(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A max_length of zero leaves QLineEdit's default limit of 32767 characters in place. The limit
// also cuts text set by setText, not just typed text.
QLineEdit* Field(QWidget* parent, const char* name, bool read_only, int max_length = 0) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setReadOnly(read_only);
  // The frames shown are selected by the mouse; the Tab key goes from the
  // typed fields straight to "发送/接收".
  if (read_only) edit->setFocusPolicy(Qt::ClickFocus);
  if (max_length > 0) edit->setMaxLength(max_length);
  return edit;
}

}  // namespace

// Each control gets a parent here, which deletes it; layouts made without one are adopted by
// addLayout. The host is held by reference and must outlive its use by the page.
DirectCommandPage::DirectCommandPage(ConsoleHost& host, QWidget* parent)
    : QWidget(parent), host_(host) {
  auto* send_group = new QGroupBox(QStringLiteral("发送字符串"), this);
  send_group->setObjectName(QStringLiteral("GroupBox12"));
  edCID2 = Field(send_group, "edCID2", false, 2);
  edCmdGroup = Field(send_group, "edCmdGroup", false, 2);
  edCmdType = Field(send_group, "edCmdType", false, 2);
  edSendData = Field(send_group, "edSendData", false);
  edSendData2 = Field(send_group, "edSendData2", true);
  edSendString = Field(send_group, "edSendString", true);
  // The key filters of the four typed fields (edCID2KeyPress, edCmdGroupKeyPress,
  // edCmdTypeKeyPress, edSendDataKeyPress).
  for (QLineEdit* edit : {edCID2, edCmdGroup, edCmdType, edSendData}) {
    new KeyFilter(edit, &HexKeyFilter);
  }
  // Measured from the page's font, so that two hex digits fit whatever the font size is at
  // construction.
  const int pair_width = fontMetrics().horizontalAdvance(QStringLiteral("WWW")) + 8;
  for (QLineEdit* edit : {edCID2, edCmdGroup, edCmdType}) edit->setFixedWidth(pair_width);

  auto* send_layout = new QGridLayout(send_group);
  auto* header = new QHBoxLayout;
  header->addWidget(new QLabel(QStringLiteral("CID2"), send_group));
  header->addWidget(edCID2);
  header->addSpacing(12);
  header->addWidget(new QLabel(QStringLiteral("命令组"), send_group));
  header->addWidget(edCmdGroup);
  header->addSpacing(12);
  header->addWidget(new QLabel(QStringLiteral("命令类型"), send_group));
  header->addWidget(edCmdType);
  header->addStretch(1);
  send_layout->addLayout(header, 0, 0, 1, 2);
  send_layout->addWidget(new QLabel(QStringLiteral("数据"), send_group), 1, 0);
  send_layout->addWidget(edSendData, 1, 1);
  send_layout->addWidget(new QLabel(QStringLiteral("分隔"), send_group), 2, 0);
  send_layout->addWidget(edSendData2, 2, 1);
  send_layout->addWidget(new QLabel(QStringLiteral("发送"), send_group), 3, 0);
  send_layout->addWidget(edSendString, 3, 1);

  auto* read_group = new QGroupBox(QStringLiteral("接收字符串"), this);
  read_group->setObjectName(QStringLiteral("GroupBox13"));
  edReadValue = Field(read_group, "edReadValue", true, 2);
  edReadValue->setFixedWidth(pair_width);
  edReadData = Field(read_group, "edReadData", true);
  edReadData2 = Field(read_group, "edReadData2", true);
  edReadString = Field(read_group, "edReadString", true);
  auto* read_layout = new QGridLayout(read_group);
  auto* value_row = new QHBoxLayout;
  value_row->addWidget(edReadValue);
  value_row->addStretch(1);
  read_layout->addWidget(new QLabel(QStringLiteral("返回值"), read_group), 0, 0);
  read_layout->addLayout(value_row, 0, 1);
  read_layout->addWidget(new QLabel(QStringLiteral("数据"), read_group), 1, 0);
  read_layout->addWidget(edReadData, 1, 1);
  read_layout->addWidget(new QLabel(QStringLiteral("分隔"), read_group), 2, 0);
  read_layout->addWidget(edReadData2, 2, 1);
  read_layout->addWidget(new QLabel(QStringLiteral("接收"), read_group), 3, 0);
  read_layout->addWidget(edReadString, 3, 1);

  Button42 = new QPushButton(QStringLiteral("发送/接收"), this);
  Button42->setObjectName(QStringLiteral("Button42"));
  connect(Button42, &QPushButton::clicked, this, &DirectCommandPage::OnSendDirectCommand);

  auto* groups = new QVBoxLayout;
  groups->addWidget(send_group);
  groups->addWidget(read_group);
  groups->addStretch(1);
  auto* button_column = new QVBoxLayout;
  button_column->addSpacing(8);
  button_column->addWidget(Button42);
  button_column->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  groups->setSpacing(4);
  layout->addLayout(groups, 1);
  layout->addLayout(button_column);
}

// A call from the page's thread has changed the fields by the time it returns; a call from another
// thread returns first, and the fields change when the page's event loop reaches it. Whatever
// `apply` captures must therefore be its own copy, not a reference to the caller's variables.
template <typename F>
void DirectCommandPage::OnPageThread(F&& apply) {
  if (QThread::currentThread() == thread()) {
    apply();
  } else {
    // Queued with the page as context: dropped if the page is gone first.
    QMetaObject::invokeMethod(this, std::forward<F>(apply), Qt::QueuedConnection);
  }
}

void DirectCommandPage::TraceStart() {
  OnPageThread([this] {
    // The typed fields are emptied too, so their text has to be read before an exchange starts.
    for (QLineEdit* edit : {edCID2, edCmdGroup, edCmdType, edSendData, edSendString, edReadString,
                            edReadValue, edReadData}) {
      edit->clear();
    }
  });
}

void DirectCommandPage::TraceRequest(const std::string& cid2, const std::string& group,
                                     const std::string& type, const std::string& args,
                                     const std::string& frame) {
  // The conversion happens in the capture list, on the calling thread: the lambda owns its
  // QStrings, and a queued call does not touch the caller's strings after they are gone.
  OnPageThread([this, cid2 = Latin1(cid2), group = Latin1(group), type = Latin1(type),
                args = Latin1(args), frame = Latin1(frame)] {
    edSendString->setText(frame);
    edCID2->setText(cid2);
    edCmdGroup->setText(group);
    edCmdType->setText(type);
    edSendData->setText(args);
    edSendData2->setText(PairSplit(args));
  });
}

void DirectCommandPage::TraceRawReply(const std::string& reply) {
  OnPageThread([this, reply = Latin1(reply)] { edReadString->setText(reply); });
}

void DirectCommandPage::TraceReply(const std::string& rtn, const std::string& reply_data) {
  OnPageThread([this, rtn_text = Latin1(rtn), data_text = Latin1(reply_data)] {
    edReadValue->setText(rtn_text);
    edReadData->setText(data_text);
    edReadData2->setText(PairSplit(data_text));
  });
}

namespace {
// Group and type take 4 of the 4095 characters, which leaves 4091; data comes in pairs, so 4090 is
// the longest that fits (4090 + 4 = 4094, while 4092 + 4 = 4096 needs a 13th bit).
constexpr int kMaxDirectDataChars = 4090;
}  // namespace

void DirectCommandPage::ShowMessage(const QString& text) {
  QMessageBox::information(this, kApplicationTitle, text);
}

void DirectCommandPage::OnSendDirectCommand() {
  // The first failed check ends the method before anything is sent. The three short fields hold at
  // most two characters, so these tests catch empty and half-filled ones. Empty data passes, since
  // its length 0 is even.
  if (edCID2->text().size() != 2) return ShowMessage(QStringLiteral("CID2字符数应为两个"));
  if (edCmdGroup->text().size() != 2) return ShowMessage(QStringLiteral("命令组字符数应为两个"));
  if (edCmdType->text().size() != 2) return ShowMessage(QStringLiteral("命令类型字符数应为两个"));
  if (edSendData->text().size() % 2 != 0) {
    return ShowMessage(QStringLiteral("数据字符数量不能为单数"));
  }
  // LENID counts INFO characters in 12 bits (at most 4095, group and type
  // included): a longer data text would wrap it and frame another command.
  if (edSendData->text().size() > kMaxDirectDataChars) {
    return ShowMessage(QStringLiteral("数据字符数量不能超过4090个"));
  }
  const ControllerAddress address = host_.CurrentAddress();
  // Joined as text, without conversion to bytes: CID2 4A, group 01, type 02 and data FF give
  // 4A0102FF after the address. The body must be complete before the link is called, because a
  // TraceStart during the exchange empties the typed fields.
  const std::string body = HexByte(address.group) + HexByte(address.id) +
                           edCID2->text().toStdString() + edCmdGroup->text().toStdString() +
                           edCmdType->text().toStdString() + edSendData->text().toStdString();
  const DirectResult direct = host_.link().DirectCommand(body);
  host_.SetLastResult(direct.result);
  // Only a negative result counts as no reply; zero and above is taken as the return value and
  // shown in hex.
  if (direct.result < 0) {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 未接收到数据"));
    edReadValue->clear();
    edReadData->clear();
    edReadString->clear();
  } else {
    edReadString->setText(Latin1(direct.reply));
    edReadValue->setText(QString::fromStdString(HexByte(direct.result)));
    edReadData->setText(Latin1(direct.reply_data));
    host_.AddLog(Pane::kMessages,
                 QStringLiteral(" 接收数据：%1").arg(PairSplit(Latin1(direct.reply_data))));
  }
  host_.AddLog(Pane::kMessages);
}

}  // namespace rt8100::console
