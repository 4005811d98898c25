/*
 * Sends one controller command per button, over the host's link and to the address current at that
 * moment. Each slot waits for the result, then hands LogOutcome the texts for success and failure
 * together with the result, so the choice of line is made there.
 */
#include "console/clock_group.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "commands/logon.h"
#include "console/console_text.h"
#include "console/controls.h"

namespace rt8100::console {

ClockGroup::ClockGroup(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  auto* group = NamedGroup(this, "GroupBox5", QStringLiteral("时间指令"));
  auto* read = NamedButton(group, "Button6", QStringLiteral("读取时间"));
  auto* set = NamedButton(group, "Button5", QStringLiteral("设置时间"));
  connect(read, &QPushButton::clicked, this, &ClockGroup::OnReadClock);
  connect(set, &QPushButton::clicked, this, &ClockGroup::OnSetClock);
  auto* row = new QHBoxLayout(group);
  row->addWidget(read);
  row->addWidget(set);
  // Its parent is the widget, not the group, so the button stands below the frame.
  auto* version = NamedButton(this, "Button88", QStringLiteral("读版本号"));
  connect(version, &QPushButton::clicked, this, &ClockGroup::OnReadVersion);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(group);
  column->addWidget(version);
}

void ClockGroup::OnReadClock() {
  Date date;
  TimeOfDay time;
  int weekday = 0;
  const CommandResult result = ReadClock(host_.link(), host_.CurrentAddress(), date, time, weekday);
  // The success text is put together before the call whatever the result, so date, time and
  // weekday need the starting values they have above.
  LogOutcome(
      host_, result,
      {.success = QStringLiteral(" 读取  日期：") + LogDateText(date) + QStringLiteral(" 星期 ") +
                  QString::number(weekday) + QStringLiteral(" 时间：") + LogTimeText(time),
       .failure = QStringLiteral(" 读取时间失败！"),
       .failure_pane = Pane::kMessagesAndErrors});
}

void ClockGroup::OnSetClock() {
  // Date and time come from a single reading. Two readings around midnight could pair the old date
  // with 00:00:00 and set the clock a day back.
  const QDateTime sent = QDateTime::currentDateTime();
  const QDate sent_date = sent.date();
  const QTime sent_time = sent.time();
  const CommandResult result =
      SetClock(host_.link(), host_.CurrentAddress(),
               Date{sent_date.year(), sent_date.month(), sent_date.day()},
               TimeOfDay{sent_time.hour(), sent_time.minute(), sent_time.second()});
  // The line shows the moment the answer came, read anew.
  const QDateTime now = QDateTime::currentDateTime();
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 设置  日期：") + LogDateText(now.date()) +
                         QStringLiteral(" 时间：") + LogTimeText(now.time()),
              .failure = QStringLiteral(" 设置时间失败"),
              .keep = KeepResult::kStatusBarOnly});
}

void ClockGroup::OnReadVersion() {
  std::string text;
  const CommandResult result = ReadModelVersion(host_.link(), host_.CurrentAddress(), text);
  // The answers entry gives one result code a line of its own: a device that does not know the
  // command is reported as such, not as a failed read.
  LogOutcome(
      host_, result,
      {.success = QStringLiteral("读取设备型号版本:") + TrimBlanksAndControls(ControllerText(text)),
       .failure = QStringLiteral("读取型号版本失败"),
       .answers = {{kRtnUnknownCommand, QStringLiteral("设备无读取型号版本命令")}},
       .failure_pane = Pane::kMessagesAndErrors,
       .closing_blank = false});
}

}  // namespace rt8100::console
