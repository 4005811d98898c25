// The tab "门禁时段": week segments, workday and non-workday segments,
// holidays and rest days, one write command per button.
#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "console/calendar_text.h"
#include "console/console_host.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace rt8100::console {

class ChangedMarks;
class SpinEdit;

// One row of a time-edit grid: start and end time.
using TimeEditRow = std::array<QLineEdit*, 2>;

class CalendarPage : public QWidget {
  Q_OBJECT

 public:
  explicit CalendarPage(ConsoleHost& host, QWidget* parent = nullptr);

  // `WeekTimeEdits` (6 rows in WeekLimit) and `WorkTimeEdits` (4 rows in
  // WorkLimit): start and end of each time segment.
  const std::vector<TimeEditRow>& WeekTimeEdits() const { return week_time_edits_; }
  const std::vector<TimeEditRow>& WorkTimeEdits() const { return work_time_edits_; }

 private slots:
  void OnSetWeekSegments();
  void OnSetWorkdaySegments();
  void OnAddHoliday();
  void OnDeleteHoliday();
  void OnDeleteAllHolidays();
  void OnSetRestDays();
  // "读取当前设置": the segments of the selected week day and day set and the
  // rest days, from the controller.
  void OnReadCurrentSettings();

 private:
  QGroupBox* BuildWeekGroup();
  QGroupBox* BuildWorkGroup();
  QGroupBox* BuildHolidayGroup();
  QGroupBox* BuildRestDayGroup();
  static std::vector<TimeEditRow> CreateTimeEdits(QGroupBox* box, int rows);
  static std::vector<SegmentRowText> RowTexts(const std::vector<TimeEditRow>& rows);
  // " 设定节假日:%-d月%d日 ：" and its siblings, with the holiday fields.
  QString HolidayText(const char* format) const;
  // Puts a segment list read from the controller into a grid of time edits.
  void FillTimeEdits(const std::vector<TimeEditRow>& rows, const std::string& list);
  void TakeTimeEdits(const std::vector<TimeEditRow>& rows, bool only_if_read);

  ConsoleHost& host_;
  ChangedMarks* marks_ = nullptr;
  QGroupBox* WeekLimit = nullptr;
  QGroupBox* WorkLimit = nullptr;
  std::vector<TimeEditRow> week_time_edits_;
  std::vector<TimeEditRow> work_time_edits_;
  QComboBox* edWeekGroup1 = nullptr;
  QComboBox* edWeek = nullptr;
  QComboBox* edWorkGroup1 = nullptr;
  SpinEdit* edMonth = nullptr;
  SpinEdit* edDay = nullptr;
  SpinEdit* edRestDay1 = nullptr;
  SpinEdit* edRestDay2 = nullptr;
};

}  // namespace rt8100::console
