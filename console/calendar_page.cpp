#include "console/calendar_page.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "console/console_text.h"
#include "console/controls.h"
#include "console/key_filter.h"

namespace rt8100::console {

namespace {

const char* const kSegmentLabels[] = {"第一段           ->", "第二段           ->",
                                      "第三段           ->", "第四段           ->",
                                      "第五段           ->", "第六段           ->"};

}  // namespace

CalendarPage::CalendarPage(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet6"));
  WeekLimit = NamedGroup(this, "WeekLimit", QStringLiteral("星期时段"));
  WorkLimit = NamedGroup(this, "WorkLimit", QStringLiteral("工作日/非工作日时段"));
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(WeekLimit, 0, Qt::AlignTop);
  layout->addWidget(WorkLimit, 0, Qt::AlignTop);
  layout->addStretch(1);
  week_time_edits_ = CreateTimeEdits(WeekLimit, 6);
  work_time_edits_ = CreateTimeEdits(WorkLimit, 4);
}

std::vector<TimeEditRow> CalendarPage::CreateTimeEdits(QGroupBox* box, int rows) {
  const QFontMetrics metrics(box->font());
  const int w = metrics.horizontalAdvance(QLatin1Char('A'));
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(6, 4, 6, 6);
  grid->setSpacing(4);
  std::vector<TimeEditRow> edits;
  for (int r = 0; r < rows; ++r) {
    grid->addWidget(new QLabel(QString::fromUtf8(kSegmentLabels[r]), box), r, 0);
    TimeEditRow row{};
    for (int c = 0; c < 2; ++c) {
      const bool first_end = r == 0 && c == 1;
      auto* edit = new QLineEdit(first_end ? QStringLiteral("23:59") : QStringLiteral("00:00"), box);
      edit->setObjectName(QStringLiteral("%1Time%2_%3")
                              .arg(box->objectName())
                              .arg(r + 1)
                              .arg(c + 1));
      edit->setFixedWidth(9 * w + 8);
      new KeyFilter(edit, &TimeKeyFilter, &NormaliseTimeText);
      grid->addWidget(edit, r, c + 1);
      row[c] = edit;
    }
    edits.push_back(row);
  }
  grid->setColumnStretch(3, 1);
  return edits;
}

}  // namespace rt8100::console
