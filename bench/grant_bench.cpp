// The grant export and import of a 200-user controller over the simulator's
// pseudo-terminal paced like a 9600 or 38400 baud line: the job's time over
// the wire time of its transactions.
//
// As in the other job bench, two lines are measured: with echo (an RS-485
// converter), where the line carries request and reply, and without, where
// only the reply is paced. The export writes a file of the 200 users; the
// import loads that file back into the same controller (every user deleted,
// then added again), so both move the same users. A third row reads the
// 200 users by position in a bare loop: the link's own cost per
// transaction, against which the jobs' figures can be read.
//
// A last row syncs a controller of 1,000 users with a file that differs in
// 10 of them (3 missing, 4 changed, 3 new) at 9600 baud without echo: the
// goal is the wire time of the read plus at most 20 single-user exchanges.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/paced_sim.h"
#include "commands/commands.h"
#include "jobs/grants/grant_jobs.h"
#include "jobs/grants/grant_sync.h"
#include "link/link.h"
#include "tests/support/write_counter.h"

using namespace rt8100;
using bench::kAddress;
using bench::QuietHost;

namespace {

constexpr int kUsers = 200;
const jobs::GrantPasswords kPasswords{bench::kPassword1, bench::kPassword2};

// The start routines as the CLI runs them: the file is the one given.
jobs::GrantStart StartWith(const std::string& file) {
  jobs::GrantStart start;
  start.passwords = kPasswords;
  start.choose_file = [file](const std::string&) { return std::optional<std::string>(file); };
  // The rows measure the jobs' line time; a snapshot would add a read of
  // every user before the import (and leave a file in the operator's folder).
  start.safety.snapshot = false;
  return start;
}

UserGrant BenchUser(int i) {
  char card[16], id[16], type[8];
  std::snprintf(card, sizeof card, "%010X", 0x30000 + i);
  std::snprintf(id, sizeof id, "%08d", i);
  std::snprintf(type, sizeof type, "%02X", 0x40 + i % 16);
  return {card, id, "1234", "2030-06-01", type};
}

bool FillUsers(int port, int users = kUsers) {
  return bench::SetUpOverTcp(port, [users](Link& link) {
    for (int i = 1; i <= users; ++i) {
      const UserGrant u = BenchUser(i);
      if (AddUser(link, kAddress, u.card_number, u.user_id, u.password, Date{2030, 6, 1},
                  static_cast<std::uint8_t>(0x40 + i % 16)) != 0) {
        return false;
      }
    }
    return true;
  });
}

// The 1,000 users but 1-3 (missing), 4-7 with another password (changed),
// and 2001-2003 (new).
bool WriteSyncFile(const std::string& path, int users) {
  jobs::GrantFileWriter file;
  bool ok = file.Create(path) && file.WriteLine(jobs::GrantHeaderLine2());
  for (int i = 4; ok && i <= users; ++i) {
    UserGrant u = BenchUser(i);
    if (i <= 7) u.password = "4321";
    ok = file.WriteLine(jobs::GrantUserLine(u));
  }
  for (int i = 2001; ok && i <= 2003; ++i) ok = file.WriteLine(jobs::GrantUserLine(BenchUser(i)));
  return file.Close() && ok;
}

int SyncRow(const std::string& pty, const std::string& file) {
  constexpr int kSyncUsers = 1000;
  constexpr int kBaud = 9600;
  bench::Simulator sim(pty, kBaud, false, {"--user-capacity", "2000"});
  if (sim.port() <= 0 || !FillUsers(sim.port(), kSyncUsers) || !WriteSyncFile(file, kSyncUsers)) {
    std::printf("sync: simulator did not start, take its users or the file was not written\n");
    return 1;
  }
  Link link;
  if (!bench::OpenPacedLink(link, pty, kBaud)) return 1;
  QuietHost host;
  test::WriteCounter writes;
  link.AddListener(writes);
  bench::LineFigures line;
  jobs::GrantStart start = StartWith(file);
  start.safety.snapshot = false;  // the read is the snapshot; the file costs no line time
  const jobs::SyncOutcome outcome = bench::TimeOnLine(
      link, kBaud, false, line, [&] { return jobs::StartGrantSync(link, host, start, false); });
  link.RemoveListener(writes);
  // The read: every position, the end of the list and the log-on.
  const int reads = line.count.transactions - writes.writes;
  const double per_transaction = line.seconds / line.count.transactions;
  std::printf(
      "sync    %5d baud %-7s %d users, %s: %d reads + %d writes  time %7.3f s  wire %7.3f s  "
      "time/wire %.3f  writes took about %.3f s (%.3f s each)%s\n",
      kBaud, "no-echo", kSyncUsers, jobs::SyncSummary(outcome.counts).c_str(), reads, writes.writes,
      line.seconds, line.wire, line.seconds / line.wire, writes.writes * per_transaction,
      per_transaction,
      outcome.job.ok() && writes.writes <= 20 ? "" : "  (goal missed or job failed)");
  link.CloseSerialLink();
  return outcome.job.ok() && writes.writes <= 20 ? 0 : 1;
}

template <typename Job>
bool Measure(const char* name, int baud, bool echo, Link& link, Job job) {
  QuietHost host;
  bench::LineFigures line;
  const jobs::GrantJobOutcome outcome =
      bench::TimeOnLine(link, baud, echo, line, [&] { return job(link, host); });
  std::printf(
      "%-7s %5d baud %-7s %3d transactions %6zu bytes on the line  time %7.3f s  "
      "wire %7.3f s  time/wire %.3f%s\n",
      name, baud, echo ? "echo" : "no-echo", line.count.transactions, line.bytes, line.seconds,
      line.wire, line.seconds / line.wire, outcome.ok() ? "" : "  (job reported failures)");
  return outcome.ok();
}

}  // namespace

int main() {
  const std::string pty = "/tmp/rt8100-grant-bench-" + std::to_string(getpid());
  const std::string file = "/tmp/rt8100-grant-bench-" + std::to_string(getpid()) + ".txt";
  int status = 0;
  for (bool echo : {true, false}) {
    for (int baud : {9600, 38400}) {
      bench::Simulator sim(pty, baud, echo, {"--user-capacity", "1000"});
      if (sim.port() <= 0 || !FillUsers(sim.port())) {
        std::printf("simulator at %d baud did not start or take its users\n", baud);
        return 1;
      }
      Link link;
      if (!bench::OpenPacedLink(link, pty, baud)) return 1;
      const bool exported = Measure("export", baud, echo, link, [&](Link& l, QuietHost& h) {
        return jobs::StartGrantExport(l, h, StartWith(file));
      });
      const bool imported = Measure("import", baud, echo, link, [&](Link& l, QuietHost& h) {
        return jobs::StartGrantImport(l, h, StartWith(file));
      });
      const bool bare = Measure("bare", baud, echo, link, [](Link& l, QuietHost&) {
        jobs::GrantJobOutcome outcome{true, false, {}};
        UserGrant user;
        for (int position = 1; position <= kUsers; ++position) {
          if (ReadUserAt(l, kAddress, position, user) != 0) outcome.failed = true;
        }
        return outcome;
      });
      if (!exported || !imported || !bare) status = 1;
      link.CloseSerialLink();
    }
  }
  if (SyncRow(pty, file) != 0) status = 1;
  unlink(pty.c_str());
  unlink(file.c_str());
  return status;
}
