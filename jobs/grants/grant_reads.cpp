/*
 * Logs on to a controller, walks its user storage position by position into a list, and compares
 * such a list with the lines of a grant file. ReadControllerGrants logs on and hands over to
 * ReadStoredGrants, which calls ReadGrantAt for each position until the controller reports that
 * there is no further item. CompareGrants works on data already read and sends nothing; it leaves
 * the field-by-field part to GrantFieldDifferences. The reads ask MayExchange between exchanges,
 * so a stop leaves a partial list and a false result.
 */
#include "jobs/grants/grant_reads.h"

#include <map>

#include "commands/logon.h"
#include "jobs/grants/grant_lines.h"
#include "link/codec.h"

namespace rt8100::jobs {

using namespace grant_lines;

namespace {

// The short layout carries the low six digits of card number and user ID;
// a full read that agrees on both is the same user.
bool SameLowDigits(const std::string& full, const std::string& short_form) {
  // Both lengths are checked before the subtraction, so a text shorter than six characters never
  // matches. "0000123456" and "123456" agree, since only the last six characters of each are
  // compared.
  constexpr std::size_t kDigits = 6;
  return full.size() >= kDigits && short_form.size() >= kDigits &&
         full.compare(full.size() - kDigits, kDigits, short_form, short_form.size() - kDigits,
                      kDigits) == 0;
}

}  // namespace

bool GrantLogOn(Link& link, JobHost& host, const GrantPasswords& passwords) {
  const CommandResult result = LogOn(link, host.Address(), passwords.system, passwords.keyboard);
  host.AddLine(result == 0 ? "权限确认成功" : "权限确认失败");
  if (result != 0) host.NoteFailure("logging on", result);
  return result == 0;
}

CommandResult ReadGrantAt(Link& link, JobHost& host, int position, UserGrant& user) {
  const CommandResult result = ReadUserAt(link, host.Address(), position, user);
  // Failures and layouts other than the short one need no second read and go back as they are.
  if (result != 0 || user.layout != UserLayout::kShort) return result;
  if (!MayExchange(host)) return kGrantReadStopped;
  UserGrant full;
  const CommandResult again = ReadUserById(link, host.Address(), user.user_id, full);
  if (again == kRtnNotLoggedOn) return kRtnNotLoggedOn;
  // The answer is taken only when it proves to be the same user. Otherwise `user` keeps its
  // short-layout values and the read still counts as a success.
  if (again == 0 && SameLowDigits(full.card_number, user.card_number) &&
      SameLowDigits(full.user_id, user.user_id)) {
    user = full;
  }
  return 0;
}

bool ReadControllerGrants(Link& link, JobHost& host, const GrantPasswords& passwords,
                          const ExportLimits& limits, std::vector<StoredGrant>& users,
                          std::string& error) {
  users.clear();
  if (!GrantLogOn(link, host, passwords)) {
    error = "the log-on was refused";
    return false;
  }
  return ReadStoredGrants(link, host, &passwords, limits, users, error);
}

bool ReadStoredGrants(Link& link, JobHost& host, const GrantPasswords* relogon,
                      const ExportLimits& limits, std::vector<StoredGrant>& users,
                      std::string& error) {
  users.clear();
  int position = 1;
  int failures_here = 0;
  // Each pass reads one position. Success and an empty position move on; any other failure comes
  // back to the same position, so the list stays in position order without gaps from failed reads.
  while (MayExchange(host)) {
    UserGrant user;
    const CommandResult result = ReadGrantAt(link, host, position, user);
    if (result == kGrantReadStopped) break;
    if (result == 0) {
      users.push_back({position, user});
    } else if (result == kRtnNoSuchItem) {
      // This answer marks the end of the storage and is the only way to a true result.
      return true;
    } else if (result != kRtnStorageEmpty) {
      host.AddLine(ReadFailureLine(position, result));
      host.NoteFailure("reading user position " + PositionText(position), result);
      if (result == kRtnNotLoggedOn) {
        if (relogon == nullptr) {
          error = "the controller wants a log-on before it gives its users";
          return false;
        }
        if (!MayExchange(host)) break;
        // The result is not needed here: if the log-on failed, the next read of this position
        // reports it. That pass counts towards the limit too, which also bounds repeated log-ons.
        GrantLogOn(link, host, *relogon);
      }
      // With a limit of 3 the third failure in a row at one position ends the read; with 0 the
      // count is never raised and only a stop ends it.
      if (limits.max_position_failures > 0 && ++failures_here >= limits.max_position_failures) {
        error = FailedInARow(position, failures_here);
        return false;
      }
      continue;
    }
    ++position;
    failures_here = 0;
  }
  error = "stopped before the last user";
  return false;
}

std::string GrantFieldDifferences(const GrantFields& in_file, const UserGrant& held) {
  std::string fields;
  // Appends one entry for a field that differs, with "; " before every entry but the first. The
  // user ID is not compared, as callers have already matched on it.
  auto compare = [&](const char* name, const std::string& file_text, const std::string& held_text) {
    if (file_text == held_text) return;
    fields += std::string(fields.empty() ? "" : "; ") + name + " file \"" + file_text +
              "\" controller \"" + held_text + "\"";
  };
  // The file's values are turned into the text form the controller's user holds before they are
  // compared. A column the short layout left empty therefore differs from any non-empty value in
  // the file.
  compare("card number", GrantFieldText(in_file.card_number), held.card_number);
  compare("password", GrantFieldText(in_file.password), held.password);
  compare("user type", HexByte(in_file.user_type), held.user_type);
  compare("expiry", FormatDate(in_file.expiry), held.expiry);
  return fields;
}

std::vector<std::string> CompareGrants(const std::vector<std::string>& file_lines,
                                       const std::vector<StoredGrant>& controller_users) {
  struct FileUser {
    int line = 0;  // counted from 1
    GrantFields fields;
  };
  std::vector<std::string> differences;
  std::vector<FileUser> file_users;
  std::map<std::string, std::size_t> file_by_id;
  for (std::size_t i = 0; i < file_lines.size(); ++i) {
    const std::string_view line = TrimGrantLine(file_lines[i]);
    if (ClassifyGrantLine(line) != GrantLineKind::kUser) continue;
    FileUser u{static_cast<int>(i + 1), CutGrantFields(line)};
    // The index stored is the one this user is about to get in file_users. For a repeated ID the
    // map keeps the first entry, so `it` leads to the earlier line.
    const auto [it, fresh] = file_by_id.emplace(u.fields.user_id, file_users.size());
    if (!fresh) {
      differences.push_back("repeated in the file: user ID " + GrantFieldText(u.fields.user_id) +
                            " (line " + std::to_string(u.line) + ", first on line " +
                            std::to_string(file_users[it->second].line) + ")");
      continue;
    }
    file_users.push_back(std::move(u));
  }

  std::map<std::string, const StoredGrant*> stored_by_id;
  for (const auto& stored : controller_users) {
    // The pointers refer to elements of controller_users, which must stay unchanged while the map
    // is in use. The first position wins, and the comparison below uses that one.
    const auto [it, fresh] = stored_by_id.emplace(stored.user.user_id, &stored);
    if (!fresh) {
      differences.push_back("repeated on the controller: user ID " + stored.user.user_id +
                            " (position " + std::to_string(stored.position) +
                            ", first at position " + std::to_string(it->second->position) + ")");
    }
  }

  for (const auto& u : file_users) {
    const std::string id = GrantFieldText(u.fields.user_id);
    const auto found = stored_by_id.find(u.fields.user_id);
    if (found == stored_by_id.end()) {
      differences.push_back("missing on the controller: user ID " + id + " (line " +
                            std::to_string(u.line) + ")");
      continue;
    }
    const std::string fields = GrantFieldDifferences(u.fields, found->second->user);
    if (!fields.empty()) {
      differences.push_back("differs: user ID " + id + " (line " + std::to_string(u.line) +
                            ", position " + std::to_string(found->second->position) +
                            "): " + fields);
    }
  }

  // This goes through the positions, not the map, so a repeated user ID that the file lacks is
  // listed once for each position.
  for (const auto& stored : controller_users) {
    if (file_by_id.count(stored.user.user_id) == 0) {
      differences.push_back("extra on the controller: user ID " + stored.user.user_id +
                            " (position " + std::to_string(stored.position) + ")");
    }
  }
  return differences;
}

}  // namespace rt8100::jobs
