#include "jobs/grants/grant_jobs.h"

#include <algorithm>

#include "jobs/grants/grant_lines.h"
#include "jobs/grants/snapshots.h"
#include "link/codec.h"

namespace rt8100::jobs {

using namespace grant_lines;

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

std::string ImportSummaryLine(int added, int failed, int not_sent) {
  return "  已导入 " + std::to_string(added) + " 个，失败 " + std::to_string(failed) +
         " 个，未发送 " + std::to_string(not_sent) + " 行";
}

GrantLineCheck CheckGrantLines(const std::vector<std::string>& file_lines) {
  GrantLineCheck check;
  GrantRepeats repeats;
  for (std::size_t i = 0; i < file_lines.size(); ++i) {
    const std::string_view line = TrimGrantLine(file_lines[i]);
    if (ClassifyGrantLine(line) != GrantLineKind::kUser) continue;
    ++check.user_lines;
    const int number = static_cast<int>(i + 1);
    const GrantFields fields = CutGrantFields(line);
    if (std::string why = GrantRefusal(fields); !why.empty()) {
      check.refused.push_back({number, std::move(why)});
    } else if (std::string repeat = repeats.Check(number, fields); !repeat.empty()) {
      // The controller would refuse it only after every user is deleted.
      check.refused.push_back({number, std::move(repeat), true});
    }
  }
  return check;
}

bool AcceptGrantFile(JobHost& host, const GrantLineCheck& check, const SafeWriteOptions& safety,
                     const char* nothing_done, GrantJobOutcome& outcome,
                     const std::function<std::string(int count)>& going_on) {
  if (check.user_lines == 0) {
    host.AddErrorLine(std::string("  授权文件中没有用户行，") + nothing_done);
    outcome.failed = true;
    outcome.no_user_line = true;
    return false;
  }
  if (check.refused.empty()) return true;
  outcome.refused = check.refused;
  outcome.failed = true;  // going on without them still leaves lines not loaded
  for (const RefusedGrantLine& r : check.refused) {
    host.AddErrorLine("  第 " + std::to_string(r.line) + " 行不能导入：" + r.reason);
  }
  const std::string count = std::to_string(check.refused.size());
  const bool go_on =
      safety.go_on_without ? safety.go_on_without(check.refused) : safety.skip_bad_lines;
  if (!go_on) {
    host.AddErrorLine("  授权文件中有 " + count + " 行不能导入，" + nothing_done);
    return false;
  }
  host.AddLine(going_on(static_cast<int>(check.refused.size())));
  return true;
}

GrantJobOutcome ImportGrants(Link& link, JobHost& host, const std::string& path,
                             const GrantPasswords& passwords, const SafeWriteOptions& safety) {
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
  if (!AcceptUnfinishedExport(host, lines, safety, "未删除任何用户", outcome)) return outcome;
  const GrantLineCheck check = CheckGrantLines(lines);
  // Going on, every line keeps its log line: a refused line is reported
  // with -3, a repeat is sent and the controller's refusal logged.
  const auto reported = [](int count) {
    return "  不能导入的 " + std::to_string(count) + " 行将记为失败";
  };
  if (!AcceptGrantFile(host, check, safety, "未删除任何用户", outcome, reported)) return outcome;
  const int line_count = static_cast<int>(lines.size());
  host.SetProgressMax(line_count > 0 ? line_count : 1);
  host.SetProgress(0);

  WriteProgress progress;
  progress.to_add = check.user_lines;
  for (const RefusedGrantLine& r : check.refused) progress.to_add -= r.repeat ? 0 : 1;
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
  WriteGoAhead answer{true, safety.snapshot};
  if (safety.confirm || !answer.snapshot) {
    if (stopped_before_deleting()) return outcome;
    int count = 0;
    if (ReadUserCount(link, host.Address(), count) == 0) progress.deleted = count;
  }
  if (safety.confirm) {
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
    outcome.snapshot = progress.snapshot = snapshot.path;
    progress.deleted = static_cast<int>(snapshot.users.size());
  }

  if (stopped_before_deleting()) return outcome;
  const CommandResult deleted = DeleteAllUsers(link, host.Address());
  if (deleted != 0 && deleted != kRtnStorageEmpty) {
    host.AddLine("  删除所有用户失败 ");
    outcome.failed = true;
    return outcome;
  }
  if (deleted == kRtnStorageEmpty) progress.deleted = 0;
  host.AddLine("  删除所有用户成功 ");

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
    // A line the check refused keeps the log line of a command that refused
    // its arguments; its reason was given with the check.
    const bool sent = GrantRefusal(f).empty();
    const CommandResult result = sent ? AddUser(link, host.Address(), f.card_number, f.user_id,
                                                f.password, f.expiry, f.user_type)
                                      : kResultCheckFailed;
    host.AddLine(AddLine(GrantFieldText(f.user_id), GrantFieldText(f.card_number), result));
    if (result != 0 && sent) {
      host.NoteFailure("line " + std::to_string(i + 1) + ": adding user ID " +
                           GrantFieldText(f.user_id) + " card " + GrantFieldText(f.card_number),
                       result);
    }
    if (result != 0) {
      outcome.failed = true;
      ++outcome.failed_lines;
    }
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
      unanswered = 0;
    }
    // The refused line is not tried again.
    if (result == kRtnNotLoggedOn && MayExchange(host)) GrantLogOn(link, host, passwords);
    host.SetProgress(++bar);
    ++i;
  }
  if (!outcome.completed) {
    for (std::size_t j = i; j < lines.size(); ++j) {
      if (ClassifyGrantLine(TrimGrantLine(lines[j])) != GrantLineKind::kUser) continue;
      if (progress.first_not_sent == 0) progress.first_not_sent = static_cast<int>(j + 1);
      ++outcome.not_sent;
    }
    outcome.interrupted = progress;
    host.AddErrorLine(WriteProgressTextZh(progress));
  }
  outcome.added = progress.added;
  // Lines reported as failed and lines never sent are both users the
  // controller does not hold: the closing count keeps them apart. The end
  // line stays the log's last.
  const std::string summary =
      ImportSummaryLine(outcome.added, outcome.failed_lines, outcome.not_sent);
  if (outcome.failed_lines > 0 || outcome.not_sent > 0) {
    host.AddErrorLine(summary);
  } else {
    host.AddLine(summary);
  }
  host.AddLine("导入门禁授权结束");
  return outcome;
}

GrantJobOutcome StartGrantImport(Link& link, JobHost& host, const GrantStart& start) {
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

}  // namespace rt8100::jobs
