/*
 * Adds users to a controller one number at a time, with one transaction and one log line each. A
 * refused number, or a full storage, does not end the run, so the outcome can hold fewer added
 * than sent. Users added before a stop stay on the controller.
 */
#include "jobs/grants/auto_add_users.h"

#include "commands/users.h"
#include "link/codec.h"

namespace rt8100::jobs {

std::string AddUserLine(const std::string& card, const std::string& user_id) {
  return " 增加用户卡号:" + card + "用户ID:" + user_id;
}

AutoAddOutcome AutoAddUsers(Link& link, JobHost& host, const AutoAddRange& range) {
  AutoAddOutcome outcome;
  for (std::int64_t n = range.first; n <= range.last; ++n) {
    host.ProcessEvents();
    if (!host.Running()) {
      outcome.stopped = true;
      break;
    }
    // 42 gives card 0000000042 and user ID 00000042.
    const std::string card = ZeroPadded(n, 10);
    const std::string user_id = ZeroPadded(n, 8);
    const CommandResult result =
        AddUser(link, host.Address(), card, user_id, range.password, range.expiry, range.user_type);
    outcome.last_result = result;
    ++outcome.sent;
    if (result == 0) {
      ++outcome.added;
      host.AddLine(AddUserLine(card, user_id) + "成功");
    } else if (result == kRtnStorageFull) {
      host.AddErrorLine(AddUserLine(card, user_id) + " 已满");
    } else {
      host.AddErrorLine(AddUserLine(card, user_id) + "失败");
    }
    // The range may end at the largest number there is.
    if (n == range.last) break;
  }
  return outcome;
}

}  // namespace rt8100::jobs
