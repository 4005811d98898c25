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
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/paced_sim.h"
#include "commands/commands.h"
#include "jobs/grant_jobs.h"
#include "link/link.h"

using namespace rt8100;
using bench::kAddress;
using bench::QuietHost;

namespace {

constexpr int kUsers = 200;
const jobs::GrantPasswords kPasswords{bench::kPassword1, bench::kPassword2};

bool FillUsers(int port) {
  return bench::SetUpOverTcp(port, [](Link& link) {
    for (int i = 1; i <= kUsers; ++i) {
      char card[11], id[9];
      std::snprintf(card, sizeof card, "%010X", 0x30000 + i);
      std::snprintf(id, sizeof id, "%08d", i);
      if (AddUser(link, kAddress, card, id, "1234", Date{2030, 6, 1}, 0x40 + i % 16) != 0) {
        return false;
      }
    }
    return true;
  });
}

// The start routines as the CLI runs them: the file is the one given.
jobs::GrantStart StartWith(const std::string& file) {
  jobs::GrantStart start;
  start.passwords = kPasswords;
  start.choose_file = [file](const std::string&) { return std::optional<std::string>(file); };
  return start;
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
  unlink(pty.c_str());
  unlink(file.c_str());
  return status;
}
