/*
 * Brings a controller's users in line with a grant file by sending only the deletions and adds
 * that the differences call for. SyncGrants reads and checks the file, reads the controller, saves
 * a snapshot if asked, builds a Plan, and then either prints it or carries it out. The plan points
 * into the lists of file users and held users, so those lists must not change once it is built.
 * One sticky stop flag governs the writes, and refusals are logged while the run goes on with the
 * next user. StartGrantSync wraps this with the log-on and the choice of file.
 */
#include "jobs/grants/grant_sync.h"

#include <map>
#include <set>

#include "jobs/grants/grant_file.h"
#include "jobs/grants/snapshots.h"
#include "link/result_codes.h"

namespace rt8100::jobs {

namespace {

// Inserts the commas from the right, so that each insertion leaves the offsets still to come
// valid: "1234567" becomes "1234,567" and then "1,234,567". The sign is put back last and never
// counts as a digit.
std::string Thousands(int n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return (n < 0 ? "-" : "") + digits;
}

struct FileUser {
  int line = 0;  // counted from 1
  GrantFields fields;
};

// A user both sides have with different fields. `deleted` carries the result of the deletion pass
// to the add pass, which adds only users that are really gone.
struct Change {
  const FileUser* file = nullptr;
  const StoredGrant* held = nullptr;
  std::string differences;
  bool deleted = false;
};

// The work sorted by kind, in pointers to users owned by SyncGrants. Users left alone because of a
// refused or repeated line appear in none of these, not even in `unchanged`.
struct Plan {
  std::vector<const StoredGrant*> deletions;
  std::vector<Change> changes;
  std::vector<const FileUser*> additions;
  int unchanged = 0;
};

std::string Id(const FileUser& u) {
  return GrantFieldText(u.fields.user_id);
}
std::string LineOf(const FileUser& u) {
  return " (line " + std::to_string(u.line) + ")";
}
std::string PositionOf(const StoredGrant& s) {
  return " (position " + std::to_string(s.position) + ")";
}

// The one place that maps a grant's fields to AddUser's argument order, used for new users, new
// versions and restored ones.
CommandResult AddFields(Link& link, ControllerAddress address, const GrantFields& f) {
  return AddUser(link, address, f.card_number, f.user_id, f.password, f.expiry, f.user_type);
}

// A refused write in words: the controller's code with its words, or why no
// answer counts.
std::string Refusal(CommandResult r) {
  if (r > 0) {
    std::string words(ResultCodeWords(r));
    // Fills in wording only when the lookup gave none for this code; other codes without words are
    // reported by number alone.
    if (words.empty() && r == kRtnUserIdAndCardPresent) {
      words = "user ID and card number both present";
    }
    return "controller answered " + std::to_string(r) + (words.empty() ? "" : " (" + words + ")");
  }
  if (r == kResultLinkFailure) return "no reply";
  return "failed (" + std::to_string(r) + ")";
}

// One change of the plan, or one made, as an item for machine output:
// what, to which user, from where, and how it went.
JobItem ChangeItem(const char* action, const std::string& user_id, const FileUser* file,
                   const StoredGrant* held, bool planned, CommandResult r = 0) {
  JobItem item;
  item.Add("action", action).Add("user_id", user_id);
  // A deletion has no file line and an addition has no position. The missing side is added as null
  // so that each item carries the same keys.
  if (file != nullptr) {
    item.Add("file_line", file->line);
  } else {
    item.Add("file_line", nullptr);
  }
  if (held != nullptr) {
    item.Add("position", held->position);
  } else {
    item.Add("position", nullptr);
  }
  item.Add("planned", planned);
  // Positive codes are the controller's own answers and count as refused; a link failure means no
  // answer came; other negative codes are plain failures.
  const char* word = r == 0                    ? "ok"
                     : r > 0                   ? "refused"
                     : r == kResultLinkFailure ? "no_reply"
                                               : "failed";
  return item.Add("result", planned ? "ok" : word)
      .Add("code", r)
      .Add("words", r == 0 ? std::string(planned ? "planned" : "done") : Refusal(r));
}

}  // namespace

std::string SyncSummary(const SyncCounts& c) {
  return Thousands(c.added) + " added, " + Thousands(c.deleted) + " deleted, " +
         Thousands(c.changed) + " changed, " + Thousands(c.unchanged) + " unchanged";
}

SyncOutcome SyncGrants(Link& link, JobHost& host, const std::string& path,
                       const GrantPasswords& passwords, const SyncOptions& options) {
  SyncOutcome out;
  GrantJobOutcome& job = out.job;
  std::vector<std::string> lines;
  std::string error;
  // The file is read and judged before the controller is asked for anything, so a bad file ends
  // the job with no exchange made here.
  if (!ReadGrantFile(path, lines, error)) {
    host.AddErrorLine("  读取授权文件失败：" + path + "，" + error);
    job.failed = true;
    return out;
  }
  if (!AcceptUnfinishedExport(host, lines, options.safety, "未做任何更改", job)) return out;

  // The file's users by user ID. A refused line and a repeated user ID leave
  // that user ID as the controller holds it: which version is meant is not
  // known.
  GrantLineCheck check = CheckGrantLines(lines);
  // Repeats are the sync's own to judge, by user ID below: a repeated card
  // is left for the controller to refuse, and the user's earlier version is
  // then put back.
  std::erase_if(check.refused, [](const RefusedGrantLine& r) { return r.repeat; });
  std::set<int> refused_lines;
  for (const auto& r : check.refused) refused_lines.insert(r.line);
  std::vector<FileUser> file_users;
  std::map<std::string, std::size_t> file_by_id;
  std::set<std::string> left_alone;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = TrimGrantLine(lines[i]);
    if (ClassifyGrantLine(line) != GrantLineKind::kUser) continue;
    FileUser u{static_cast<int>(i + 1), CutGrantFields(line)};
    if (refused_lines.count(u.line) != 0) {
      left_alone.insert(u.fields.user_id);
      continue;
    }
    const auto [at, fresh] = file_by_id.emplace(u.fields.user_id, file_users.size());
    if (!fresh) {
      // A repeat joins the refused lines, so AcceptGrantFile below weighs it together with those
      // the check found. That call must therefore come after this loop.
      check.refused.push_back({u.line, "user ID " + Id(u) + " is repeated (first on line " +
                                           std::to_string(file_users[at->second].line) + ")"});
      left_alone.insert(u.fields.user_id);
      continue;
    }
    file_users.push_back(std::move(u));
  }
  // The first line of a repeated user ID is no more the one meant than the
  // others: that user too stays as the controller holds it.
  std::erase_if(file_users, [&left_alone](const FileUser& u) {
    return left_alone.count(u.fields.user_id) != 0;
  });
  const auto skipped = [](int count) {
    return "  跳过不能导入的 " + std::to_string(count) + " 行";
  };
  if (!AcceptGrantFile(host, check, options.safety, "未做任何更改", job, skipped)) return out;

  std::vector<StoredGrant> held;
  // A list cut short must not reach the plan: users not yet read would look absent from the
  // controller and be planned as additions.
  if (!ReadStoredGrants(link, host, &passwords, options.limits, held, error)) {
    host.AddErrorLine("  读取控制器用户失败：" + error + "，未做任何更改");
    job.failed = true;
    return out;
  }
  // The snapshot is written from the same list the plan is made from, and before the first write.
  // If it cannot be saved, nothing is changed.
  if (!options.dry_run && options.safety.snapshot) {
    SnapshotPlace place{options.safety.snapshot_folder};
    place.link = link.name();
    if (!WriteSnapshot(host, held, place, job.snapshot, error)) {
      host.AddErrorLine("  保存快照失败：" + error + "，未做任何更改");
      job.failed = true;
      return out;
    }
    host.AddLine("  已保存快照（" + std::to_string(held.size()) + " 个用户）：" + job.snapshot);
  }

  Plan plan;
  std::map<std::string, const StoredGrant*> held_by_id;
  for (const StoredGrant& s : held) {
    // Without this test, a user whose only file line was refused would be missing from file_by_id
    // and so be planned for deletion.
    if (left_alone.count(s.user.user_id) != 0) continue;
    // When the controller repeats a user ID, only its first position takes part in the plan.
    if (!held_by_id.emplace(s.user.user_id, &s).second) continue;
    if (file_by_id.count(s.user.user_id) == 0) plan.deletions.push_back(&s);
  }
  for (const FileUser& u : file_users) {
    const auto found = held_by_id.find(u.fields.user_id);
    if (found == held_by_id.end()) {
      plan.additions.push_back(&u);
    } else if (std::string d = GrantFieldDifferences(u.fields, found->second->user); d.empty()) {
      ++plan.unchanged;
    } else {
      plan.changes.push_back({&u, found->second, std::move(d)});
    }
  }
  // Set before the two paths part, so a dry run and a real one report it alike.
  out.counts.unchanged = plan.unchanged;

  if (options.dry_run) {
    for (const StoredGrant* s : plan.deletions) {
      host.AddLine("would delete user ID " + s->user.user_id + PositionOf(*s));
      host.AddItem(ChangeItem("delete", s->user.user_id, nullptr, s, true));
    }
    for (const Change& c : plan.changes) {
      host.AddLine("would change user ID " + Id(*c.file) + LineOf(*c.file) + ": " + c.differences);
      host.AddItem(ChangeItem("change", Id(*c.file), c.file, c.held, true));
    }
    for (const FileUser* u : plan.additions) {
      host.AddLine("would add user ID " + Id(*u) + " card " +
                   GrantFieldText(u->fields.card_number) + LineOf(*u));
      host.AddItem(ChangeItem("add", Id(*u), u, nullptr, true));
    }
    // In a dry run the counts are the sizes of the plan; in a real run they grow with each write
    // that succeeds.
    out.counts.added = static_cast<int>(plan.additions.size());
    out.counts.deleted = static_cast<int>(plan.deletions.size());
    out.counts.changed = static_cast<int>(plan.changes.size());
    host.AddLine("plan: " + Thousands(out.counts.added) + " to add, " +
                 Thousands(out.counts.deleted) + " to delete, " + Thousands(out.counts.changed) +
                 " to change, " + Thousands(plan.unchanged) + " unchanged; nothing sent");
    job.completed = true;
    return out;
  }

  // Records a failure without ending the run, so one refused user does not hold up the others.
  auto fail = [&](const std::string& line) {
    host.AddErrorLine(line);
    job.failed = true;
  };
  // Asked before every exchange but those that put a deleted user back.
  bool stopped = false;
  auto still_running = [&] {
    // Once stopped, the host is not asked again, so a later true from MayExchange cannot restart
    // the writes.
    if (stopped) return false;
    stopped = !MayExchange(host);
    return !stopped;
  };
  // Sends a write, logging on again once when the log-on has lapsed; a
  // write that must be made whatever happens (`even_if_stopped`) does not
  // ask the stop before its log-on.
  auto send = [&](auto write, bool even_if_stopped = false) {
    // The write is repeated at most once. If the log-on is refused or a stop comes first, the
    // not-logged-on code is returned as the result.
    CommandResult r = write();
    if (r == kRtnNotLoggedOn && (even_if_stopped || still_running()) &&
        GrantLogOn(link, host, passwords)) {
      r = write();
    }
    return r;
  };

  int deletions_done = 0;
  for (const StoredGrant* s : plan.deletions) {
    if (!still_running()) break;
    // Counts deletions sent, whether or not they succeed. With 5 planned and a stop before the
    // third, 2 are counted and 3 remain as not sent.
    ++deletions_done;
    const CommandResult r =
        send([&] { return DeleteUserById(link, host.Address(), s->user.user_id); });
    host.AddItem(ChangeItem("delete", s->user.user_id, nullptr, s, false, r));
    if (r == 0) {
      ++out.counts.deleted;
      host.AddLine("deleted user ID " + s->user.user_id + PositionOf(*s));
    } else {
      fail("could not delete user ID " + s->user.user_id + PositionOf(*s) + ": " + Refusal(r));
    }
  }
  // First pass over the changes, deletions only. Two users who swap cards need this: while either
  // is still held, the other's new card is taken.
  for (Change& c : plan.changes) {
    if (!still_running()) break;
    const CommandResult r =
        send([&] { return DeleteUserById(link, host.Address(), c.held->user.user_id); });
    c.deleted = r == 0;
    if (r != 0) {
      // A failed deletion reports its item here; a successful one waits for the add below, so a
      // change gives one item rather than two.
      host.AddItem(ChangeItem("change", Id(*c.file), c.file, c.held, false, r));
      fail("could not change user ID " + Id(*c.file) + LineOf(*c.file) +
           ": its deletion failed: " + Refusal(r) + "; the controller keeps its earlier version");
    }
  }
  // A deleted user that differs is added back whatever happens: a stop
  // between its deletion and its add would take a user away.
  int changes_not_done = 0;
  for (const Change& c : plan.changes) {
    // Covers changes whose deletion was refused and those a stop kept from being sent. Their users
    // are not added, and both kinds go into the total of changes not made.
    if (!c.deleted) {
      ++changes_not_done;
      continue;
    }
    const CommandResult r =
        send([&] { return AddFields(link, host.Address(), c.file->fields); }, true);
    host.AddItem(ChangeItem("change", Id(*c.file), c.file, c.held, false, r));
    if (r == 0) {
      ++out.counts.changed;
      host.AddLine("changed user ID " + Id(*c.file) + LineOf(*c.file) + ": " + c.differences);
      continue;
    }
    // The earlier version is formatted as a grant line and cut again, which gives the same field
    // form that AddFields takes from the file. It comes from the list read before any write.
    const GrantFields before = CutGrantFields(GrantUserLine(c.held->user));
    const CommandResult back = send([&] { return AddFields(link, host.Address(), before); }, true);
    fail("could not change user ID " + Id(*c.file) + LineOf(*c.file) +
         ": the add failed: " + Refusal(r) +
         (back == 0 ? "; its earlier version was added back"
                    : "; adding its earlier version back failed: " + Refusal(back) +
                          ", so the controller does not hold it"));
  }
  int additions_done = 0;
  for (const FileUser* u : plan.additions) {
    if (!still_running()) break;
    // Counted before sending, as with the deletions, so a refused addition is not also reported as
    // unsent.
    ++additions_done;
    const CommandResult r = send([&] { return AddFields(link, host.Address(), u->fields); });
    host.AddItem(ChangeItem("add", Id(*u), u, nullptr, false, r));
    if (r == 0) {
      ++out.counts.added;
      host.AddLine("added user ID " + Id(*u) + " card " + GrantFieldText(u->fields.card_number) +
                   LineOf(*u));
    } else {
      fail("could not add user ID " + Id(*u) + LineOf(*u) + ": " + Refusal(r));
      if (r == kRtnStorageFull) {
        // A full storage would refuse the remaining additions as well, so the run ends as stopped.
        // With 5 additions planned and the second one refused this way, 3 are reported as not
        // sent.
        stopped = true;
        break;
      }
    }
  }
  host.AddLine(SyncSummary(out.counts));
  if (stopped) {
    // Adds up what was never attempted in the deletion and addition lists. Unmade changes are
    // counted separately, because their second pass runs through the whole list even after a stop.
    const int not_sent = static_cast<int>(plan.deletions.size()) - deletions_done +
                         (static_cast<int>(plan.additions.size()) - additions_done);
    job.reason =
        "stopped with " + std::to_string(not_sent + changes_not_done) + " changes not made" +
        (job.snapshot.empty() ? std::string() : "; the users as they were are in " + job.snapshot);
    fail("  同步未完成：" + std::to_string(not_sent + changes_not_done) + " 项更改未发送" +
         (job.snapshot.empty() ? std::string() : "；原有用户的快照：" + job.snapshot));
    return out;
  }
  // Completed means the plan was worked through to its end. The job can be failed as well when
  // single users were refused on the way.
  job.completed = true;
  return out;
}

SyncOutcome StartGrantSync(Link& link, JobHost& host, const GrantStart& start, bool dry_run) {
  SyncOutcome outcome;
  // A refused log-on ends the start before the operator is asked for a file.
  if (!GrantLogOn(link, host, start.passwords)) {
    outcome.job.failed = true;
    return outcome;
  }
  if (start.running_changed) start.running_changed(true);
  // When no file is chosen the outcome stays as it was created, neither failed nor completed, and
  // the running state is still reset below.
  if (const auto path = start.choose_file(ProposedGrantFileName(host.Address()))) {
    SyncOptions options;
    options.dry_run = dry_run;
    options.safety = start.safety;
    // Only a positive limit replaces the default of 10. A start with 0 keeps that default instead
    // of reading a failing position without end.
    if (start.limits.max_position_failures > 0) options.limits = start.limits;
    outcome = SyncGrants(link, host, *path, start.passwords, options);
  }
  if (start.running_changed) start.running_changed(false);
  return outcome;
}

}  // namespace rt8100::jobs
