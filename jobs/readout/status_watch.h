// Live monitoring of the door: the loop behind "开始监控状态" in the console
// and `rt8100ctl watch-status`.
//
// Each pass reads the status once and shows it in two places: the status
// list (the console's WatchBox) is emptied and refilled through
// StatusWatchView, and the lines meant for the operator's log go to
// JobHost::AddLine. A pass has no pause of its own; it lasts one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "link/link.h"

namespace rt8100::jobs {

// Which status read the controller speaks: the older two-byte form or the
// three-byte form that adds the latest event.
enum class StatusForm { kTwoByte, kThreeByte };

// The status list of a watch. ClearStatus starts a pass (before its read);
// AddStatusLine appends one line to the list. Form is asked at every pass, as
// the console's operator may switch it while watching; PassEnded gets each
// pass's result.
class StatusWatchView {
 public:
  virtual ~StatusWatchView();
  virtual void ClearStatus() = 0;
  virtual void AddStatusLine(const std::string& text) = 0;
  virtual StatusForm Form() const = 0;
  virtual void PassEnded(CommandResult /*result*/) {}
};

// One pass: empties the list, reads the status in the given form, and on
// success fills the list (the three-byte form also logs "事件状态字:XXH"); on
// failure logs "读取监控状态失败" and leaves the list empty. Returns the read's
// result.
CommandResult WatchStatusPass(Link& link, JobHost& host, StatusWatchView& view, StatusForm form);

// The loop: while host.Running(), let waiting events run, then (if still
// running) one pass at host.Address() in view.Form(). `max_passes` > 0 ends it after that
// many passes. Running is checked again after the events ran, so a stop, a
// closed link or a window going away never leads to one more transaction.
// A host whose link has closed reports Running() false, which ends the loop
// after the failing pass. Returns the result of the last pass (0 when none ran).
CommandResult WatchStatus(Link& link, JobHost& host, StatusWatchView& view, int max_passes = 0);

// The one-shot status report of the console's hidden "监控状态" button: the
// words, the two status bytes and every bit named.
std::vector<std::string> StatusReportLines(std::uint8_t work_status, std::uint8_t line_status);

// "事件:合法卡" and the others; empty for a code that names no event.
std::string EventLine(std::uint8_t event_code);

// "XXH": two uppercase hex digits and "H".
std::string StatusByteText(std::uint8_t value);

}  // namespace rt8100::jobs
