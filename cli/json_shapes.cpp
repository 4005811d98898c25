/*
 * Builds the job items that JSON output turns into objects, so a record, user, address or result
 * looks the same in whichever command prints it. A value that is not known is added as null
 * instead of being dropped, which lets a reader rely on the key. AddAddress and AddResult extend
 * the caller's item and return it for chaining, while the others build a new one. A key must go
 * into an item once only, since the JSON writer turns a repeated key into an array.
 */
#include "cli/json_shapes.h"

#include <unistd.h>

#include "cli/cli_command.h"

namespace rt8100::cli {

namespace {

// This host's name, as the store records the collector.
std::string ThisHost() {
  char name[256] = {};
  // The zeroed buffer and the length one short keep the name terminated even when it is cut.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

jobs::JobItem& AddAddress(jobs::JobItem& item, ControllerAddress address,
                          const std::optional<std::string>& line) {
  item.Add("group", address.group).Add("id", address.id);
  if (line) {
    item.Add("line", *line);
  } else {
    item.Add("line", nullptr);
  }
  return item;
}

jobs::JobItem RecordItem(const store::StoredRecord& r, const std::optional<std::string>& line,
                         bool ring_position_known) {
  // The low seven bits are the kind: a remark of 0x85 gives kind 5, while "remark" below still
  // shows 133.
  const int kind = r.record.Remark & 0x7F;
  jobs::JobItem item;
  item.Add("event_time", store::EventTimeText(r.record));
  AddAddress(item, r.address, line).Add("name", r.controller_name);
  if (ring_position_known) {
    item.Add("ring_position", r.ring_position);
  } else {
    item.Add("ring_position", nullptr);
  }
  item.Add("source", r.record.Source)
      .Add("status", static_cast<int>(r.record.Status))
      .Add("remark", static_cast<int>(r.record.Remark))
      .Add("kind", kind)
      .Add("kind_class", store::KindClassName(store::ClassOfKind(kind)))
      .Add("title", r.title)
      .Add("collected_at", r.collected_at)
      .Add("collected_by", r.collected_by.empty() ? ThisHost() : r.collected_by);
  return item;
}

jobs::JobItem UserJson(const std::string& card, const std::string& user_id,
                       const std::string& password, const std::string& user_type,
                       const std::string& expiry) {
  return jobs::JobItem()
      .Add("card", card)
      .Add("user_id", user_id)
      .Add("password", password)
      .Add("user_type", user_type)
      .Add("expiry", expiry);
}

jobs::JobItem UserJson(const UserGrant& u) {
  // Only the short layout lacks password, type and expiry; every other layout goes through the
  // full form.
  if (u.layout != UserLayout::kShort) {
    jobs::JobItem item = UserJson(u.card_number, u.user_id, u.password, u.user_type, u.expiry);
    if (u.layout == UserLayout::kNamed) item.Add("name", u.name);
    return item;
  }
  // The short form carries the low six digits of card and user ID only.
  return jobs::JobItem()
      .Add("card", u.card_number)
      .Add("user_id", u.user_id)
      .Add("password", nullptr)
      .Add("user_type", nullptr)
      .Add("expiry", nullptr)
      .Add("short_form", true);
}

const char* ResultWord(CommandResult result) {
  if (result == 0) return "ok";
  if (result > 0) return "refused";
  if (result == kResultLinkFailure) return "no_reply";
  return "failed";
}

jobs::JobItem& AddResult(jobs::JobItem& item, CommandResult result, int timeout_ms) {
  item.Add("result", ResultWord(result)).Add("code", result);
  std::string words = "ok";
  if (result > 0) {
    // The controller's own words for its code, as the text output gives them.
    const std::string answer = ControllerAnswer(result);
    // Takes what stands between the first " (" and the final character: "05 (busy)" has 9
    // characters with the match at 2, so 4 are taken from position 4, "busy". Without a match the
    // words are empty.
    const auto open = answer.find(" (");
    words = open == std::string::npos ? "" : answer.substr(open + 2, answer.size() - open - 3);
  } else if (result < 0) {
    words = ResultReason(result, timeout_ms);
  }
  return item.Add("words", words);
}

}  // namespace rt8100::cli
