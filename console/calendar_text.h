// Texts of the access calendar tabs: the code a grid of time edits is sent
// as, the same rows as the operator's log shows them, and the holiday list
// of a holiday read.
#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace rt8100::console {

// One row of a time-edit grid as its texts: start, end.
using SegmentRowText = std::pair<QString, QString>;

// The rows' `TimeRangeCode`s in row order: 8 characters a row, "FFFFFFFF" for
// a row not in use (start equal to end, or either empty).
QString SegmentCode(const std::vector<SegmentRowText>& rows);

// The segment editor text: for each row two spaces, start, "->", end, or
// "  FF:FF->FF:FF" for a row not in use; rows joined without separator.
QString SegmentEditorText(const std::vector<SegmentRowText>& rows);

// The holiday list of a holiday read: for each of `count` entries, month
// characters, "月", day characters, "日；", cut from the reply's holiday text
// as it stands. Entries the text does not hold show empty month and day.
QString HolidayListText(int count, const QString& holidays);

}  // namespace rt8100::console
