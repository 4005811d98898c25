// The three read-backs of the access calendar's segment tables ("读取星期时段",
// "读取工作日时段", "读取非工作日时段"): one line per transaction into the log.
//
// Between transactions each reader lets waiting events run and then asks
// host.Running(); on false it ends there and writes nothing more (not even
// its closing line). The console's host is running while the link stays open
// and the window lives, so a controller that does not answer can still be
// left by closing the link; a host that never stops reads the whole table.
// Each returns the result of its last transaction (0 when none ran).
#pragma once

#include "jobs/job_host.h"
#include "link/link.h"

namespace rt8100::jobs {

// Week groups 1-16, each Monday (1) to Sunday (7): 112 transactions.
// "  读取星期准进时段"; per day "  第G组 星期D 成功:" and the six segments, or
// "  第G组 星期D 失败"; at the end a line holding one space.
CommandResult ReadAllWeekSegments(Link& link, JobHost& host);

// Workday groups 1-4. "  读取工作日准进时段"; per group "  第G组:" and the four
// segments, or "  第G组 失败"; at the end an empty line.
CommandResult ReadAllWorkdaySegments(Link& link, JobHost& host);

// The non-workday set. "  读取非工作日准进时段"; "  成功：" and the four
// segments, or "  失败"; at the end a line holding one space.
CommandResult ReadAllNonWorkdaySegments(Link& link, JobHost& host);

}  // namespace rt8100::jobs
