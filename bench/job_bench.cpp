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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/paced_sim.h"
#include "commands/commands.h"
#include "jobs/controller_init.h"
#include "jobs/read_all.h"
#include "link/link.h"
#include "link/tcp_client.h"

using namespace rt8100;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kUsers = 200;
constexpr ControllerAddress kAddress{0, 1};

class QuietHost final : public jobs::JobHost {
 public:
  void AddLine(const std::string&) override { ++lines; }
  bool Running() const override { return true; }
  ControllerAddress Address() const override { return kAddress; }
  int lines = 0;
};

bool FillUsers(int port) {
  TcpClient client;
  client.host = "127.0.0.1";
  client.port = port;
  if (!client.Open() || !client.WaitConnected(2000)) return false;
  Link link;
  link.UseTcpLink(client, 2000);
  if (LogOn(link, kAddress, "9462", "539706") != 0) return false;
  for (int i = 1; i <= kUsers; ++i) {
    char card[11], id[9];
    std::snprintf(card, sizeof card, "%010X", 0x20000 + i);
    std::snprintf(id, sizeof id, "%08d", i);
    if (AddUser(link, kAddress, card, id, "1234", Date{2030, 6, 1}, 0x40) != 0) return false;
  }
  client.Close();
  return true;
}

template <typename Job>
void Measure(const char* name, int baud, bool echo, Link& link, Job job) {
  bench::WireCount count;
  link.SetTrace(&count);
  QuietHost host;
  const auto t0 = Clock::now();
  const jobs::JobOutcome outcome = job(link, host);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  link.SetTrace(nullptr);
  const std::size_t bytes = count.reply_bytes + (echo ? count.request_bytes : 0);
  const double wire = bytes * 10.0 / baud;
  std::printf("%-10s %5d baud %-7s %3d transactions %6zu bytes on the line  time %7.3f s  "
              "wire %7.3f s  time/wire %.3f%s\n",
              name, baud, echo ? "echo" : "no-echo", count.transactions, bytes, seconds, wire,
              seconds / wire, outcome.Clean() ? "" : "  (job reported failures)");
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
      if (!link.OpenSerialLink(pty, baud)) {
        std::printf("cannot open %s\n", pty.c_str());
        return 1;
      }
      link.SetReplyTimeout(3000);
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
