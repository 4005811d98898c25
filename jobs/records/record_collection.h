// `CollectRecords`: reads event records one after another and shows each as
// its main line and indented detail lines, until the host's running flag is
// cleared (or a limit of the options is reached).
//
// Nothing collected is lost:
// - Each record goes to every sink (the journal among them) before it is
//   shown. A sink that cannot take it ends the job after the record is
//   shown, once the load pointer has been moved back to that record so that
//   the next run reads it again (a set command: without a log-on the record
//   is counted as lost).
// - With a state file (jobs/records/collection_state.h), each read is announced in
//   it first and settled once every sink has the record, and a read left
//   unsettled by a killed run is dealt with as that file's header says,
//   when the pointers are first read. The journal must then be the last
//   sink.
// - Reading a record consumes it on the controller even when its reply is
//   lost on the line. After a failed read the job reads the record pointers;
//   when the load pointer has moved on by one past the record it expected,
//   it moves the pointer back by one (across the ring's bottom as the
//   restore of records does, there setting the wrap flag) and reads again.
//   The restore gap is not applied: the slot was read a moment ago and the
//   save pointer has not reached it. Moving the pointer is a set command:
//   without a log-on the controller refuses it, and the record is counted
//   as lost; so is one whose reads keep failing after kMaxRestores restores.
// - Two failures in a row that each came back within fast_failure_ms (a
//   closed socket, a vanished port) make the next pass wait pause_ms, so a
//   dead link does not spin; a controller that does not answer sets the pace
//   by its time-outs, and one bad reply costs no wait.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "jobs/records/collection_state.h"
#include "jobs/records/record_journal.h"
#include "jobs/records/record_sink.h"

namespace rt8100::jobs {

struct CollectTally {
  long records = 0;    // records read and shown
  long recovered = 0;  // of those, records read again after their reply was lost
  // Records consumed on the controller and never delivered: it refused to
  // move its load pointer back (a set command needs a log-on), or the record
  // still failed after kMaxRestores restores.
  long lost = 0;
  // Records an earlier run read and may not have kept, which this run could
  // not read again (no log-on, or the pointer had moved on otherwise).
  long at_risk = 0;
  // A sink could not keep a record; `sink_error` is its reason.
  bool journal_failed = false;
  std::string sink_error;
  bool stopped = false;  // the running flag was found cleared
};

inline constexpr int kEmptyRingWaitMs = 1000;

struct CollectOptions {
  long count = 0;            // end after this many records; 0: no limit
  bool until_empty = false;  // end when the controller holds no unread record
  // Each record is handed to these in order before it is shown.
  std::vector<RecordSink*> sinks;
  // The state file of reads in progress and the journal it is kept beside;
  // both or neither.
  CollectionState* state = nullptr;
  const RecordJournal* journal = nullptr;
  // Called after every record recovered, lost or at risk (the window shows
  // the counts).
  std::function<void(const CollectTally&)> on_recovered;
  // What the job has to tell about an earlier run's unfinished read or a
  // record put back; the host's error line when not set.
  std::function<void(const std::string&)> on_notice;
  int fast_failure_ms = 20;
  int pause_ms = 200;
  // With no unread record left (and no limit that ends the job there), the
  // job waits this long before it asks again, so that a collector left
  // running does not hold a shared bus with requests for nothing; 0 asks
  // again at once.
  int empty_wait_ms = kEmptyRingWaitMs;
  // Asked before every record read: false (with the reason) when the
  // collector's lease on the controller is gone and another collector may
  // be reading it; the job then ends as if a sink had failed.
  std::function<bool(std::string&)> lease_held;
};

inline constexpr int kMaxRestores = 8;

CollectTally CollectRecords(Link& link, JobHost& host, const CollectOptions& options);

// The load pointer (and flag) one record back from `pointers`: down by one
// keeping the flag, or from the ring's bottom to its top slot with the wrap
// flag set.
void OneRecordBack(const RecordPointers& pointers, int& load, int& mf);

// Unread records by the count rule of the pointers; -1 when the load pointer
// lies above the save pointer without the wrap flag.
int UnreadRecords(const RecordPointers& pointers);

}  // namespace rt8100::jobs
