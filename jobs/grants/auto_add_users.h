// The automatic adding of users: one user per number of a range, card number
// and user ID both made of the number (zero-filled to 10 and 8 digits), with
// one password, expiry and user type for all.
//
// Lines, per number: " 增加用户卡号:<card>用户ID:<id>" followed by "成功"
// (AddLine), " 已满" when the controller's storage is full (226) or "失败"
// otherwise (both AddErrorLine). No line before or after the range.
//
// Before each number the routine lets the host's events run once and then
// reads Running(): a stop, a closing link or a closing window ends it there,
// before the next transaction. A number whose ID takes more than 8 digits
// still gets its line: the command refuses it (-3) and the line says "失败".
#pragma once

#include <cstdint>
#include <string>

#include "commands/datetime.h"
#include "jobs/job_host.h"
#include "link/link.h"

namespace rt8100::jobs {

struct AutoAddRange {
  std::int64_t first = 1;
  std::int64_t last = 2000;
  std::string password;  // 4 digits
  Date expiry;
  std::uint8_t user_type = 0;
};

struct AutoAddOutcome {
  // The result of the last AddUser sent; 0 when none was sent.
  CommandResult last_result = 0;
  std::int64_t sent = 0;
  std::int64_t added = 0;
  // Ended by Running() turning false rather than by the end of the range.
  bool stopped = false;
};

AutoAddOutcome AutoAddUsers(Link& link, JobHost& host, const AutoAddRange& range);

// The beginning of every line of the adding, also of the single add of the
// common tab: " 增加用户卡号:" + card + "用户ID:" + user ID.
std::string AddUserLine(const std::string& card, const std::string& user_id);

}  // namespace rt8100::jobs
