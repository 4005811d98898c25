// The tab "门禁时段": week segments, workday segments, holidays and rest days.
#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "console/console_host.h"

class QGroupBox;
class QLineEdit;

namespace rt8100::console {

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

 private:
  static std::vector<TimeEditRow> CreateTimeEdits(QGroupBox* box, int rows);

  ConsoleHost& host_;
  QGroupBox* WeekLimit = nullptr;
  QGroupBox* WorkLimit = nullptr;
  std::vector<TimeEditRow> week_time_edits_;
  std::vector<TimeEditRow> work_time_edits_;
};

}  // namespace rt8100::console
