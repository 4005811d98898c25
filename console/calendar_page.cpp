/*
 * Builds a tab of four input groups and turns each button press into controller commands over the
 * host's link, at the host's current address. A write handler gathers the widget values, sends one
 * command and hands the result code to LogOutcome with the wording for each case. Time grids
 * travel as rows of two line edits: RowTexts copies their texts, SegmentCode makes the code to
 * send, and FillTimeEdits goes the other way from a list that was read. The read handler runs
 * three reads in turn and joins their results in one status text. Successful reads and the writes
 * of segments and rest days also update marks_, which the handlers share.
 */
#include "console/calendar_page.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "commands/time_segments.h"
#include "console/changed_marks.h"
#include "console/console_text.h"
#include "console/controls.h"
#include "console/field_label.h"
#include "console/key_filter.h"
#include "console/spin_edit.h"

namespace rt8100::console {

namespace {

// CreateTimeEdits indexes this table by row, so its length is the upper limit for a grid: the week
// grid uses all six entries, the work grid the first four. A longer grid needs more labels here
// first.
const char* const kSegmentLabels[] = {"第一段           ->", "第二段           ->",
                                      "第三段           ->", "第四段           ->",
                                      "第五段           ->", "第六段           ->"};

}  // namespace

// The builders assign the member widgets that the slots later use without a null check, so all
// four have to run here. The two segment groups get a column each; holidays, rest days and the
// read button share the third.
CalendarPage::CalendarPage(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet6"));
  marks_ = new ChangedMarks(this);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(BuildWeekGroup(), 0, Qt::AlignTop);
  layout->addWidget(BuildWorkGroup(), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->addWidget(BuildHolidayGroup());
  column->addWidget(BuildRestDayGroup());
  auto* read_current = NamedButton(this, "btnReadSettings6", QStringLiteral("读取当前设置"));
  connect(read_current, &QPushButton::clicked, this, &CalendarPage::OnReadCurrentSettings);
  column->addWidget(read_current);
  column->addStretch(1);
  layout->addLayout(column);
  layout->addStretch(1);
}

QGroupBox* CalendarPage::BuildWeekGroup() {
  WeekLimit = NamedGroup(this, "WeekLimit", QStringLiteral("星期时段"));
  edWeekGroup1 = NamedDropDown(WeekLimit, "edWeekGroup1", WeekGroupTexts());
  // The order of the entries is the numbering of the command: the handlers send the index plus
  // one, so 星期一 goes out as 1 and 星期日 as 7.
  edWeek =
      NamedDropDown(WeekLimit, "edWeek",
                    {QStringLiteral("星期一"), QStringLiteral("星期二"), QStringLiteral("星期三"),
                     QStringLiteral("星期四"), QStringLiteral("星期五"), QStringLiteral("星期六"),
                     QStringLiteral("星期日")});
  auto* set = NamedButton(WeekLimit, "Button32", QStringLiteral("设置星期时段"));
  connect(set, &QPushButton::clicked, this, &CalendarPage::OnSetWeekSegments);
  // The layout has to be installed on the group before CreateTimeEdits runs, because that method
  // finds it through the group and appends the grid to it. The order of the calls below is also
  // the order on screen: selectors, grid, button.
  auto* box = new QVBoxLayout(WeekLimit);
  auto* head = new QHBoxLayout;
  head->addWidget(new QLabel(QStringLiteral("星期组"), WeekLimit));
  head->addWidget(edWeekGroup1);
  head->addWidget(edWeek);
  head->addStretch(1);
  box->addLayout(head);
  week_time_edits_ = CreateTimeEdits(WeekLimit, 6);
  box->addWidget(set, 0, Qt::AlignLeft);
  return WeekLimit;
}

QGroupBox* CalendarPage::BuildWorkGroup() {
  WorkLimit = NamedGroup(this, "WorkLimit", QStringLiteral("工作日/非工作日时段"));
  // The extra first entry takes index 0, which moves the workday groups up by one. Their index is
  // therefore the group number as sent, without the plus one that the week selectors need.
  edWorkGroup1 = NamedDropDown(WorkLimit, "edWorkGroup1",
                               QStringList{QStringLiteral("非工作日")} + WorkGroupTexts());
  auto* set = NamedButton(WorkLimit, "Button33", QStringLiteral("设置工作日/非工作日时段"));
  connect(set, &QPushButton::clicked, this, &CalendarPage::OnSetWorkdaySegments);
  auto* box = new QVBoxLayout(WorkLimit);
  auto* head = new QHBoxLayout;
  head->addWidget(new QLabel(QStringLiteral("工作日组"), WorkLimit));
  head->addWidget(edWorkGroup1);
  head->addStretch(1);
  box->addLayout(head);
  // Four rows here against six in the week grid; the code built from them is four segments long,
  // 32 characters.
  work_time_edits_ = CreateTimeEdits(WorkLimit, 4);
  box->addWidget(set, 0, Qt::AlignLeft);
  return WorkLimit;
}

QGroupBox* CalendarPage::BuildHolidayGroup() {
  auto* group = NamedGroup(this, "GroupBox10", QStringLiteral("节假日"));
  // Holiday and rest-day values are whatever the spin edits hold (0..255):
  // the controller decides what it makes of a month 13.
  edMonth = new SpinEdit(0, kByteMax, 1, group);
  edMonth->setObjectName(QStringLiteral("edMonth"));
  edDay = new SpinEdit(0, kByteMax, 1, group);
  edDay->setObjectName(QStringLiteral("edDay"));
  auto* add = NamedButton(group, "Button34", QStringLiteral("设置节假日"));
  auto* remove = NamedButton(group, "Button49", QStringLiteral("删除节假日"));
  auto* remove_all = NamedButton(group, "Button36", QStringLiteral("删除所有节假日"));
  connect(add, &QPushButton::clicked, this, &CalendarPage::OnAddHoliday);
  connect(remove, &QPushButton::clicked, this, &CalendarPage::OnDeleteHoliday);
  connect(remove_all, &QPushButton::clicked, this, &CalendarPage::OnDeleteAllHolidays);
  // Read as a date: the month field before "月", the day field over the
  // blanks between "月" and "日".
  auto* date = new QHBoxLayout;
  date->setSpacing(3);
  date->addWidget(edMonth, 1);
  date->addWidget(new FieldLabel(QStringLiteral("月       日"), edDay, group));
  auto* grid = new QGridLayout(group);
  grid->addLayout(date, 0, 0, 1, 2);
  grid->addWidget(add, 1, 0);
  grid->addWidget(remove, 1, 1);
  grid->addWidget(remove_all, 2, 0, 1, 2);
  return group;
}

QGroupBox* CalendarPage::BuildRestDayGroup() {
  auto* group = NamedGroup(this, "GroupBox11", QStringLiteral("休息日"));
  edRestDay1 = new SpinEdit(0, kByteMax, 6, group);
  edRestDay1->setObjectName(QStringLiteral("edRestDay1"));
  edRestDay2 = new SpinEdit(0, kByteMax, 7, group);
  edRestDay2->setObjectName(QStringLiteral("edRestDay2"));
  auto* set = NamedButton(group, "Button35", QStringLiteral("设置每周休息日"));
  connect(set, &QPushButton::clicked, this, &CalendarPage::OnSetRestDays);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(QStringLiteral("1."), group), 0, 0);
  grid->addWidget(edRestDay1, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("2."), group), 0, 2);
  grid->addWidget(edRestDay2, 0, 3);
  grid->addWidget(set, 1, 0, 1, 4);
  return group;
}

// The edits are created as children of the box, so the returned pointers don't own them and hold
// only as long as the box lives. The box must already have a box layout, and `rows` must not
// exceed the label table.
std::vector<TimeEditRow> CalendarPage::CreateTimeEdits(QGroupBox* box, int rows) {
  const QFontMetrics metrics(box->font());
  const int w = metrics.horizontalAdvance(QLatin1Char('A'));
  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  std::vector<TimeEditRow> edits;
  for (int r = 0; r < rows; ++r) {
    grid->addWidget(new QLabel(QString::fromUtf8(kSegmentLabels[r]), box), r, 0);
    TimeEditRow row{};
    for (int c = 0; c < 2; ++c) {
      // Only the end of the first segment starts at 23:59. An untouched grid thus means one
      // segment from 00:00 to 23:59, while the other rows start and end at 00:00 and so are coded
      // as not in use.
      const bool first_end = r == 0 && c == 1;
      auto* edit =
          new QLineEdit(first_end ? QStringLiteral("23:59") : QStringLiteral("00:00"), box);
      // Rows and columns count from 1 in the names: in a box named WeekLimit the first start time
      // is WeekLimitTime1_1 and the last end time WeekLimitTime6_2.
      edit->setObjectName(
          QStringLiteral("%1Time%2_%3").arg(box->objectName()).arg(r + 1).arg(c + 1));
      // The width follows the box's font, so the times still fit when the font changes: with an
      // 'A' 7 pixels wide the edit gets 9 * 7 + 8 = 71 pixels.
      edit->setFixedWidth(9 * w + 8);
      new KeyFilter(edit, &TimeKeyFilter, &NormaliseTimeText);
      grid->addWidget(edit, r, c + 1);
      row[c] = edit;
    }
    edits.push_back(row);
  }
  // Column 3 holds no widget. It takes the spare width, which keeps the label and the two edits
  // together at the left.
  grid->setColumnStretch(3, 1);
  // The cast gives null for a layout that is not a QBoxLayout, and the result is used unchecked.
  // Both callers install a QVBoxLayout; a group with a grid layout could not be passed here.
  qobject_cast<QBoxLayout*>(box->layout())->addLayout(grid);
  return edits;
}

// Copies the texts out of the widgets once, so that a handler builds the code it sends and the
// line it logs from the same values.
std::vector<SegmentRowText> CalendarPage::RowTexts(const std::vector<TimeEditRow>& rows) {
  std::vector<SegmentRowText> texts;
  for (const TimeEditRow& row : rows) texts.emplace_back(row[0]->text(), row[1]->text());
  return texts;
}

// The lines of this tab, refusals and failures included, go to the
// all-messages pane only; the error pane is kept for what the read-backs and
// the duress release report there.
// Segment writes store no LastResult: their lines say all there is.
void CalendarPage::OnSetWeekSegments() {
  // Logged before the command is sent, so this headline stands above the outcome line whether the
  // write succeeds or fails.
  host_.AddLog(Pane::kMessages, QStringLiteral(" 设定星期准进时段"));
  const auto rows = RowTexts(week_time_edits_);
  const int group = edWeekGroup1->currentIndex() + 1;
  const int weekday = edWeek->currentIndex() + 1;
  const CommandResult result = SetWeekSegments(host_.link(), host_.CurrentAddress(), group, weekday,
                                               SegmentCode(rows).toStdString());
  // Marks change only after a successful write; after a failure the edits keep the marks they had.
  if (result == 0) TakeTimeEdits(week_time_edits_, true);
  // The group number is padded to two characters, so group 3 on 星期一 begins "  第 3组,星期1：". The
  // editor text is filled in last, so nothing in it can be taken for a place marker.
  const QString line = QStringLiteral("  第%1组,星期%2：%3 ")
                           .arg(group, 2)
                           .arg(weekday)
                           .arg(SegmentEditorText(rows));
  LogOutcome(host_, result,
             {.success = line + QStringLiteral("成功!"),
              .failure = line + QStringLiteral("失败!"),
              .keep = KeepResult::kStatusBarOnly});
}

// One button serves two commands, and the selector decides which. Both branches send the same code
// from the same four rows; they differ in the group number and in the wording of the log.
void CalendarPage::OnSetWorkdaySegments() {
  const auto rows = RowTexts(work_time_edits_);
  const std::string code = SegmentCode(rows).toStdString();
  const QString editor = SegmentEditorText(rows);
  const int item = edWorkGroup1->currentIndex();
  // Index 0 is the non-workday entry, whose command takes no group number. An empty selection,
  // index -1, goes the same way, so the other branch gets only numbers from 1 up.
  if (item <= 0) {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 设定非工作日准进时段"));
    const CommandResult result = SetNonWorkdaySegments(host_.link(), host_.CurrentAddress(), code);
    if (result == 0) TakeTimeEdits(work_time_edits_, true);
    LogOutcome(host_, result,
               {.success = QStringLiteral("  ") + editor + QStringLiteral("成功！"),
                .failure = QStringLiteral("  ") + editor + QStringLiteral("失败！"),
                .keep = KeepResult::kStatusBarOnly});
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 设定工作日准进时段"));
    const CommandResult result =
        SetWorkdaySegments(host_.link(), host_.CurrentAddress(), item, code);
    if (result == 0) TakeTimeEdits(work_time_edits_, true);
    const QString line = QStringLiteral("  第 %1 组:%2 ").arg(item).arg(editor);
    LogOutcome(host_, result,
               {.success = line + QStringLiteral("成功!"),
                .failure = line + QStringLiteral("失败!"),
                .keep = KeepResult::kStatusBarOnly});
  }
}

// `format` is UTF-8 with %1 for the month and %2 for the day. The numbers are not padded, so month
// 5 and day 1 read 5月1日. The fields are read at the time of the call, which in the handlers is
// after the command has returned.
QString CalendarPage::HolidayText(const char* format) const {
  return QString::fromUtf8(format).arg(edMonth->value()).arg(edDay->value());
}

// The holiday handlers leave marks_ alone, since their two fields name an entry of a list and not
// a current setting. A full list has its own text in `answers`, apart from the general failure.
void CalendarPage::OnAddHoliday() {
  const CommandResult result =
      SetHoliday(host_.link(), host_.CurrentAddress(), edMonth->value(), edDay->value());
  LogOutcome(host_, result,
             {.success = HolidayText(" 设定节假日:%1月%2日 ：成功"),
              .failure = HolidayText(" 设定节假日:%1月%2日 ：失败"),
              .answers = {{kRtnStorageFull, HolidayText(" 设定节假日:%1月%2日 ：已满40组")}}});
}

void CalendarPage::OnDeleteHoliday() {
  const CommandResult result =
      DeleteHoliday(host_.link(), host_.CurrentAddress(), edMonth->value(), edDay->value());
  // Two refusals get their own wording: a date that is not in the list is named in the line, while
  // an empty list is reported without a date.
  LogOutcome(host_, result,
             {.success = HolidayText(" 删除节假日:%1月%2日 ：成功"),
              .failure = HolidayText(" 删除节假日:%1月%2日 ：失败"),
              .answers = {{kRtnNoSuchItem, HolidayText(" 没有节假日:%1月%2日 ")},
                          {kRtnStorageEmpty, QStringLiteral(" 节假日为空！")}}});
}

void CalendarPage::OnDeleteAllHolidays() {
  const CommandResult result = DeleteAllHolidays(host_.link(), host_.CurrentAddress());
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 删除所有节假日成功！"),
              .failure = QStringLiteral(" 删除所有节假日失败！"),
              .answers = {{kRtnNoSuchItem, QStringLiteral(" 没有该组节假日！")},
                          {kRtnStorageEmpty, QStringLiteral(" 节假日为空！")}}});
}

void CalendarPage::OnSetRestDays() {
  // Read once into locals, so that the command and the log line carry the same two days.
  const int day1 = edRestDay1->value();
  const int day2 = edRestDay2->value();
  const CommandResult result = SetRestDays(host_.link(), host_.CurrentAddress(), day1, day2);
  if (result == 0) {
    marks_->TakeIfRead(edRestDay1);
    marks_->TakeIfRead(edRestDay2);
  }
  const QString line = QStringLiteral("  设定每周固定休息日：%1 ，%2 ").arg(day1).arg(day2);
  // No empty line after this one.
  LogOutcome(host_, result,
             {.success = line + QStringLiteral("成功"),
              .failure = line + QStringLiteral("失败"),
              .closing_blank = false});
}

// A segment not in use shows as a period that starts where it ends, the form
// the write turns back into "FFFFFFFF".
void CalendarPage::FillTimeEdits(const std::vector<TimeEditRow>& rows, const std::string& list) {
  // The list is cut into slices of kSegmentChars, one for each row, in the order in which
  // SegmentCode joins them.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string segment = list.substr(r * kSegmentChars, kSegmentChars);
    // A short or empty slice ends the filling, and the rows from there on keep their texts. The
    // break also keeps substr within range: row r is reached only after r full slices, so its
    // start is at most the length of the list, which substr accepts.
    if (segment.size() != static_cast<std::size_t>(kSegmentChars)) break;
    if (segment == kSegmentNotInUse) {
      rows[r][0]->setText(QStringLiteral("00:00"));
      rows[r][1]->setText(QStringLiteral("00:00"));
      continue;
    }
    const QString text = QString::fromStdString(segment);
    // Each slice is start hour, start minute, end hour, end minute, two characters apiece:
    // "08301730" becomes 08:30 and 17:30.
    rows[r][0]->setText(text.mid(0, 2) + QLatin1Char(':') + text.mid(2, 2));
    rows[r][1]->setText(text.mid(4, 2) + QLatin1Char(':') + text.mid(6, 2));
  }
}

// The reads pass false and take every edit of the grid; the writes pass true and leave the choice
// for each edit to TakeIfRead.
void CalendarPage::TakeTimeEdits(const std::vector<TimeEditRow>& rows, bool only_if_read) {
  for (const TimeEditRow& row : rows) {
    for (QLineEdit* edit : row) {
      if (only_if_read) {
        marks_->TakeIfRead(edit);
      } else {
        marks_->Take(edit);
      }
    }
  }
}

// Reads with the commands of "读取星期时段", "读取工作日时段",
// "读取非工作日时段" and "读取休息日", for the week day and the day set the
// selectors show; writes nothing. Holidays are a list, not a setting of a
// field: "读取节假日" shows them.
void CalendarPage::OnReadCurrentSettings() {
  // Collects the result of each of the three reads. They run independently: a failed one leaves
  // its fields and marks as they were, and the next is still sent.
  ReadSettingsOutcome outcome;
  const int group = edWeekGroup1->currentIndex() + 1;
  const int weekday = edWeek->currentIndex() + 1;
  SegmentList week;
  const CommandResult week_result =
      ReadWeekSegments(host_.link(), host_.CurrentAddress(), group, weekday, week);
  const QString week_head =
      QStringLiteral(" 读取星期准进时段：第%1组 星期%2").arg(group).arg(weekday);
  const QStringList week_field = {QStringLiteral("星期时段")};
  if (week_result == 0) {
    host_.AddLog(Pane::kMessages, week_head + QStringLiteral(" 成功:") +
                                      QString::fromStdString(SegmentListText(week)));
    // Fill first, then take: Take is given the widget and no value, so the text just read has to
    // be in the edit before the call.
    FillTimeEdits(week_time_edits_, week);
    TakeTimeEdits(week_time_edits_, false);
    // The selectors are taken along with the times, because the times shown belong to this group
    // and week day only.
    marks_->Take(edWeekGroup1);
    marks_->Take(edWeek);
    outcome.Read(week_field);
  } else {
    host_.AddLog(Pane::kMessages, week_head + QStringLiteral(" 失败"));
    outcome.Failed(week_result, week_field);
  }

  const int item = edWorkGroup1->currentIndex();
  SegmentList day_set;
  // The same split as in OnSetWorkdaySegments, so reading and writing address the same day set for
  // a given selection.
  const CommandResult set_result =
      item <= 0 ? ReadNonWorkdaySegments(host_.link(), host_.CurrentAddress(), day_set)
                : ReadWorkdaySegments(host_.link(), host_.CurrentAddress(), item, day_set);
  const QString set_head = item <= 0 ? QStringLiteral(" 读取非工作日准进时段")
                                     : QStringLiteral(" 读取工作日准进时段：第%1组").arg(item);
  const QStringList set_field = {QStringLiteral("工作日/非工作日时段")};
  if (set_result == 0) {
    host_.AddLog(Pane::kMessages, set_head + QStringLiteral(" 成功:") +
                                      QString::fromStdString(SegmentListText(day_set)));
    FillTimeEdits(work_time_edits_, day_set);
    TakeTimeEdits(work_time_edits_, false);
    marks_->Take(edWorkGroup1);
    outcome.Read(set_field);
  } else {
    host_.AddLog(Pane::kMessages, set_head + QStringLiteral(" 失败"));
    outcome.Failed(set_result, set_field);
  }

  // These zeros are only starting values; they don't reach the spin edits unless the read
  // succeeds.
  int day1 = 0, day2 = 0;
  const CommandResult rest_result = ReadRestDays(host_.link(), host_.CurrentAddress(), day1, day2);
  const QStringList rest_fields = {QStringLiteral("休息日")};
  if (rest_result == 0) {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 读取  每周休息日：%1 ;%2").arg(day1).arg(day2));
    edRestDay1->setValue(day1);
    edRestDay2->setValue(day2);
    marks_->Take(edRestDay1);
    marks_->Take(edRestDay2);
    outcome.Read(rest_fields);
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 读取每周休息日失败！"));
    outcome.Failed(rest_result, rest_fields);
  }
  // One closing line for the whole block, not one for each read, and one status text that covers
  // all three results.
  host_.AddLog(Pane::kMessages);
  host_.ShowStatus(outcome.Text());
}

}  // namespace rt8100::console
