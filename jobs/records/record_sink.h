// `RecordSink`: where the collection job hands each record it has read. The
// record journal is one; an export file or a record store can be others. A
// record has already been consumed on the controller when a sink sees it, so
// a sink that cannot keep it must say so: the job then moves the
// controller's load pointer back to the first record not yet on the disk and
// ends, and the next run reads those records again.
//
// Records come in batches: Take as each is read, then one Flush for the
// batch, after which the sink has every record it took on the disk. Only
// then does the job show them and note in its state file that they are
// kept.
//
// A sink may be handed a record it already holds: after a kill or a power
// cut the next run reads the last batch again (`again` is then set). The
// ring position and the record's fields together tell such a repeat from a
// new record.
#pragma once

#include <string>

#include "commands/records.h"

namespace rt8100::jobs {

struct CollectedRecord {
  ControllerAddress address;
  // The load pointer at which the record was read (the slot it came from).
  int ring_position = 0;
  EventRecord record;
  // The kind's title without its surrounding blanks, e.g. "刷卡开门记录".
  std::string title;
  // Local time the record was read, "YYYY-MM-DD HH:MM:SS".
  std::string collected_at;
  // Read again after an interrupted run (see above).
  bool again = false;
};

// What a sink did with a record: kept, or not with the reason.
struct SinkResult {
  bool kept = true;
  std::string reason;

  static SinkResult Kept() { return {}; }
  static SinkResult Failed(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return kept; }
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Takes one record of the batch under way; false when it cannot.
  virtual SinkResult Take(const CollectedRecord& record) = 0;
  // Puts every record taken since the last flush on the disk; false when
  // they may not all be there.
  virtual SinkResult Flush() { return SinkResult::Kept(); }
  // The records taken since the last flush went back on the controller and
  // will be read again: forgets them, as far as it can.
  virtual void Abandon() {}
};

}  // namespace rt8100::jobs
