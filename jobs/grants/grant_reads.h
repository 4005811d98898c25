// Reading a controller's users the way the export does, and comparing them
// with a grant file: what the export, the snapshots and the sync share.
#pragma once

#include <string>
#include <vector>

#include "commands/users.h"
#include "jobs/grants/grant_file.h"
#include "jobs/job_host.h"
#include "link/link.h"

namespace rt8100::jobs {

// The passwords the jobs log on with, at the start and again whenever the
// controller answers 7 (not logged on).
struct GrantPasswords {
  std::string system;    // 4 digits
  std::string keyboard;  // 6 digits
};

// LogOn with the passwords, logging "权限确认成功" or "权限确认失败".
bool GrantLogOn(Link& link, JobHost& host, const GrantPasswords& passwords);

// Export settings beyond the passwords.
struct ExportLimits {
  // A position that fails is read again pass after pass; with a limit the job
  // stops as a stop button would once one position has failed this many
  // times in a row. 0: no limit (the window's behaviour: the operator stops).
  int max_position_failures = 0;
};

// A user read from a storage position, with the position.
struct StoredGrant {
  int position = 0;
  UserGrant user;
};

// Reads position `position` as the export does: a short-layout user is read
// again by its user ID for the columns the short layout lacks; when that
// fails, those columns stay empty (never another user's). Returns the result
// of the position's read (7 also when the second read was refused for want
// of a log-on, so that the caller logs on and reads the position again).
// The second read is sent only while MayExchange(host) holds; else the
// result is kGrantReadStopped and the position counts as not read.
CommandResult ReadGrantAt(Link& link, JobHost& host, int position, UserGrant& user);
// ReadGrantAt's result when the job was stopped between its two reads;
// never on the wire and never logged.
inline constexpr CommandResult kGrantReadStopped = -100;

// Every user of the controller in position order, read as the export reads
// them (log-on first and again on 7, a failing position read again up to the
// limit). Lines go to the host only for log-ons and failures. False: `error`
// says why the list is not whole.
bool ReadControllerGrants(Link& link, JobHost& host, const GrantPasswords& passwords,
                          const ExportLimits& limits, std::vector<StoredGrant>& users,
                          std::string& error);
// The same read without the log-on first; on 7 it logs on with `relogon`
// when given and reads the position again, else it ends with an error.
bool ReadStoredGrants(Link& link, JobHost& host, const GrantPasswords* relogon,
                      const ExportLimits& limits, std::vector<StoredGrant>& users,
                      std::string& error);

// A controller user against a file's user line: "" when they agree, else the
// fields that differ ("password file \"3333\" controller \"9999\"; ...").
std::string GrantFieldDifferences(const GrantFields& in_file, const UserGrant& held);

// The differences between a grant file and a controller's users, matched by
// user ID: one text per user missing on the controller, extra on it, or
// differing (naming the fields), and per user ID the file repeats.
std::vector<std::string> CompareGrants(const std::vector<std::string>& file_lines,
                                       const std::vector<StoredGrant>& controller_users);

}  // namespace rt8100::jobs
