#include "jobs/grant_jobs.h"

#include <algorithm>
#include <map>

#include "commands/logon.h"
#include "jobs/grant_file.h"
#include "link/codec.h"
#include "link/gb2312.h"

namespace rt8100::jobs {

namespace {

constexpr CommandResult kNotLoggedOn = 7;
constexpr CommandResult kStorageFull = 226;
constexpr CommandResult kEmpty = 228;
constexpr CommandResult kNoSuchItem = 229;
constexpr CommandResult kUserIdPresent = 230;
constexpr CommandResult kCardPresent = 231;
constexpr CommandResult kBothPresent = 232;

// "%Ns" and "%-Ns" with N counted in GB2312 bytes.
std::string Right(std::string_view text, std::size_t width) {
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

std::string AddLine(const std::string& user_id, const std::string& card, CommandResult result) {
  std::string line = "  增加 用户ID:" + Left(user_id, 8) + " 卡号:" + Left(card, 10) + " ";
  switch (result) {
    case 0:
      return line + "成功";
    case kStorageFull:
      return line + "失败，数量已满";
    case kUserIdPresent:
      return line + "失败，用户号重复";
    case kCardPresent:
      return line + "失败，卡号重复";
    case kBothPresent:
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

CommandResult ReadGrantAt(Link& link, ControllerAddress address, int position, UserGrant& user) {
  const CommandResult result = ReadUserAt(link, address, position, user);
  if (result != 0 || user.layout != UserLayout::kShort) return result;
  UserGrant full;
  const CommandResult again = ReadUserById(link, address, user.user_id, full);
  if (again == kNotLoggedOn) return kNotLoggedOn;
  if (again == 0 && SameLowDigits(full.card_number, user.card_number) &&
      SameLowDigits(full.user_id, user.user_id)) {
    user = full;
  }
  return 0;
}

// ------------------------------------------------------------- export ---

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
  while (host.Running()) {
    host.ProcessEvents();
    if (!host.Running()) break;
    UserGrant user;
    const CommandResult result = ReadGrantAt(link, host.Address(), position, user);
    if (result == 0) {
      host.AddLine(ReadLine(position, user));
      if (!file.WriteLine(GrantUserLine(user))) {
        return give_up(FileFailureLine("写入", path, file.error()));
      }
      ++position;
      failures_here = 0;
      bar = std::min(bar + 1, bar_max);
      host.SetProgress(bar);
    } else if (result == kEmpty) {
      host.AddLine("  读取第 " + PositionText(position) + " 位用户,无此用户信息");
      ++position;
      failures_here = 0;
    } else if (result == kNoSuchItem) {
      host.AddLine("  读取结束");
      outcome.completed = true;
      break;
    } else {
      // The same position is read again in the next pass.
      host.AddLine(ReadFailureLine(position, result));
      outcome.failed = true;
      if (result == kNotLoggedOn) GrantLogOn(link, host, passwords);
      if (limits.max_position_failures > 0 && ++failures_here >= limits.max_position_failures) {
        outcome.reason = FailedInARow(position, failures_here) + "; stopped";
        break;
      }
    }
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

// ------------------------------------------------------------- import ---

GrantJobOutcome ImportGrants(Link& link, JobHost& host, const std::string& path,
                             const GrantPasswords& passwords) {
  GrantJobOutcome outcome;
  std::vector<std::string> lines;
  std::string error;
  // Read before anything is deleted: a file that cannot be read changes nothing.
  if (!ReadGrantFile(path, lines, error)) {
    host.AddLine(FileFailureLine("读取", path, error));
    outcome.failed = true;
    return outcome;
  }
  const int line_count = static_cast<int>(lines.size());
  host.SetProgressMax(line_count > 0 ? line_count : 1);
  host.SetProgress(0);

  const CommandResult deleted = DeleteAllUsers(link, host.Address());
  if (deleted != 0 && deleted != kEmpty) {
    host.AddLine("  删除所有用户失败 ");
    outcome.failed = true;
    return outcome;
  }
  host.AddLine("  删除所有用户成功 ");

  int bar = 0;
  std::size_t i = 0;
  host.AddLine("导入门禁授权开始");
  while (host.Running()) {
    if (i >= lines.size()) {
      outcome.completed = true;
      break;
    }
    host.ProcessEvents();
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
    const CommandResult result = GrantRefusal(f).empty()
                                     ? AddUser(link, host.Address(), f.card_number, f.user_id,
                                               f.password, f.expiry, f.user_type)
                                     : -3;
    host.AddLine(AddLine(GrantFieldText(f.user_id), GrantFieldText(f.card_number), result));
    if (result != 0) outcome.failed = true;
    if (result == kStorageFull) break;
    // The refused line is not tried again.
    if (result == kNotLoggedOn) GrantLogOn(link, host, passwords);
    host.SetProgress(++bar);
    ++i;
  }
  host.AddLine("导入门禁授权结束");
  return outcome;
}

// -------------------------------------------------------------- starts ---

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

GrantJobOutcome StartGrantImport(Link& link, JobHost& host, const GrantStart& start) {
  GrantJobOutcome outcome;
  if (!GrantLogOn(link, host, start.passwords)) {
    outcome.failed = true;  // nothing is changed on the controller
    return outcome;
  }
  if (start.running_changed) start.running_changed(true);
  if (const auto path = start.choose_file(ProposedGrantFileName(host.Address()))) {
    outcome = ImportGrants(link, host, *path, start.passwords);
  }
  if (start.running_changed) start.running_changed(false);
  return outcome;
}

// ------------------------------------------------------------ compare ---

bool ReadControllerGrants(Link& link, JobHost& host, const GrantPasswords& passwords,
                          const ExportLimits& limits, std::vector<StoredGrant>& users,
                          std::string& error) {
  users.clear();
  if (!GrantLogOn(link, host, passwords)) {
    error = "the log-on was refused";
    return false;
  }
  int position = 1;
  int failures_here = 0;
  while (host.Running()) {
    host.ProcessEvents();
    if (!host.Running()) break;
    UserGrant user;
    const CommandResult result = ReadGrantAt(link, host.Address(), position, user);
    if (result == 0) {
      users.push_back({position, user});
    } else if (result == kNoSuchItem) {
      return true;
    } else if (result != kEmpty) {
      host.AddLine(ReadFailureLine(position, result));
      if (result == kNotLoggedOn) GrantLogOn(link, host, passwords);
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
    const UserGrant& c = found->second->user;
    std::string fields;
    auto compare = [&](const char* name, const std::string& in_file, const std::string& held) {
      if (in_file == held) return;
      fields += std::string(fields.empty() ? "" : "; ") + name + " file \"" + in_file +
                "\" controller \"" + held + "\"";
    };
    compare("card number", GrantFieldText(u.fields.card_number), c.card_number);
    compare("password", GrantFieldText(u.fields.password), c.password);
    compare("user type", HexByte(u.fields.user_type), c.user_type);
    compare("expiry", FormatDate(u.fields.expiry), c.expiry);
    if (!fields.empty()) {
      differences.push_back("differs: user ID " + id + " (line " + std::to_string(u.line) +
                            ", position " + std::to_string(found->second->position) +
                            "): " + fields);
    }
  }

  for (const auto& stored : controller_users) {
    if (file_by_id.count(stored.user.user_id) == 0) {
      differences.push_back("extra on the controller: user ID " + stored.user.user_id +
                            " (position " + std::to_string(stored.position) + ")");
    }
  }
  return differences;
}

}  // namespace rt8100::jobs
