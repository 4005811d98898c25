// The read-all and initialisation jobs over the simulator's pseudo-terminal
// paced like a 9600 or 38400 baud line: the job's time over the wire time of
// its transactions.
//
// The simulator paces what it sends, 10 bits a byte. Two lines are measured:
//  - with echo (an RS-485 converter): each request comes back paced before
//    the reply, so the line takes the wire time of request plus reply, the
//    figure of a real line; the ratio is over that;
//  - without echo: the request arrives at once, so the line takes only the
//    reply's wire time; the ratio is over that.
// The controller is filled with its users over the simulator's TCP port
// before each read-all (the same controller answers both).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/paced_sim.h"
#include "commands/commands.h"
#include "jobs/readout/controller_init.h"
#include "jobs/readout/read_all.h"
#include "link/link.h"

using namespace rt8100;
using bench::kAddress;
using bench::QuietHost;

namespace {

constexpr int kUsers = 200;

bool FillUsers(int port) {
  return bench::SetUpOverTcp(port, [](Link& link) {
    for (int i = 1; i <= kUsers; ++i) {
      char card[11], id[9];
      std::snprintf(card, sizeof card, "%010X", 0x20000 + i);
      std::snprintf(id, sizeof id, "%08d", i);
      if (AddUser(link, kAddress, card, id, "1234", Date{2030, 6, 1}, 0x40) != 0) return false;
    }
    return true;
  });
}

template <typename Job>
void Measure(const char* name, int baud, bool echo, Link& link, Job job) {
  QuietHost host;
  bench::LineFigures line;
  const jobs::JobOutcome outcome =
      bench::TimeOnLine(link, baud, echo, line, [&] { return job(link, host); });
  std::printf(
      "%-10s %5d baud %-7s %3d transactions %6zu bytes on the line  time %7.3f s  "
      "wire %7.3f s  time/wire %.3f%s\n",
      name, baud, echo ? "echo" : "no-echo", line.count.transactions, line.bytes, line.seconds,
      line.wire, line.seconds / line.wire, outcome.Clean() ? "" : "  (job reported failures)");
}

}  // namespace

int main() {
  const std::string pty = "/tmp/rt8100-job-bench-" + std::to_string(getpid());
  for (bool echo : {true, false}) {
    for (int baud : {9600, 38400}) {
      bench::Simulator sim(pty, baud, echo, {"--user-capacity", "1000"});
      if (sim.port() <= 0 || !FillUsers(sim.port())) {
        std::printf("simulator at %d baud did not start or take its users\n", baud);
        return 1;
      }
      Link link;
      if (!bench::OpenPacedLink(link, pty, baud)) return 1;
      Measure("read-all", baud, echo, link,
              [](Link& l, QuietHost& h) { return jobs::ReadAllInformation(l, h); });
      Measure("initialise", baud, echo, link, [](Link& l, QuietHost& h) {
        return jobs::InitialiseController(l, h, jobs::InitLogOnPasswords{});
      });
      link.CloseSerialLink();
    }
  }
  unlink(pty.c_str());
  return 0;
}
