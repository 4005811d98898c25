// The shapes rt8100ctl's JSON gives a thing wherever it appears, as the
// schemas in dist/schema/ write them down: an event record, a user, a
// controller address with its line, and a result.
#pragma once

#include <optional>
#include <string>

#include "commands/users.h"
#include "jobs/job_host.h"
#include "link/link.h"
#include "store/record_store.h"

namespace rt8100::cli {

// The address keys, in this order wherever a controller is named:
// "group", "id", "line" (null when the controller is on no named line).
jobs::JobItem& AddAddress(jobs::JobItem& item, ControllerAddress address,
                          const std::optional<std::string>& line);

// An event record (record.json): event_time, group, id, line, name,
// ring_position (null when not known), source, status, remark, kind,
// kind_class, title, collected_at, collected_by. `records --format csv`
// has the same columns.
jobs::JobItem RecordItem(const store::StoredRecord& record, const std::optional<std::string>& line,
                         bool ring_position_known = true);

// A user (user.json): card, user_id, password, user_type, expiry, and name
// when the read carries one.
jobs::JobItem UserJson(const std::string& card, const std::string& user_id,
                       const std::string& password, const std::string& user_type,
                       const std::string& expiry);
jobs::JobItem UserJson(const UserGrant& user);

// A command result (result.json): "result" one of ok, refused, no_reply,
// failed, with "code" (the result: 0, the controller's code, or a negative
// failure) and "words" (the controller's words for its code, else English).
jobs::JobItem& AddResult(jobs::JobItem& item, CommandResult result, int timeout_ms = 0);
// The word alone: ok, refused (the controller answered a code), no_reply,
// failed (any other failure).
const char* ResultWord(CommandResult result);

}  // namespace rt8100::cli
