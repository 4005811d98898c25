/*
 * Lets the operator set and read back a door controller's delays and switches. Each button handler
 * takes the value from its field, sends it over the host's link to the current address and logs
 * the outcome; the single delays share SetDelay and the single switches share SetSwitch. Setting
 * everything at once packs the switches into one control word, and reading the current settings
 * unpacks that word through the same table, WordOneSwitches, so both directions agree on which
 * choice means 1. The ChangedMarks object is told of a field only after a command for it
 * succeeded, apart from the two fields that cannot be read.
 */
#include "console/parameters_one_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "commands/door_params.h"
#include "console/changed_marks.h"
#include "console/console_text.h"
#include "console/controls.h"
#include "console/field_label.h"
#include "console/radio_group.h"
#include "console/spin_edit.h"
#include "jobs/readout/parameter_report.h"

namespace rt8100::console {

namespace {

// These texts are more than captions: SetSwitch and OnSetAllParameters compare the selected text
// with them to find the bit value. A changed wording must also be changed in the switch handlers
// and in WordOneSwitches, or the comparison fails and 0 is sent.
const QStringList kOpenClose{QStringLiteral("打开"), QStringLiteral("关闭")};
const QStringList kOpenLevel{QStringLiteral("开路"), QStringLiteral("闭路")};
const QStringList kAllowRefuse{QStringLiteral("允许"), QStringLiteral("不允许")};

}  // namespace

ParametersOnePage::ParametersOnePage(ConsoleHost& host, QWidget* parent)
    : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet4"));
  marks_ = new ChangedMarks(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(2);
  layout->addWidget(BuildParameterGroup());

  auto* leave = new QHBoxLayout;
  QLabel* label = nullptr;
  // The value counts tenths of a second, so the default of 50 means 5 seconds. This delay sits
  // outside the parameter group and is not part of what "所有控制参数" sends.
  edLeaveDelay = LabelledSpin(this, "Label70",
                              QStringLiteral("开启红外监控后的等待延时         0.1秒(2-25.4秒)"),
                              "edLeaveDelay", 50, &label);
  auto* set_leave = NamedButton(this, "Button74", QStringLiteral("开启红外监控后的等待延时"));
  connect(set_leave, &QPushButton::clicked, this, &ParametersOnePage::OnSetLeaveDelay);
  auto* read_current = NamedButton(this, "btnReadSettings4", QStringLiteral("读取当前设置"));
  connect(read_current, &QPushButton::clicked, this, &ParametersOnePage::OnReadCurrentSettings);
  leave->addWidget(label);
  leave->addWidget(set_leave);
  leave->addStretch(1);
  leave->addWidget(read_current);
  layout->addLayout(leave);
  layout->addStretch(1);
}

// Returns the spin field and hands its label back through the last parameter, so that the caller
// can place the two separately. That pointer is written unchecked and must not be null.
SpinEdit* ParametersOnePage::LabelledSpin(QWidget* parent, const char* label_name,
                                          const QString& caption, const char* spin_name, int value,
                                          QLabel** label) {
  auto* spin = new SpinEdit(0, kByteMax, value, parent);
  spin->setObjectName(QLatin1String(spin_name));
  *label = new FieldLabel(caption, spin, parent);
  (*label)->setObjectName(QLatin1String(label_name));
  return spin;
}

QGroupBox* ParametersOnePage::BuildParameterGroup() {
  auto* group = NamedGroup(this, "GroupBox9", QStringLiteral("门禁控制参数"));
  auto* columns = new QHBoxLayout(group);
  columns->setContentsMargins(4, 2, 4, 4);

  // Left: the four delays, the two key switches with "所有控制参数", the
  // minutes part of the open wait.
  auto* delays = new QGridLayout;
  delays->setVerticalSpacing(2);
  // One row makes one delay: label, field, start value, button and handler. The member pointers
  // let the loop below fill the right field and connect the right slot. Start values are tenths of
  // a second: 10 is 1 second and 100 is 10 seconds.
  const struct {
    const char* label_name;
    const char* caption;
    const char* spin_name;
    int value;
    SpinEdit* ParametersOnePage::*field;
    const char* button_name;
    const char* button_caption;
    void (ParametersOnePage::*handler)();
  } kDelays[] = {
      {"Label27", "门锁继电器执行时间         0.1秒(0.1-25.5秒)", "edRelayDelay", 10,
       &ParametersOnePage::edRelayDelay, "Button45", "继电器执行时间",
       &ParametersOnePage::OnSetRelayDelay},
      {"Label25", "开门等待进入的时间         0.1秒(2-25.5秒)", "edOpenDelay", 100,
       &ParametersOnePage::edOpenDelay, "Button46", "开门等待进入时间",
       &ParametersOnePage::OnSetOpenDelay},
      {"Label26", "红外报警的确认时间         0.1秒(2-25.5秒)", "edAlarmConfirm", 20,
       &ParametersOnePage::edAlarmConfirm, "Button47", "红外报警确认时间",
       &ParametersOnePage::OnSetAlarmConfirm},
      {"Label28", "安防报警的驱动延时         0.1秒(2-25.4秒)", "edAlarmDelay", 20,
       &ParametersOnePage::edAlarmDelay, "Button48", "异地报警延时时间",
       &ParametersOnePage::OnSetAlarmDelay},
  };
  int row = 0;
  for (const auto& d : kDelays) {
    QLabel* label = nullptr;
    // Assigns the new control to the member named in the row, for example edRelayDelay for the
    // first one. The handlers use these members without a check, so each must be filled here.
    this->*d.field = LabelledSpin(group, d.label_name, QString::fromUtf8(d.caption), d.spin_name,
                                  d.value, &label);
    auto* button = NamedButton(group, d.button_name, QString::fromUtf8(d.button_caption));
    connect(button, &QPushButton::clicked, this, d.handler);
    delays->addWidget(label, row, 0);
    delays->addWidget(button, row, 1);
    ++row;
  }

  // These two switches have no button of their own. Their choice reaches the controller only as
  // part of the control word that OnSetAllParameters sends.
  edEnterOpen =
      new RadioGroup(group, "edEnterOpen", QStringLiteral("<ENT>键开门"), kAllowRefuse, 1, 1);
  edKeyOpen =
      new RadioGroup(group, "edKeyOpen", QStringLiteral("手动按键开门"), kAllowRefuse, 1, 0);
  auto* set_all = NamedButton(group, "Button31", QStringLiteral("所有控制参数"));
  connect(set_all, &QPushButton::clicked, this, &ParametersOnePage::OnSetAllParameters);
  auto* keys = new QHBoxLayout;
  keys->setSpacing(4);
  keys->addWidget(edEnterOpen);
  keys->addWidget(edKeyOpen);
  keys->addWidget(set_all, 0, Qt::AlignBottom);
  keys->addStretch(1);

  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  left->addLayout(delays);
  left->addLayout(keys);
  left->addWidget(BuildOpenDelayExGroup(group));
  left->addStretch(1);

  // Right: the single switches, each above its button, in two columns: each
  // monitoring above its sensor's level.
  auto* switches = new QGridLayout;
  switches->setVerticalSpacing(2);
  // Works like the delay table, with the choices added. The items pointer is null for the two
  // switches whose lists are used just once; the loop picks their list by field.
  const struct {
    RadioGroup* ParametersOnePage::*field;
    const char* name;
    const char* caption;
    const QStringList* items;
    int selected;
    const char* button_name;
    const char* button_caption;
    void (ParametersOnePage::*handler)();
  } kSwitches[] = {
      {&ParametersOnePage::edSwitchWatch, "edSwitchWatch", "门开关监控", &kOpenClose, 1, "Button50",
       "设置门开关监控状态", &ParametersOnePage::OnSetSwitchWatch},
      {&ParametersOnePage::edRayWatch, "edRayWatch", "红外线监控", &kOpenClose, 1, "Button51",
       "设置红外监控状态", &ParametersOnePage::OnSetRayWatch},
      {&ParametersOnePage::edSwitchOpen, "edSwitchOpen", "开门状态门开关感应器为", &kOpenLevel, 1,
       "Button53", "设置门磁感应器电平", &ParametersOnePage::OnSetSwitchOpen},
      {&ParametersOnePage::edRayAlarm, "edRayAlarm", "报警状态红外感应器为", &kOpenLevel, 1,
       "Button54", "设置红外感应器电平", &ParametersOnePage::OnSetRayAlarm},
      {&ParametersOnePage::edAutoLock, "edAutoLock", "门锁关闭方式", nullptr, 0, "Button52",
       "设置门锁关闭方式", &ParametersOnePage::OnSetAutoLock},
      {&ParametersOnePage::edNeedPwd, "edNeedPwd", "刷卡后用户密码", nullptr, 1, "Button55",
       "设置是否需要密码", &ParametersOnePage::OnSetNeedPwd},
  };
  const QStringList lock_items{QStringLiteral("自动"), QStringLiteral("手动")};
  const QStringList password_items{QStringLiteral("需要"), QStringLiteral("不需要")};
  row = 0;
  for (const auto& s : kSwitches) {
    // A null list means the lock switch or the password switch. Another row without a list would
    // silently get the password choices, so a new switch needs its own list in the table.
    const QStringList& items = s.items != nullptr                          ? *s.items
                               : s.field == &ParametersOnePage::edAutoLock ? lock_items
                                                                           : password_items;
    auto* radio = new RadioGroup(group, s.name, QString::fromUtf8(s.caption), items, 2, s.selected);
    this->*s.field = radio;
    auto* button = NamedButton(group, s.button_name, QString::fromUtf8(s.button_caption));
    connect(button, &QPushButton::clicked, this, s.handler);
    auto* cell = new QVBoxLayout;
    cell->setSpacing(1);
    cell->addWidget(radio);
    cell->addWidget(button);
    // Fills the grid from left to right, two cells to a row. Entry 2, the door sensor's level,
    // lands in row 1, column 0, right below entry 0, the door monitoring; entry 3 lands below
    // entry 1 in the same way. Reordering the table breaks these pairs.
    switches->addLayout(cell, row / 2, row % 2);
    ++row;
  }

  columns->addLayout(left);
  columns->addSpacing(6);
  columns->addLayout(switches);
  columns->addStretch(1);
  return group;
}

QGroupBox* ParametersOnePage::BuildOpenDelayExGroup(QWidget* parent) {
  auto* group = NamedGroup(parent, "GroupBox16", QStringLiteral("开门等待进入延时（分钟部分）"));
  // This field counts whole minutes, unlike the delay fields, and has its own pair of commands for
  // setting and reading.
  edOpenDelayEx = new SpinEdit(0, kByteMax, 0, group);
  edOpenDelayEx->setObjectName(QStringLiteral("edOpenDelayEx"));
  auto* set = NamedButton(group, "Button8", QStringLiteral("设置"));
  auto* read = NamedButton(group, "Button11", QStringLiteral("读取"));
  connect(set, &QPushButton::clicked, this, &ParametersOnePage::OnSetOpenDelayMinutes);
  connect(read, &QPushButton::clicked, this, &ParametersOnePage::OnReadOpenDelayMinutes);
  auto* row = new QHBoxLayout(group);
  row->setContentsMargins(6, 2, 6, 2);
  row->addWidget(edOpenDelayEx);
  row->addWidget(set);
  row->addWidget(read);
  row->addStretch(1);
  return group;
}

// Nothing of this tab goes to the error pane, failures included.
void ParametersOnePage::SetDelay(DelaySetter setter, const SpinEdit* field, const QString& what,
                                 bool store_result) {
  // Read once, so that the log line names exactly the value that was sent.
  const int value = field->value();
  const CommandResult result = setter(host_.link(), host_.CurrentAddress(), value);
  // After a failure the marks stay as they were, since the controller did not confirm the value.
  // The const_cast is needed because the field comes in as const while the marks take a pointer
  // they may change.
  if (result == 0) marks_->TakeIfRead(const_cast<SpinEdit*>(field));
  // The status bar names this operation's result either way; LastResult
  // is kept only where the handler stores it.
  LogOutcome(
      host_, result,
      {.success = what + QString::fromStdString(jobs::SecondsFixed(value)) + QStringLiteral(" 秒"),
       .failure = what + QStringLiteral("失败"),
       .keep = store_result ? KeepResult::kLastResult : KeepResult::kStatusBarOnly});
}

// The delay handlers differ only in setter, field and log text. The setter and the field must
// belong together, as nothing checks that they match.
void ParametersOnePage::OnSetRelayDelay() {
  SetDelay(&SetRelayDelay, edRelayDelay, QStringLiteral(" 设置继电器执行时间："), true);
}
void ParametersOnePage::OnSetOpenDelay() {
  SetDelay(&SetOpenDelay, edOpenDelay, QStringLiteral(" 设置开门等待进入延时："), true);
}
void ParametersOnePage::OnSetAlarmConfirm() {
  SetDelay(&SetAlarmConfirm, edAlarmConfirm, QStringLiteral(" 设置红外报警延时确认："), true);
}
void ParametersOnePage::OnSetAlarmDelay() {
  SetDelay(&SetAlarmDelay, edAlarmDelay, QStringLiteral(" 设置安防报警驱动延时："), true);
}
// Passing false means that LastResult keeps the result of an earlier command; the status bar still
// shows this one.
void ParametersOnePage::OnSetLeaveDelay() {
  SetDelay(&SetLeaveDelay, edLeaveDelay, QStringLiteral("    设定开启红外监控后的等待延时："),
           false);
}

// Sends 1 when the group shows the item that stands for the switch's text
// for 1, and names the meaning of what was sent.
void ParametersOnePage::SetSwitch(SwitchSetter setter, const RadioGroup* group,
                                  const QString& one_item, const ControlBit& bit,
                                  const QString& what) {
  // The comparison is by text and not by position, so the order of the choices may differ between
  // groups. For the lock switch "手动" sends 1 and "自动" sends 0. With nothing selected the text does
  // not match either, and 0 goes out.
  const int value = group->SelectedText() == one_item ? 1 : 0;
  const CommandResult result = setter(host_.link(), host_.CurrentAddress(), value);
  if (result == 0) marks_->TakeIfRead(const_cast<RadioGroup*>(group));
  LogOutcome(host_, result,
             {.success = what + QString::fromUtf8(value ? bit.text_one : bit.text_zero),
              .failure = what + QStringLiteral("失败"),
              .keep = KeepResult::kStatusBarOnly});
  // A switch that was set is followed by a second empty line.
  if (result == 0) host_.AddLog(Pane::kMessages);
}

// In the switch handlers the third argument is the choice that sends 1. It has to agree with the
// entry for the same switch in WordOneSwitches, or the single button and "所有控制参数" would send
// opposite values.
void ParametersOnePage::OnSetSwitchWatch() {
  SetSwitch(&SetSwitchWatch, edSwitchWatch, QStringLiteral("打开"), ControlWord1::SwitchWatch,
            QStringLiteral("  设置门开关监控状态："));
}
void ParametersOnePage::OnSetRayWatch() {
  SetSwitch(&SetRayWatch, edRayWatch, QStringLiteral("打开"), ControlWord1::RayWatch,
            QStringLiteral("  设置红外监控状态："));
}
void ParametersOnePage::OnSetAutoLock() {
  SetSwitch(&SetAutoLock, edAutoLock, QStringLiteral("手动"), ControlWord1::AutoLock,
            QStringLiteral("  设置门电磁锁特性："));
}
void ParametersOnePage::OnSetSwitchOpen() {
  SetSwitch(&SetSwitchOpen, edSwitchOpen, QStringLiteral("开路"), ControlWord1::SwitchOpen,
            QStringLiteral("  设置门开关感应器在开门状态的有效输出电平："));
}
void ParametersOnePage::OnSetRayAlarm() {
  SetSwitch(&SetRayAlarm, edRayAlarm, QStringLiteral("开路"), ControlWord1::RayAlarm,
            QStringLiteral("  设置红外感应器在报警状态的有效输出电平："));
}
void ParametersOnePage::OnSetNeedPwd() {
  SetSwitch(&SetNeedPwd, edNeedPwd, QStringLiteral("需要"), ControlWord1::NeedPwd,
            QStringLiteral("  设置刷卡后是否需要用户密码："));
}

// Pairs each radio group with the choice that means 1 and with its bit in the control word. The
// meaning is not uniform: a set bit refuses the manual key ("不允许") but allows the <ENT> key
// ("允许"). The groups must exist before this is called, because the entries copy the member
// pointers.
std::vector<ParametersOnePage::WordSwitch> ParametersOnePage::WordOneSwitches() const {
  return {
      {edSwitchWatch, "打开", ControlWord1::SwitchWatch},
      {edRayWatch, "打开", ControlWord1::RayWatch},
      {edAutoLock, "手动", ControlWord1::AutoLock},
      {edKeyOpen, "不允许", ControlWord1::KeyOpen},
      {edSwitchOpen, "开路", ControlWord1::SwitchOpen},
      {edRayAlarm, "开路", ControlWord1::RayAlarm},
      {edNeedPwd, "需要", ControlWord1::NeedPwd},
      {edEnterOpen, "允许", ControlWord1::EnterOpen},
  };
}

void ParametersOnePage::OnSetAllParameters() {
  const std::vector<WordSwitch> kBits = WordOneSwitches();
  // Starts at 0 and takes in the bits of the table only, so a bit without an entry there is sent
  // as 0, whatever the controller held before.
  int word = 0;
  for (const auto& b : kBits) {
    if (b.group->SelectedText() == QString::fromUtf8(b.one_item)) word |= b.bit.Mask();
  }
  // Keeps each delay to one byte. A value of 100 passes unchanged, whereas 300 would become 44.
  // The log below uses these masked values, so it shows what was sent.
  const int relay = edRelayDelay->value() & 0xFF;
  const int open = edOpenDelay->value() & 0xFF;
  const int confirm = edAlarmConfirm->value() & 0xFF;
  const int alarm = edAlarmDelay->value() & 0xFF;
  const CommandResult result = SetAllControlParameters(host_.link(), host_.CurrentAddress(), word,
                                                       relay, open, confirm, alarm);
  // Updates the status bar only; LastResult keeps its value.
  host_.ShowResult(result);
  if (result != 0) {
    host_.AddLog(Pane::kMessages, QStringLiteral("  参数设置状态：失败"));
    host_.AddLog(Pane::kMessages);
    return;
  }
  // Covers just the fields this command carried. The minutes part and the wait after arming the
  // infrared watch are left out, because they have commands of their own.
  for (const auto& b : kBits) marks_->TakeIfRead(b.group);
  for (SpinEdit* field : {edRelayDelay, edOpenDelay, edAlarmConfirm, edAlarmDelay}) {
    marks_->TakeIfRead(field);
  }
  host_.AddLog(Pane::kMessages, QStringLiteral("  设置第一控制字：") + QString::number(word));
  // The set log pairs each monitoring with its sensor level, as the report
  // does, but names the password switch "刷卡后用户密码" like its radio group.
  const struct {
    const char* label;
    const ControlBit& bit;
  } kLines[] = {
      {"门开关监控", ControlWord1::SwitchWatch},
      {"开门状态门开关感应器为", ControlWord1::SwitchOpen},
      {"红外线监控", ControlWord1::RayWatch},
      {"报警状态红外感应器为", ControlWord1::RayAlarm},
      {"门锁关闭方式", ControlWord1::AutoLock},
      {"刷卡后用户密码", ControlWord1::NeedPwd},
      {"手动按键开门", ControlWord1::KeyOpen},
      {"<ENT>键开门", ControlWord1::EnterOpen},
  };
  // The texts are taken from the word that was sent and not from the radio groups, so the log
  // shows the bits as they were packed.
  for (const auto& l : kLines) {
    host_.AddLog(Pane::kMessages, QStringLiteral("    ") + QString::fromUtf8(l.label) +
                                      QStringLiteral("：") + QString::fromUtf8(l.bit.Text(word)));
  }
  host_.AddLog(Pane::kMessages, QStringLiteral(" "));
  const auto seconds = [](int tenths) {
    return QString::fromStdString(jobs::SecondsFixed(tenths)) + QStringLiteral(" 秒");
  };
  host_.AddLog(Pane::kMessages, QStringLiteral("    继电器执行时间：") + seconds(relay));
  host_.AddLog(Pane::kMessages, QStringLiteral("    开门等待进入延时：") + seconds(open));
  host_.AddLog(Pane::kMessages, QStringLiteral("    红外报警确认延时：") + seconds(confirm));
  host_.AddLog(Pane::kMessages, QStringLiteral("    安防报警驱动延时：") + seconds(alarm));
  host_.AddLog(Pane::kMessages);
}

void ParametersOnePage::OnSetOpenDelayMinutes() {
  // The masked value is used for both the command and the log line, so the two cannot differ.
  const int minutes = edOpenDelayEx->value() & 0xFF;
  const CommandResult result = SetOpenDelayEx(host_.link(), host_.CurrentAddress(), minutes);
  if (result == 0) marks_->TakeIfRead(edOpenDelayEx);
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 设置开门等待进入延时（分钟部分）：%1 分钟").arg(minutes),
              .failure = QStringLiteral(" 设置开门等待进入延时（分钟部分）：失败") +
                         QString::fromStdString(ResultCodeText(result))});
}

// Logs the minutes read; the field keeps what the operator set.
void ParametersOnePage::OnReadOpenDelayMinutes() {
  // Both log texts are built before the outcome is chosen, so minutes needs a defined value even
  // when the read fails.
  int minutes = 0;
  const CommandResult result = ReadOpenDelayEx(host_.link(), host_.CurrentAddress(), minutes);
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 读取开门等待进入延时（分钟部分）：%1 分钟").arg(minutes),
              .failure = QStringLiteral(" 读取开门等待进入延时（分钟部分）：失败") +
                         QString::fromStdString(ResultCodeText(result))});
}

// Reads with the commands the report and "读取" use, fills what they tell and
// writes nothing. The controller has no read for the security alarm delay
// and the wait after arming the infrared watch: those fields keep their text,
// greyed, with a tooltip that says the controller cannot read them.
void ParametersOnePage::OnReadCurrentSettings() {
  // Collects what was read, what failed and what the controller does not offer, for one status
  // text at the end. The two reads are independent: when the first fails, the second is still
  // tried.
  ReadSettingsOutcome outcome;
  AccessParameters parameters;
  const CommandResult access =
      ReadAccessParameters(host_.link(), host_.CurrentAddress(), parameters);
  const QStringList access_fields = {
      QStringLiteral("继电器执行时间"), QStringLiteral("开门等待进入时间"),
      QStringLiteral("红外报警确认时间"), QStringLiteral("控制字一")};
  if (access == 0) {
    const int word = parameters.ControlWord1;
    // The first arg call fills %1 to %3 with the texts, and the second puts the number into %4,
    // the lowest place left.
    host_.AddLog(Pane::kMessages,
                 QStringLiteral(" 读取  门禁参数：继电器执行时间：%1秒 开门等待进入时间：%2秒 "
                                "报警确认时间：%3秒 控制字一：%4")
                     .arg(QString::fromStdString(jobs::SecondsText(parameters.RelayDelay)),
                          QString::fromStdString(jobs::SecondsText(parameters.OpenDelay)),
                          QString::fromStdString(jobs::SecondsText(parameters.AlarmConfirm)))
                     .arg(word));
    const std::pair<SpinEdit*, int> delays[] = {{edRelayDelay, parameters.RelayDelay},
                                                {edOpenDelay, parameters.OpenDelay},
                                                {edAlarmConfirm, parameters.AlarmConfirm}};
    for (const auto& [field, value] : delays) {
      // The value goes in before the mark is taken, so that the mark is based on what the
      // controller reported and not on the earlier content of the field.
      field->setValue(value);
      marks_->Take(field);
    }
    for (const WordSwitch& s : WordOneSwitches()) {
      // The reverse of the packing in OnSetAllParameters: a set bit selects the choice that means
      // 1, a clear bit the other one. For the manual key a set bit therefore shows "不允许".
      s.group->SelectEither(QString::fromUtf8(s.one_item), s.bit.IsSet(word));
      marks_->Take(s.group);
    }
    outcome.Read(access_fields);
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral("  读取门禁参数失败"));
    // The fields and their marks are left untouched here, so the tab goes on showing what it held
    // before.
    outcome.Failed(access, access_fields);
  }

  int minutes = 0;
  const CommandResult minutes_result =
      ReadOpenDelayEx(host_.link(), host_.CurrentAddress(), minutes);
  if (minutes_result == 0) {
    host_.AddLog(Pane::kMessages,
                 QStringLiteral(" 读取开门等待进入延时（分钟部分）：%1 分钟").arg(minutes));
    // Unlike the "读取" button, which only logs the minutes, this read also replaces the content of
    // the field.
    edOpenDelayEx->setValue(minutes);
    marks_->Take(edOpenDelayEx);
    outcome.Read({QStringLiteral("开门等待进入延时（分钟部分）")});
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 读取开门等待进入延时（分钟部分）：失败") +
                                      QString::fromStdString(ResultCodeText(minutes_result)));
    outcome.Failed(minutes_result, {QStringLiteral("开门等待进入延时（分钟部分）")});
  }
  host_.AddLog(Pane::kMessages);
  // Runs whether or not the reads succeeded, because it does not depend on their results.
  marks_->Unreadable(edAlarmDelay);
  marks_->Unreadable(edLeaveDelay);
  outcome.NotOffered(
      {QStringLiteral("安防报警驱动延时"), QStringLiteral("开启红外监控后的等待延时")});
  // The collected text takes the place of a single command's result, and LastResult is not changed
  // by this handler.
  host_.ShowStatus(outcome.Text());
}

}  // namespace rt8100::console
