// `RecordSink`: where the collection job hands each record it has read
// before showing it. The record journal is one; an export file or a record
// store can be others. A record has already been consumed on the controller
// when a sink sees it, so a sink that cannot keep it must say so: the job
// then moves the controller's load pointer back to the record and ends, and
// the next run reads it again.
//
// A sink may be handed a record it already holds: a run that was killed
// between reading a record and settling it reads that record again at the
// next start (`again` is then set). The ring position and the record's
// fields together tell such a repeat from a new record.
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
  // Keeps one record. Returns only once the record is kept (written and
  // flushed) or known not to be.
  virtual SinkResult Take(const CollectedRecord& record) = 0;
};

}  // namespace rt8100::jobs
