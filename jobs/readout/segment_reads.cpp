/*
 * Reads the week, workday and non-workday segment tables and logs each answer as it arrives. The
 * three functions share no state and keep no failure count: each returns a single result code.
 * MayExchange is asked before each read.
 */
#include "jobs/readout/segment_reads.h"

#include <string>

#include "commands/time_segments.h"

namespace rt8100::jobs {

namespace {

constexpr int kWeekGroups = 16;
constexpr int kWeekdays = 7;
constexpr int kWorkdayGroups = 4;

}  // namespace

CommandResult ReadAllWeekSegments(Link& link, JobHost& host) {
  host.AddLine("  读取星期准进时段");
  CommandResult result = 0;
  for (int group = 1; group <= kWeekGroups; ++group) {
    for (int weekday = 1; weekday <= kWeekdays; ++weekday) {
      // `result` still holds the previous transaction's code here. Each read overwrites it, so a
      // failure in group 3 followed by a good read is seen only in the log, not in the return
      // value.
      if (!MayExchange(host)) return result;
      SegmentList list;
      result = ReadWeekSegments(link, host.Address(), group, weekday, list);
      const std::string head = "  第" + std::to_string(group) + "组 星期" + std::to_string(weekday);
      host.AddLine(result == 0 ? head + " 成功:" + SegmentListText(list) : head + " 失败");
    }
  }
  host.AddLine(" ");
  return result;
}

CommandResult ReadAllWorkdaySegments(Link& link, JobHost& host) {
  host.AddLine("  读取工作日准进时段");
  CommandResult result = 0;
  for (int group = 1; group <= kWorkdayGroups; ++group) {
    // A stop before group 1 returns the initial 0, with only the heading written.
    if (!MayExchange(host)) return result;
    SegmentList list;
    result = ReadWorkdaySegments(link, host.Address(), group, list);
    const std::string head = "  第" + std::to_string(group) + "组";
    host.AddLine(result == 0 ? head + ":" + SegmentListText(list) : head + " 失败");
  }
  host.AddLine("");
  return result;
}

CommandResult ReadAllNonWorkdaySegments(Link& link, JobHost& host) {
  host.AddLine("  读取非工作日准进时段");
  // Nothing has been sent yet, so there is no result to pass on.
  if (!MayExchange(host)) return 0;
  SegmentList list;
  const CommandResult result = ReadNonWorkdaySegments(link, host.Address(), list);
  host.AddLine(result == 0 ? "  成功：" + SegmentListText(list) : std::string("  失败"));
  host.AddLine(" ");
  return result;
}

}  // namespace rt8100::jobs
