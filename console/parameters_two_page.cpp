/*
 * Builds a settings tab and turns its fields into controller commands: three radio groups are
 * packed into one control word, a fixed reader format and the chosen card method are sent on their
 * own, and a read puts the word back into the same groups. Each handler runs one command on the
 * host's link at the current address, then reports the outcome through the host. Sending and
 * reading both find radio items by their text, so the constructor's texts tie the two together.
 * Marks are touched only after a command has succeeded.
 */
#include "console/parameters_two_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "commands/door_params.h"
#include "console/changed_marks.h"
#include "console/console_text.h"
#include "console/controls.h"
#include "console/radio_group.h"
#include "console/remote_open_group.h"

namespace rt8100::console {

namespace {

// The console always drives the reader's 44-bit output; only the card
// method is the operator's choice.
constexpr int kConsoleCardType = 2;

QString BitLine(const ControlBit& bit, int word) {
  return QStringLiteral("    ") + QString::fromUtf8(bit.label) + QStringLiteral("：") +
         QString::fromUtf8(bit.Text(word));
}

}  // namespace

// Only the pointer to code_type is kept: the field is made elsewhere and has to live as long as
// this page can use it.
ParametersTwoPage::ParametersTwoPage(ConsoleHost& host, QComboBox* code_type, QWidget* parent)
    : QWidget(parent), host_(host), code_type_(code_type) {
  setObjectName(QStringLiteral("TabSheet5"));
  marks_ = new ChangedMarks(this);

  auto* word = NamedGroup(this, "GroupBox18", QStringLiteral("第二控制字"));
  // The item texts of these three groups double as keys: OnSetControlWord2 compares SelectedText
  // with them and OnReadCurrentSettings passes them to SelectEither. A text changed here must
  // change there too, or its bit is neither sent nor shown. The last argument is the index
  // selected at the start.
  edEmergency =
      new RadioGroup(word, "edEmergency", QStringLiteral("紧急事件输入时"),
                     {QStringLiteral("关门，刷卡无反应"), QStringLiteral("常开门")}, 1, 0);
  edUserIDOpen = new RadioGroup(word, "edUserIDOpen", QStringLiteral("用户ID+密码开门"),
                                {QStringLiteral("允许"), QStringLiteral("禁止")}, 2, 0);
  edAlarmOut = new RadioGroup(word, "edAlarmOut", QStringLiteral("ALARM输出在报警时"),
                              {QStringLiteral("闭路"), QStringLiteral("开路")}, 1, 0);
  auto* set_word = NamedButton(word, "BitBtn2", QStringLiteral("设置第二控制字"));
  set_word->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  connect(set_word, &QPushButton::clicked, this, &ParametersTwoPage::OnSetControlWord2);
  auto* word_layout = new QGridLayout(word);
  word_layout->addWidget(edEmergency, 0, 0, Qt::AlignTop);
  word_layout->addWidget(edUserIDOpen, 0, 1, Qt::AlignTop);
  word_layout->addWidget(edAlarmOut, 0, 2, Qt::AlignTop);
  word_layout->addWidget(set_word, 1, 0, Qt::AlignLeft);
  auto* read_current = NamedButton(word, "btnReadSettings5", QStringLiteral("读取当前设置"));
  connect(read_current, &QPushButton::clicked, this, &ParametersTwoPage::OnReadCurrentSettings);
  word_layout->addWidget(read_current, 1, 2, Qt::AlignRight);
  word_layout->setColumnStretch(3, 1);

  auto* format = NamedGroup(this, "GroupBox14", QStringLiteral("设置维根输出格式及取卡方法"));
  auto* set_bits = NamedButton(format, "Button40", QStringLiteral("设置输出格式"));
  auto* set_method = NamedButton(format, "Button39", QStringLiteral("设置取卡方法"));
  connect(set_bits, &QPushButton::clicked, this, &ParametersTwoPage::OnSetReaderBits);
  connect(set_method, &QPushButton::clicked, this, &ParametersTwoPage::OnSetCodeType);
  auto* format_layout = new QHBoxLayout(format);
  format_layout->addWidget(set_bits);
  format_layout->addWidget(set_method);
  format_layout->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(word);
  layout->addWidget(format);
  layout->addWidget(new RemoteOpenGroup(host, this));
  layout->addStretch(1);
}

// Nothing of this tab goes to the error pane.
void ParametersTwoPage::OnSetControlWord2() {
  // Starts from zero, not from the controller's present word, so bits without a group here go out
  // clear. With the constructor's selections the emergency and user ID bits are set and the alarm
  // bit is clear, because that one stands for its second item.
  int word = 0;
  if (edAlarmOut->SelectedText() == QStringLiteral("开路")) word |= ControlWord2::AlarmOut.Mask();
  if (edEmergency->SelectedText() == QStringLiteral("关门，刷卡无反应")) {
    word |= ControlWord2::Emergency.Mask();
  }
  if (edUserIDOpen->SelectedText() == QStringLiteral("允许"))
    word |= ControlWord2::UserIDOpen.Mask();
  const CommandResult result = SetControlWord2(host_.link(), host_.CurrentAddress(), word);
  host_.ShowResult(result);
  if (result == 0) {
    for (RadioGroup* group : {edEmergency, edUserIDOpen, edAlarmOut}) marks_->TakeIfRead(group);
    host_.AddLog(Pane::kMessages, QStringLiteral("  设置第二控制字：") + QString::number(word));
    // Decoded from the word just sent; nothing is read back to confirm it.
    for (const ControlBit& bit : ControlWord2::kBits)
      host_.AddLog(Pane::kMessages, BitLine(bit, word));
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral("设置第二控制字失败"));
  }
  host_.AddLog(Pane::kMessages, QStringLiteral(" "));
}

void ParametersTwoPage::OnSetReaderBits() {
  // The text and the bits come from the same constant, so the log names the format that was sent.
  const QString bits = QString::fromUtf8(ReaderFormat::CardTypeText(kConsoleCardType));
  const CommandResult result = SetReaderBits(host_.link(), host_.CurrentAddress(),
                                             ReaderFormat::CardTypeBits(kConsoleCardType));
  LogOutcome(host_, result,
             {.success = QStringLiteral("  设置感应卡的种类:") + bits,
              .failure = QStringLiteral("  设置感应卡的种类:") + bits + QStringLiteral(" 失败")});
}

void ParametersTwoPage::OnSetCodeType() {
  // The item index itself goes out as the method number, so the order of the items in that field
  // is part of the command's meaning.
  const int method = code_type_->currentIndex();
  const CommandResult result = SetCodeType(host_.link(), host_.CurrentAddress(), method);
  if (result == 0) marks_->TakeIfRead(code_type_);
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 卡片编号的获取方法:") +
                         QString::fromUtf8(ReaderFormat::CodeTypeShortText(method)),
              .failure = QStringLiteral(" 卡片编号的获取方法: 失败")});
}

// Reads the second control word, the one read this tab's fields need; writes
// nothing. The card method shown on "通讯端口" is that tab's to read
// ("读取输出格式及取卡方法"), so a read here never changes another tab.
void ParametersTwoPage::OnReadCurrentSettings() {
  ReadSettingsOutcome outcome;
  // One call fetches both words; the third is received only because they come together.
  int word2 = 0, word3 = 0;
  const CommandResult words = ReadControlWords(host_.link(), host_.CurrentAddress(), word2, word3);
  // Built before the branch because success and failure report the same three fields.
  const QStringList word_fields = {QStringLiteral("紧急事件输入时"),
                                   QStringLiteral("用户ID+密码开门"),
                                   QStringLiteral("ALARM输出在报警时")};
  if (words == 0) {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 读取  控制字二：") + QString::number(word2));
    edEmergency->SelectEither(QStringLiteral("关门，刷卡无反应"),
                              ControlWord2::Emergency.IsSet(word2));
    edUserIDOpen->SelectEither(QStringLiteral("允许"), ControlWord2::UserIDOpen.IsSet(word2));
    // A clear bit selects the other item: with the alarm bit at 0 this checks “闭路”.
    edAlarmOut->SelectEither(QStringLiteral("开路"), ControlWord2::AlarmOut.IsSet(word2));
    // Comes after the selections, when the groups already show the values read.
    for (RadioGroup* group : {edEmergency, edUserIDOpen, edAlarmOut}) marks_->Take(group);
    outcome.Read(word_fields);
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 读取控制字失败"));
    // The groups and their marks stay as they were before the read.
    outcome.Failed(words, word_fields);
  }

  host_.AddLog(Pane::kMessages);
  host_.ShowStatus(outcome.Text());
}

}  // namespace rt8100::console
