// Operator texts of event records: `RenderEventRecord` (the collection
// window's main line and detail lines) and the single line of the records
// tab's "顺序读取记录".
#pragma once

#include <string>
#include <vector>

#include "commands/records.h"

namespace rt8100::jobs {

class JobHost;

// Detail lines are shown with this many spaces in front.
inline constexpr int kDetailIndent = 41;

struct RenderedRecord {
  std::string main_line;
  std::vector<std::string> details;  // without their indent
};

// The title of a kind (0..127) with its blanks, e.g. " 刷卡开门记录 ";
// kinds 12..127 have the title " ".
std::string RecordTitle(int kind);

// `date_text` and `time_text` are the record's date and time as the host
// words them.
RenderedRecord RenderEventRecord(const EventRecord& record, const std::string& date_text,
                                 const std::string& time_text);

// Writes the main line and the indented detail lines through the host.
void ShowEventRecord(const EventRecord& record, JobHost& host);

// The records tab's line for one record read: the remark in decimal with
// bit 7 included, the record not interpreted further.
std::string RecordReadLine(const EventRecord& record, const std::string& date_text,
                           const std::string& time_text);

}  // namespace rt8100::jobs
