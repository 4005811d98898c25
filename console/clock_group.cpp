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
  host_.SetLastResult(result);
  if (result == 0) {
    host_.AddLog(1, QStringLiteral(" 读取  日期：") +
                        LogDateText(QDate(date.year, date.month, date.day)) +
                        QStringLiteral(" 星期 ") + QString::number(weekday) +
                        QStringLiteral(" 时间：") +
                        LogTimeText(QTime(time.hour, time.minute, time.second)));
  } else {
    host_.AddLog(2, QStringLiteral(" 读取时间失败！"));
  }
  host_.AddLog(1);
}

void ClockGroup::OnSetClock() {
  const QDateTime sent = QDateTime::currentDateTime();
  const QDate sent_date = sent.date();
  const QTime sent_time = sent.time();
  const CommandResult result =
      SetClock(host_.link(), host_.CurrentAddress(),
               Date{sent_date.year(), sent_date.month(), sent_date.day()},
               TimeOfDay{sent_time.hour(), sent_time.minute(), sent_time.second()});
  host_.ShowResult(result);
  // The line shows the moment the answer came, read anew.
  const QDateTime now = QDateTime::currentDateTime();
  if (result == 0) {
    host_.AddLog(1, QStringLiteral(" 设置  日期：") + LogDateText(now.date()) +
                        QStringLiteral(" 时间：") + LogTimeText(now.time()));
  } else {
    host_.AddLog(1, QStringLiteral(" 设置时间失败"));
  }
  host_.AddLog(1);
}

void ClockGroup::OnReadVersion() {
  std::string text;
  const CommandResult result = ReadModelVersion(host_.link(), host_.CurrentAddress(), text);
  host_.SetLastResult(result);
  if (result == 0) {
    host_.AddLog(1, QStringLiteral("读取设备型号版本:") + TrimBlanksAndControls(ControllerText(text)));
  } else if (result == kRtnUnknownCommand) {
    host_.AddLog(2, QStringLiteral("设备无读取型号版本命令"));
  } else {
    host_.AddLog(2, QStringLiteral("读取型号版本失败"));
  }
}

}  // namespace rt8100::console
