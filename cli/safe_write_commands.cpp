// rt8100ctl's commands that change a controller's users without losing any:
// sync-grants writes only the differences, delete-all-users keeps a
// snapshot first, and snapshots lists what was kept.
//
// Exit status as for the other grant commands: 0 when everything was done
// (sync-grants: the controller then holds the file's users), 1 otherwise,
// 2 for a usage error.
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "cli/grant_args.h"
#include "cli/job_stdout.h"
#include "cli/json_shapes.h"
#include "jobs/grants/grant_sync.h"
#include "jobs/grants/safe_writes.h"
#include "jobs/grants/snapshots.h"

namespace rt8100::cli {

namespace {

// Builds the table entries for three commands, each as a parse lambda that reads Args and returns
// the action to run on a CliContext. Because the action outlives the parse lambda's locals, it
// captures its settings by value. The two writing actions set up stop handling, the give-up limit
// and a StdoutHost before they start their job, then turn the job's outcome into an err line and a
// status. The listing action works from the snapshot folder alone and never touches the link.
CliCommand SyncGrantsCommand() {
  CliCommand command{
      "sync-grants",
      "FILE",
      "log on, read the controller's users (kept as a snapshot) and delete, change and add "
      "only the users that differ from the grant file FILE",
      1,
      1,
      [](Args& a) -> Action {
        const GrantArgs g = ParseGrantArgs(a, true, true);
        const jobs::GrantStart start = StartOf(g);
        const bool dry_run = a.Has("--dry-run");
        return [g, start, dry_run](CliContext& c) {
          // Must stay in scope until the job has returned, so that a stop request is caught during
          // the whole sync.
          StopOnSignals signals;
          c.give_up_after = g.give_up_after;
          StdoutHost host(c);
          const jobs::SyncOutcome outcome = jobs::StartGrantSync(c.link, host, start, dry_run);
          ReportSafeWrite(c, "sync-grants", g.file, outcome.job);
          // The counts go into the summary before the outcome is judged, so a failed sync and a
          // dry run report them too.
          if (c.json != nullptr) {
            c.json->summary.Add("dry_run", dry_run)
                .Add("added", outcome.counts.added)
                .Add("deleted", outcome.counts.deleted)
                .Add("changed", outcome.counts.changed)
                .Add("unchanged", outcome.counts.unchanged);
            // An empty path is written as null, so the summary has a "snapshot" key either way.
            if (outcome.job.snapshot.empty()) {
              c.json->summary.Add("snapshot", nullptr);
            } else {
              c.json->summary.Add("snapshot", outcome.job.snapshot);
            }
          }
          if (outcome.job.ok()) return 0;
          // A dry run that went on without refused lines planned the rest and
          // sent nothing: no change failed.
          const char* why = !outcome.job.completed ? "nothing changed"
                            : dry_run ? "the plan leaves out the refused lines; nothing was sent"
                                      : "not every change was made";
          // The job's own reason wins; the wording chosen above is only the fallback. A completed
          // dry run with refused lines and no reason prints the plan text and still exits 1.
          c.err << "rt8100ctl: sync-grants: "
                << (!outcome.job.reason.empty() ? outcome.job.reason : std::string(why)) << '\n';
          return 1;
        };
      }};
  command.reports_own_failures = true;
  command.json_shape = JsonShape::kItems;
  command.options = [](CommandOptions& o) {
    o.Flag("--dry-run", "print the changes the sync would make and send no write");
    SafeWriteFlags(o);
    LogOnOptions(o);
    RetryOption(o);
    GiveUpOption(o);
  };
  return command;
}

struct SnapshotArgs {
  // Left empty when neither option is given, which lists the snapshots of every controller.
  std::optional<ControllerAddress> only;
};

// [--group G --id N]: both or neither.
SnapshotArgs ParseSnapshotArgs(Args& a) {
  SnapshotArgs s;
  // True when exactly one of the two is given. Fail does not leave the function, so the test below
  // asks for both again; with --group alone, OptionNumber is never called for the absent --id.
  if (a.Has("--group") != a.Has("--id")) a.Fail("give --group and --id together");
  if (a.Has("--group") && a.Has("--id")) {
    s.only = ControllerAddress{a.OptionNumber("--group", 0, 15), a.OptionNumber("--id", 1, 254)};
  }
  return s;
}

CliCommand SnapshotsCommand() {
  CliCommand command{
      "snapshots",
      "",
      "list the snapshots of controllers' users kept before imports, initialisations and "
      "deletions (of one controller with --group and --id), oldest first",
      0,
      0,
      [](Args& a) -> Action {
        const SnapshotArgs s = ParseSnapshotArgs(a);
        return [s](CliContext& c) {
          const std::string folder = jobs::SnapshotFolder();
          const auto entries = jobs::ListSnapshots(folder, s.only);
          // With --json an empty list gives no items, but the summary still names the folder that
          // was looked in.
          if (c.json != nullptr) {
            for (const auto& e : entries) {
              jobs::JobItem item;
              item.Add("taken", e.taken);
              // No line name is passed with the address here, where site run passes its row's
              // line.
              AddAddress(item, e.address, std::nullopt).Add("users", e.users).Add("path", e.path);
              c.json->Item(item);
            }
            c.json->summary.Add("folder", folder);
            return 0;
          }
          if (entries.empty()) c.out << "no snapshots in " << folder << '\n';
          for (const auto& e : entries) {
            char users[32];
            // The blank after the singular keeps the path column aligned: "     1 user " and "
            // 12 users" are both 12 characters.
            std::snprintf(users, sizeof users, "%6d user%s", e.users, e.users == 1 ? " " : "s");
            c.out << e.taken << "  " << (e.link.empty() ? "(link not known)" : e.link) << " "
                  << e.address.group << ":" << e.address.id << "  " << users << "  " << e.path
                  << '\n';
          }
          c.out.flush();
          return 0;
        };
      }};
  command.needs_link = false;
  command.json_shape = JsonShape::kItems;
  command.options = [](CommandOptions& o) {
    o.Value("--group", "G", "only the snapshots of network group G (with --id)");
    o.Value("--id", "N", "only the snapshots of network ID N (with --group)");
  };
  return command;
}

CliCommand DeleteAllUsersCommand() {
  CliCommand command{
      "delete-all-users",
      "",
      "delete every user, after keeping them in a snapshot",
      0,
      0,
      [](Args& a) -> Action {
        const bool snapshot = !a.Has("--no-snapshot");
        const int give_up = GiveUpAfter(a);
        return [snapshot, give_up](CliContext& c) -> int {
          StopOnSignals signals;
          c.give_up_after = give_up;
          StdoutHost host(c);
          const jobs::DeleteAllOutcome outcome =
              jobs::DeleteAllUsersWithSnapshot(c.link, host, {snapshot, {}});
          // The order matters: result is read only once a failed snapshot and a stop are both
          // ruled out, since in those cases no deletion result is there to judge.
          if (outcome.snapshot_failed) {
            c.err << "rt8100ctl: delete-all-users: the users could not be kept in a snapshot, "
                     "so none was deleted (log on first if the controller wants it for reads, "
                     "or give --no-snapshot)\n";
            return 1;
          }
          if (outcome.stopped) {
            // When the host has already ended its line, no message is added here, but the status
            // is 1 all the same.
            if (!host.line_ended()) {
              c.err << "rt8100ctl: delete-all-users: stopped before the deletion; no user was "
                       "deleted\n";
            }
            return 1;
          }
          if (outcome.result == 0) return 0;
          // kRtnStorageEmpty is not 0, so deleting from a controller without users exits 1, with
          // the extra words explaining why.
          c.err << "rt8100ctl: delete-all-users: " << ResultReason(outcome.result)
                << (outcome.result == kRtnStorageEmpty ? "; it holds no user" : "") << '\n';
          return 1;
        };
      }};
  command.reports_own_failures = true;
  command.options = [](CommandOptions& o) {
    o.Flag("--no-snapshot", "delete without keeping the users in a snapshot first");
    GiveUpOption(o);
  };
  return command;
}

}  // namespace

// The three builders are local to this file; this is the one way their commands reach a table.
void AddSafeWriteCommands(CommandTable& table) {
  table.Add(SyncGrantsCommand());
  table.Add(SnapshotsCommand());
  table.Add(DeleteAllUsersCommand());
}

}  // namespace rt8100::cli
