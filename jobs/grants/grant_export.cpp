#include "jobs/grants/grant_jobs.h"

#include "jobs/grants/grant_lines.h"
#include "link/codec.h"

namespace rt8100::jobs {

using namespace grant_lines;

GrantJobOutcome ExportGrants(Link& link, JobHost& host, const std::string& path,
                             const GrantPasswords& passwords, const ExportLimits& limits) {
  GrantJobOutcome outcome;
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
  int exported = 0;
  // A file that does not hold every user says so in its last line, so that
  // neither a person nor an import takes it for the controller's users.
  auto close_partial = [&](int total) {
    if (!file.WriteLine(GrantPartialLine(exported, total)) || !file.Close()) {
      host.AddLine(FileFailureLine("写入", path, file.error()));
    }
  };
  if (!MayExchange(host)) {
    // Stopped before the first read: the file holds the header only.
    close_partial(-1);
    return outcome;
  }
  if (ReadUserCount(link, host.Address(), count) != 0) {
    host.AddLine("  读取用户数量失败！");
    outcome.failed = true;
    close_partial(-1);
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
  while (MayExchange(host)) {
    UserGrant user;
    const CommandResult result = ReadGrantAt(link, host, position, user);
    if (result == kGrantReadStopped) break;
    if (result == 0) {
      host.AddLine(ReadLine(position, user));
      if (!file.WriteLine(GrantUserLine(user))) {
        return give_up(FileFailureLine("写入", path, file.error()));
      }
      ++exported;
      ++position;
      failures_here = 0;
      bar = std::min(bar + 1, bar_max);
      host.SetProgress(bar);
    } else if (result == kRtnStorageEmpty) {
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
      if (result == kRtnNotLoggedOn && MayExchange(host)) GrantLogOn(link, host, passwords);
      if (limits.max_position_failures > 0 && ++failures_here >= limits.max_position_failures) {
        outcome.reason = FailedInARow(position, failures_here) + "; stopped";
        break;
      }
    }
  }
  if (!outcome.completed) {
    if (!file.WriteLine(GrantPartialLine(exported, count))) {
      return give_up(FileFailureLine("写入", path, file.error()));
    }
    host.AddLine(GrantPartialLine(exported, count).substr(1));
  }
  // Closed before the end line, so that a file the system could not keep is
  // never reported as a finished export.
  if (!file.Close()) {
    outcome.completed = false;
    return give_up(FileFailureLine("写入", path, file.error()));
  }
  host.AddLine("导出门禁授权结束");
  return outcome;
}

bool AcceptUnfinishedExport(JobHost& host, const std::vector<std::string>& file_lines,
                            const SafeWriteOptions& safety, const char* nothing_done,
                            GrantJobOutcome& outcome) {
  const int line = FindGrantPartialLine(file_lines);
  if (line == 0 || safety.allow_partial) return true;
  const std::string marker =
      GrantFieldText(TrimGrantLine(file_lines[static_cast<std::size_t>(line - 1)]).substr(1));
  host.AddErrorLine("  授权文件第 " + std::to_string(line) + " 行表明它是未完成的导出（" + marker +
                    "），" + nothing_done);
  outcome.failed = true;
  outcome.partial_line = line;
  return false;
}

GrantJobOutcome StartGrantExport(Link& link, JobHost& host, const GrantStart& start) {
  const auto path = start.choose_file(ProposedGrantFileName(host.Address()));
  if (!path) return {};
  GrantJobOutcome outcome;
  if (!GrantLogOn(link, host, start.passwords)) {
    outcome.failed = true;  // no file is created or changed
  } else {
    if (start.running_changed) start.running_changed(true);
    outcome = ExportGrants(link, host, *path, start.passwords, start.limits);
    if (start.running_changed) start.running_changed(false);
  }
  host.AddLine("");
  return outcome;
}

}  // namespace rt8100::jobs
