/*
 * Turns rows of start and end texts into the code for the controller and into the matching log
 * text, and cuts a reply's holiday text into dates.
 */
#include "console/calendar_text.h"

#include "console/console_text.h"

namespace rt8100::console {

namespace {

const QString kNotInUse = QStringLiteral("FFFFFFFF");

}  // namespace

QString SegmentCode(const std::vector<SegmentRowText>& rows) {
  QString code;
  for (const auto& [start, end] : rows) code += TimeRangeCode(start, end);
  return code;
}

QString SegmentEditorText(const std::vector<SegmentRowText>& rows) {
  QString text;
  for (const auto& [start, end] : rows) {
    // Judged by the code that is sent, so the log shows a row as not in use exactly when the
    // command does.
    text += TimeRangeCode(start, end) == kNotInUse
                ? QStringLiteral("  FF:FF->FF:FF")
                : QStringLiteral("  ") + start + QStringLiteral("->") + end;
  }
  return text;
}

QString HolidayListText(int count, const QString& holidays) {
  QString text;
  for (int i = 0; i < count; ++i) {
    // Four characters an entry: for "05011001" and i = 1, mid(4, 2) is "10" and mid(6, 2) is "01",
    // giving 10月01日；.
    text += holidays.mid(4 * i, 2) + QStringLiteral("月") + holidays.mid(4 * i + 2, 2) +
            QStringLiteral("日；");
  }
  return text;
}

}  // namespace rt8100::console
