/*
 * Moves a controller's users to and from a grant file and compares the two. The Start functions
 * wrap a job with the log-on, the choice of file and the running hook. Reading goes position by
 * position through ReadGrantAt until the controller answers that there is no such item; export
 * writes each user out, while ReadStoredGrants collects them in memory. Import checks the whole
 * file first, then asks, saves a snapshot and deletes, and only then adds line by line. The loops
 * ask MayExchange before each pass, so a stop takes effect between exchanges, and the outcome
 * records how far the job came.
 */
#include "jobs/grant_jobs.h"

#include <algorithm>
#include <map>

#include "commands/logon.h"
#include "jobs/grant_file.h"
#include "jobs/snapshots.h"
#include "link/codec.h"
#include "link/gb2312.h"

namespace rt8100::jobs {

namespace {


// "%Ns" and "%-Ns" with N counted in GB2312 bytes.
std::string Right(std::string_view text, std::size_t width) {
  // Text wider than the column is kept whole. The test also keeps the unsigned subtraction from
  // wrapping round: "12" in a width of 4 gets two spaces, a text of 5 gets none.
  const std::size_t used = Gb2312Width(text);
  return std::string(used < width ? width - used : 0, ' ') + std::string(text);
}
std::string Left(std::string_view text, std::size_t width) {
  const std::size_t used = Gb2312Width(text);
  return std::string(text) + std::string(used < width ? width - used : 0, ' ');
}

std::string PositionText(int position) {
  return Right(std::to_string(position), 4);
}

std::string ReadLine(int position, const UserGrant& user) {
  return "  读取第 " + PositionText(position) + " 位用户,卡号：" + Right(user.card_number, 10) +
         " 用户ID：" + Left(user.user_id, 8) + " ";
}

std::string ReadFailureLine(int position, CommandResult result) {
  return "  读取第 " + PositionText(position) + " 位用户,失败,错误信息：" + std::to_string(result);
}

// Only builds the text; the host's AddLine writes it. A result without a case of its own is shown
// as its number.
std::string AddLine(const std::string& user_id, const std::string& card, CommandResult result) {
  std::string line = "  增加 用户ID:" + Left(user_id, 8) + " 卡号:" + Left(card, 10) + " ";
  switch (result) {
    case 0:
      return line + "成功";
    case kRtnStorageFull:
      return line + "失败，数量已满";
    case kRtnUserIdPresent:
      return line + "失败，用户号重复";
    case kRtnCardPresent:
      return line + "失败，卡号重复";
    case kRtnUserIdAndCardPresent:
      return line + "失败，用户号卡号重复";
    default:
      return line + "失败,错误信息：" + std::to_string(result);
  }
}

std::string FileFailureLine(const char* what, const std::string& path, const std::string& reason) {
  return std::string("  ") + what + "授权文件失败：" + path + "，" + reason;
}

// The short layout carries the low six digits of card number and user ID;
// a full read that agrees on both is the same user.
bool SameLowDigits(const std::string& full, const std::string& short_form) {
  // Either text shorter than six digits counts as no match, which also keeps the start position
  // from wrapping below zero. "0012345678" and "0000345678" match, since both end in 345678.
  constexpr std::size_t kDigits = 6;
  return full.size() >= kDigits && short_form.size() >= kDigits &&
         full.compare(full.size() - kDigits, kDigits, short_form, short_form.size() - kDigits,
                      kDigits) == 0;
}

std::string FailedInARow(int position, int failures) {
  return "position " + std::to_string(position) + " failed " + std::to_string(failures) +
         (failures == 1 ? " time" : " times") + " in a row";
}

}  // namespace

bool GrantLogOn(Link& link, JobHost& host, const GrantPasswords& passwords) {
  const bool ok = LogOn(link, host.Address(), passwords.system, passwords.keyboard) == 0;
  host.AddLine(ok ? "权限确认成功" : "权限确认失败");
  return ok;
}

// A user that comes back in the short layout is read a second time by ID to get the full record.
// If that read fails or returns someone else, the short record is kept and the result is still 0.
// A missing log-on is passed up instead, so that the caller can log on and read the position
// again.
CommandResult ReadGrantAt(Link& link, JobHost& host, int position, UserGrant& user) {
  const CommandResult result = ReadUserAt(link, host.Address(), position, user);
  if (result != 0 || user.layout != UserLayout::kShort) return result;
  // A stop between the two reads gives a result of its own, so the callers leave their loops
  // without recording this position.
  if (!MayExchange(host)) return kGrantReadStopped;
  UserGrant full;
  const CommandResult again = ReadUserById(link, host.Address(), user.user_id, full);
  if (again == kRtnNotLoggedOn) return kRtnNotLoggedOn;
  if (again == 0 && SameLowDigits(full.card_number, user.card_number) &&
      SameLowDigits(full.user_id, user.user_id)) {
    user = full;
  }
  return 0;
}

// ------------------------------------------------------------- export ---

GrantJobOutcome ExportGrants(Link& link, JobHost& host, const std::string& path,
                             const GrantPasswords& passwords, const ExportLimits& limits) {
  // The file and its header come before the first exchange, so a path that cannot be written ends
  // the job without troubling the controller. The outcome can be both completed and failed: a
  // position that failed once and was read on a later pass leaves failed set.
  GrantJobOutcome outcome;
  // Logs the line, marks the outcome failed and returns a copy for the caller to return. It does
  // not touch completed.
  auto give_up = [&](const std::string& line) {
    host.AddLine(line);
    outcome.failed = true;
    return outcome;
  };

  GrantFileWriter file;
  if (!file.Create(path)) return give_up(FileFailureLine("创建", path, file.error()));
  Date date;
  TimeOfDay time;
  CurrentDateTime(date, time);
  if (!file.WriteLine(GrantHeaderLine1(host.Address(), date, time)) ||
      !file.WriteLine(GrantHeaderLine2()) || !file.WriteLine(GrantHeaderLine3())) {
    return give_up(FileFailureLine("写入", path, file.error()));
  }

  int count = 0;
  if (!MayExchange(host)) {
    // Stopped before the first read: the file holds the header only.
    if (!file.Close()) host.AddLine(FileFailureLine("写入", path, file.error()));
    return outcome;
  }
  // The count is not needed to find the last user, yet a failure here ends the export before any
  // user is read.
  if (ReadUserCount(link, host.Address(), count) != 0) {
    host.AddLine("  读取用户数量失败！");
    outcome.failed = true;
    if (!file.Close()) host.AddLine(FileFailureLine("写入", path, file.error()));
    return outcome;
  }
  // The count only sizes the bar: the loop runs to the controller's last user.
  const int bar_max = count > 0 ? count : 1;
  host.SetProgressMax(bar_max);
  host.SetProgress(0);
  host.AddLine("读取用户数量：" + std::to_string(count));

  int position = 1;
  int bar = 0;
  int failures_here = 0;
  host.AddLine("导出门禁授权开始");
  // Leaving through this condition means a stop: completed stays unset and the file keeps the
  // users written so far.
  while (MayExchange(host)) {
    UserGrant user;
    const CommandResult result = ReadGrantAt(link, host, position, user);
    if (result == kGrantReadStopped) break;
    if (result == 0) {
      host.AddLine(ReadLine(position, user));
      if (!file.WriteLine(GrantUserLine(user))) {
        return give_up(FileFailureLine("写入", path, file.error()));
      }
      ++position;
      failures_here = 0;
      // The controller may give more users than it counted, so the bar is held at its maximum.
      bar = std::min(bar + 1, bar_max);
      host.SetProgress(bar);
    } else if (result == kRtnStorageEmpty) {
      // An empty position is a gap and not the end; later positions may still hold users.
      host.AddLine("  读取第 " + PositionText(position) + " 位用户,无此用户信息");
      ++position;
      failures_here = 0;
    } else if (result == kRtnNoSuchItem) {
      host.AddLine("  读取结束");
      outcome.completed = true;
      break;
    } else {
      // The same position is read again in the next pass.
      host.AddLine(ReadFailureLine(position, result));
      host.NoteFailure("reading user position " + PositionText(position), result);
      outcome.failed = true;
      // The result is not looked at: if the log-on is refused, the next read of the position fails
      // again and is counted below.
      if (result == kRtnNotLoggedOn && MayExchange(host)) GrantLogOn(link, host, passwords);
      // Counts failures in a row at one position, since each success or gap resets it. With a
      // limit of 3 the third failure ends the loop; with 0 the position is tried until it answers
      // or the job is stopped.
      if (limits.max_position_failures > 0 && ++failures_here >= limits.max_position_failures) {
        outcome.reason = FailedInARow(position, failures_here) + "; stopped";
        break;
      }
    }
  }
  // Closed before the end line, so that a file the system could not keep is
  // never reported as a finished export.
  if (!file.Close()) {
    // The loop may already have set this on reaching the last user.
    outcome.completed = false;
    return give_up(FileFailureLine("写入", path, file.error()));
  }
  host.AddLine("导出门禁授权结束");
  return outcome;
}

// ------------------------------------------------------------- import ---

namespace {

// Three unanswered adds in a row: the line is gone, and every further line
// would only wait out its own time-out.
constexpr int kLostLineAfter = 3;

std::string Range(int from, int to, const char* one, const char* many) {
  if (from == to) return one + std::to_string(from);
  return many + std::to_string(from) + "\u2013" + std::to_string(to);
}

}  // namespace

std::string WriteProgressText(const WriteProgress& p) {
  std::string text = p.deleted >= 0 ? "deleted all " + std::to_string(p.deleted) + " users"
                                    : std::string("deleted all users");
  text += "; added " + std::to_string(p.added) + " of " + std::to_string(p.to_add);
  if (p.first_not_sent > 0) {
    text += "; " + Range(p.first_not_sent, p.last_user_line, "line ", "lines ") + " not sent";
  }
  text += p.snapshot.empty() ? "; no snapshot was taken"
                             : "; the users as they were are in " + p.snapshot;
  return text;
}

// The same facts as WriteProgressText, for the log; a change to one belongs in the other too.
std::string WriteProgressTextZh(const WriteProgress& p) {
  std::string text = p.deleted >= 0 ? "已删除全部 " + std::to_string(p.deleted) + " 个用户"
                                    : std::string("已删除全部用户");
  text += "；已导入 " + std::to_string(p.added) + "/" + std::to_string(p.to_add) + " 个";
  if (p.first_not_sent > 0) {
    text += "；第 " +
            (p.first_not_sent == p.last_user_line
                 ? std::to_string(p.first_not_sent)
                 : std::to_string(p.first_not_sent) + "\u2013" + std::to_string(p.last_user_line)) +
            " 行未发送";
  }
  text += p.snapshot.empty() ? "；未保存快照" : "；原有用户的快照：" + p.snapshot;
  return text;
}

GrantLineCheck CheckGrantLines(const std::vector<std::string>& file_lines) {
  GrantLineCheck check;
  for (std::size_t i = 0; i < file_lines.size(); ++i) {
    const std::string_view line = TrimGrantLine(file_lines[i]);
    if (ClassifyGrantLine(line) != GrantLineKind::kUser) continue;
    ++check.user_lines;
    if (std::string why = GrantRefusal(CutGrantFields(line)); !why.empty()) {
      check.refused.push_back({static_cast<int>(i + 1), std::move(why)});
    }
  }
  return check;
}

// Decides whether an import may go on with this file. False means that the caller must return the
// outcome with nothing changed; nothing_done ends the log line that says so.
bool AcceptGrantFile(JobHost& host, const GrantLineCheck& check, const SafeWriteOptions& safety,
                     const char* nothing_done, GrantJobOutcome& outcome) {
  if (check.user_lines == 0) {
    host.AddErrorLine(std::string("  授权文件中没有用户行，") + nothing_done);
    outcome.failed = true;
    outcome.no_user_line = true;
    return false;
  }
  if (check.refused.empty()) return true;
  // Recorded before the decision, so the caller sees the refused lines whichever way it goes.
  outcome.refused = check.refused;
  outcome.failed = true;  // going on without them still leaves lines not loaded
  for (const RefusedGrantLine& r : check.refused) {
    host.AddErrorLine("  第 " + std::to_string(r.line) + " 行不能导入：" + r.reason);
  }
  const std::string count = std::to_string(check.refused.size());
  // The hook, when set, decides alone; skip_bad_lines counts only without one.
  const bool go_on =
      safety.go_on_without ? safety.go_on_without(check.refused) : safety.skip_bad_lines;
  if (!go_on) {
    host.AddErrorLine("  授权文件中有 " + count + " 行不能导入，" + nothing_done);
    return false;
  }
  host.AddLine("  跳过不能导入的 " + count + " 行");
  return true;
}

GrantJobOutcome ImportGrants(Link& link, JobHost& host, const std::string& path,
                             const GrantPasswords& passwords, const SafeWriteOptions& safety) {
  // The order is the protection here: read and check the file, count and ask, take the snapshot,
  // delete, add. Up to the deletion each return leaves the controller's users in place; after it
  // the job no longer returns early, so that the end of the function can report what was added and
  // what was not.
  GrantJobOutcome outcome;
  std::vector<std::string> lines;
  std::string error;
  // Read and checked before anything is deleted: a file that cannot be read,
  // or that would leave the controller short of users, changes nothing.
  if (!ReadGrantFile(path, lines, error)) {
    host.AddLine(FileFailureLine("读取", path, error));
    outcome.failed = true;
    return outcome;
  }
  const GrantLineCheck check = CheckGrantLines(lines);
  if (!AcceptGrantFile(host, check, safety, "未删除任何用户", outcome)) return outcome;
  const int line_count = static_cast<int>(lines.size());
  host.SetProgressMax(line_count > 0 ? line_count : 1);
  host.SetProgress(0);

  WriteProgress progress;
  // A file with 40 user lines of which 2 are refused has 38 to add.
  progress.to_add = check.user_lines - static_cast<int>(check.refused.size());
  // Searches from the end and stops at the first user line it meets. There is one, since a file
  // without any was turned away above.
  for (int i = line_count - 1; i >= 0 && progress.last_user_line == 0; --i) {
    if (ClassifyGrantLine(TrimGrantLine(lines[static_cast<std::size_t>(i)])) ==
        GrantLineKind::kUser) {
      progress.last_user_line = i + 1;
    }
  }
  // A stop before the deletion leaves every user in place.
  auto stopped_before_deleting = [&] {
    if (MayExchange(host)) return false;
    host.AddErrorLine("  未删除任何用户");
    outcome.failed = true;
    return true;
  };
  // Holds when there is no confirm hook: go ahead, with the snapshot as the options say.
  WriteGoAhead answer{true, safety.snapshot};
  // The count is needed for the question, or for the report when no snapshot will supply it. A
  // failed read is not fatal; the number just stays unknown.
  if (safety.confirm || !answer.snapshot) {
    if (stopped_before_deleting()) return outcome;
    int count = 0;
    if (ReadUserCount(link, host.Address(), count) == 0) progress.deleted = count;
  }
  if (safety.confirm) {
    // The answer replaces the snapshot choice as well, so the operator can override the option
    // either way.
    answer = safety.confirm({host.Address(), progress.deleted, progress.to_add});
    if (!answer.go) {
      host.AddLine("  已取消，未删除任何用户");
      outcome.cancelled = true;
      return outcome;
    }
  }
  if (answer.snapshot) {
    Snapshot snapshot;
    if (!TakeSnapshot(link, host, {safety.snapshot_folder, &passwords}, snapshot)) {
      host.AddErrorLine("  未删除任何用户");
      outcome.failed = true;
      return outcome;
    }
    // Kept in the progress too, so that an interrupted import can say where the former users are.
    outcome.snapshot = progress.snapshot = snapshot.path;
    // The number of users actually saved replaces the count read earlier.
    progress.deleted = static_cast<int>(snapshot.users.size());
  }

  if (stopped_before_deleting()) return outcome;
  const CommandResult deleted = DeleteAllUsers(link, host.Address());
  // A controller that was already empty is as good as one just emptied.
  if (deleted != 0 && deleted != kRtnStorageEmpty) {
    host.AddLine("  删除所有用户失败 ");
    outcome.failed = true;
    return outcome;
  }
  if (deleted == kRtnStorageEmpty) progress.deleted = 0;
  host.AddLine("  删除所有用户成功 ");

  // Moves for header lines and for user lines that have been dealt with; blank lines do not
  // advance it.
  int bar = 0;
  std::size_t i = 0;
  int unanswered = 0;
  std::size_t first_unanswered = 0;
  host.AddLine("导入门禁授权开始");
  while (MayExchange(host)) {
    if (i >= lines.size()) {
      outcome.completed = true;
      break;
    }
    const std::string_view line = TrimGrantLine(lines[i]);
    const GrantLineKind kind = ClassifyGrantLine(line);
    if (kind == GrantLineKind::kHeader) {
      host.SetProgress(++bar);
      ++i;
      continue;
    }
    if (kind == GrantLineKind::kEmpty) {
      ++i;
      continue;
    }
    const GrantFields f = CutGrantFields(line);
    // A refused line gets here only when the import goes on without it. It is not sent: it takes
    // -3 without an exchange and is then logged and noted like a failed add.
    const CommandResult result = GrantRefusal(f).empty()
                                     ? AddUser(link, host.Address(), f.card_number, f.user_id,
                                               f.password, f.expiry, f.user_type)
                                     : -3;
    host.AddLine(AddLine(GrantFieldText(f.user_id), GrantFieldText(f.card_number), result));
    if (result != 0) {
      host.NoteFailure("line " + std::to_string(i + 1) + ": adding user ID " +
                           GrantFieldText(f.user_id) + " card " + GrantFieldText(f.card_number),
                       result);
    }
    if (result != 0) outcome.failed = true;
    if (result == 0) ++progress.added;
    if (result == kRtnStorageFull) {
      ++i;  // this line was answered; the lines after it are not sent
      break;
    }
    if (result == kResultLinkFailure) {
      if (unanswered++ == 0) first_unanswered = i;
      if (unanswered >= kLostLineAfter) {
        // Whether the controller took the unanswered adds is not known.
        i = first_unanswered;
        outcome.reason = "the controller stopped answering";
        break;
      }
    } else {
      // Any answer, even a refusal, shows that the line is alive and starts the count afresh.
      unanswered = 0;
    }
    // The refused line is not tried again.
    if (result == kRtnNotLoggedOn && MayExchange(host)) GrantLogOn(link, host, passwords);
    host.SetProgress(++bar);
    ++i;
  }
  if (!outcome.completed) {
    // i stands at the first line not dealt with, which may be a header or blank, so the search
    // goes on to the next user line. If none follows, first_not_sent stays 0.
    for (std::size_t j = i; j < lines.size() && progress.first_not_sent == 0; ++j) {
      if (ClassifyGrantLine(TrimGrantLine(lines[j])) == GrantLineKind::kUser) {
        progress.first_not_sent = static_cast<int>(j + 1);
      }
    }
    // Set only for an import that ended before the last line; the same progress goes to the log.
    outcome.interrupted = progress;
    host.AddErrorLine(WriteProgressTextZh(progress));
  }
  host.AddLine("导入门禁授权结束");
  return outcome;
}

// -------------------------------------------------------------- starts ---

GrantJobOutcome StartGrantExport(Link& link, JobHost& host, const GrantStart& start) {
  // The file is chosen before the log-on, so declining the choice returns with no exchange and no
  // log line.
  const auto path = start.choose_file(ProposedGrantFileName(host.Address()));
  if (!path) return {};
  GrantJobOutcome outcome;
  if (!GrantLogOn(link, host, start.passwords)) {
    outcome.failed = true;  // no file is created or changed
  } else {
    // The hook is optional. The call with true is matched by one with false as soon as the export
    // returns, however it ended.
    if (start.running_changed) start.running_changed(true);
    outcome = ExportGrants(link, host, *path, start.passwords, start.limits);
    if (start.running_changed) start.running_changed(false);
  }
  host.AddLine("");
  return outcome;
}

GrantJobOutcome StartGrantImport(Link& link, JobHost& host, const GrantStart& start) {
  // Here the log-on comes before the choice of file, and the choice itself falls inside the
  // running state. Declining it skips the import, but the hook is still called with false.
  GrantJobOutcome outcome;
  if (!GrantLogOn(link, host, start.passwords)) {
    outcome.failed = true;  // nothing is changed on the controller
    return outcome;
  }
  if (start.running_changed) start.running_changed(true);
  if (const auto path = start.choose_file(ProposedGrantFileName(host.Address()))) {
    outcome = ImportGrants(link, host, *path, start.passwords, start.safety);
  }
  if (start.running_changed) start.running_changed(false);
  return outcome;
}

// ------------------------------------------------------------ compare ---

bool ReadControllerGrants(Link& link, JobHost& host, const GrantPasswords& passwords,
                          const ExportLimits& limits, std::vector<StoredGrant>& users,
                          std::string& error) {
  // Emptied before the log-on as well, so that a refusal does not leave users from an earlier read
  // in the caller's list.
  users.clear();
  if (!GrantLogOn(link, host, passwords)) {
    error = "the log-on was refused";
    return false;
  }
  return ReadStoredGrants(link, host, &passwords, limits, users, error);
}

// Returns true only when the controller has answered that there are no more users. On false the
// list holds those read so far and must not be taken for the whole; error gives the reason.
bool ReadStoredGrants(Link& link, JobHost& host, const GrantPasswords* relogon,
                      const ExportLimits& limits, std::vector<StoredGrant>& users,
                      std::string& error) {
  users.clear();
  int position = 1;
  int failures_here = 0;
  while (MayExchange(host)) {
    UserGrant user;
    const CommandResult result = ReadGrantAt(link, host, position, user);
    if (result == kGrantReadStopped) break;
    if (result == 0) {
      // The position is stored because gaps make it differ from the index: with position 2 empty,
      // the second entry has position 3.
      users.push_back({position, user});
    } else if (result == kRtnNoSuchItem) {
      return true;
    } else if (result != kRtnStorageEmpty) {
      host.AddLine(ReadFailureLine(position, result));
      host.NoteFailure("reading user position " + PositionText(position), result);
      if (result == kRtnNotLoggedOn) {
        // Without passwords the read cannot recover from a missing log-on, and trying the position
        // again would bring the same answer.
        if (relogon == nullptr) {
          error = "the controller wants a log-on before it gives its users";
          return false;
        }
        if (!MayExchange(host)) break;
        GrantLogOn(link, host, *relogon);
      }
      if (limits.max_position_failures > 0 && ++failures_here >= limits.max_position_failures) {
        error = FailedInARow(position, failures_here);
        return false;
      }
      // Skips the step to the next position, so the one that failed is read again.
      continue;
    }
    ++position;
    failures_here = 0;
  }
  error = "stopped before the last user";
  return false;
}

// An empty result means that the fields agree. The user ID is not compared, since CompareGrants
// has already paired the two by it. Type and expiry are first turned into text, the form in which
// the controller's record holds them.
std::string GrantFieldDifferences(const GrantFields& in_file, const UserGrant& held) {
  std::string fields;
  auto compare = [&](const char* name, const std::string& file_text, const std::string& held_text) {
    if (file_text == held_text) return;
    fields += std::string(fields.empty() ? "" : "; ") + name + " file \"" + file_text +
              "\" controller \"" + held_text + "\"";
  };
  compare("card number", GrantFieldText(in_file.card_number), held.card_number);
  compare("password", GrantFieldText(in_file.password), held.password);
  compare("user type", HexByte(in_file.user_type), held.user_type);
  compare("expiry", FormatDate(in_file.expiry), held.expiry);
  return fields;
}

// Indexes both sides by user ID, then walks the file's users and after them the controller's. The
// list therefore starts with repeats in the file, then repeats on the controller, then missing or
// differing users in file order, and last the extra ones.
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
    // The size before the push is the index the new entry will get. That holds because only a
    // fresh ID is pushed below.
    const auto [it, fresh] = file_by_id.emplace(u.fields.user_id, file_users.size());
    if (!fresh) {
      differences.push_back("repeated in the file: user ID " + GrantFieldText(u.fields.user_id) +
                            " (line " + std::to_string(u.line) + ", first on line " +
                            std::to_string(file_users[it->second].line) + ")");
      // The first line with an ID is the one compared; later ones are reported as repeats and go
      // no further.
      continue;
    }
    file_users.push_back(std::move(u));
  }

  // Holds pointers into controller_users, which stays unchanged for the length of the call. For a
  // repeated ID the entry read first is kept, and the file is compared with that one.
  std::map<std::string, const StoredGrant*> stored_by_id;
  for (const auto& stored : controller_users) {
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

  // Goes through the list and not the map, so an ID that is repeated on the controller and absent
  // from the file is reported at each of its positions.
  for (const auto& stored : controller_users) {
    if (file_by_id.count(stored.user.user_id) == 0) {
      differences.push_back("extra on the controller: user ID " + stored.user.user_id +
                            " (position " + std::to_string(stored.position) + ")");
    }
  }
  return differences;
}

}  // namespace rt8100::jobs
