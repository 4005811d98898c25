// Record collection of 1,000 records over the simulator's pseudo-terminal
// paced like a 9600 or 38400 baud line: the job's time over the wire time
// of its transactions, journal included.
//
// The ring is set over the simulator's TCP port to hold 1,000 unread
// records (slots never written read as records of erased memory, of the
// same length). As in the job benchmark, two lines are measured: with echo
// (an RS-485 converter; the line carries request and reply) and without
// (only the reply's time is on the line). At 38400 baud the same number of
// bare ReadNextRecord calls is timed too, to tell the job's own cost from
// the link's and the line's.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "jobs/record_collection.h"
#include "link/frame_trace.h"
#include "link/link.h"
#include "link/tcp_client.h"

extern char** environ;

using namespace rt8100;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRecords = 1000;
constexpr ControllerAddress kAddress{0, 1};

// Bytes that crossed the line, both ways, and the transactions.
class WireCount final : public FrameTrace {
 public:
  void TraceStart() override {}
  void TraceRequest(const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string& frame) override {
    request_bytes += frame.size();
    ++transactions;
  }
  void TraceRawReply(const std::string& reply) override {
    reply_bytes += reply.size() + (reply.empty() || reply.back() != '\r' ? 1 : 0);
  }
  void TraceReply(const std::string&, const std::string&) override {}

  std::size_t request_bytes = 0;
  std::size_t reply_bytes = 0;
  int transactions = 0;
};

class QuietHost final : public jobs::JobHost {
 public:
  void AddLine(const std::string&) override { ++lines; }
  bool Running() const override { return true; }
  ControllerAddress Address() const override { return kAddress; }
  int lines = 0;
};

// rt8100-sim on loopback TCP and a pseudo-terminal; stopped with the object.
class Simulator {
 public:
  Simulator(const std::string& pty, int baud, bool echo) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {RT8100_SIM_PATH, "--listen", "127.0.0.1:0", "--pty", pty,
                                      "--baud", std::to_string(baud), "--record-top", std::to_string(kRecords + 1)};
    if (echo) args.push_back("--echo");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, RT8100_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const auto at = line.find("127.0.0.1:");
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 10);
  }
  ~Simulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

bool FillRing(int port) {
  TcpClient client;
  client.host = "127.0.0.1";
  client.port = port;
  if (!client.Open() || !client.WaitConnected(2000)) return false;
  Link link;
  link.UseTcpLink(client, 2000);
  const bool ok = LogOn(link, kAddress, "9462", "539706") == 0 &&
                  SetRecordPointers(link, kAddress, kRecords, 0, 0) == 0 &&
                  ReadRecordCount(link, kAddress) == kRecords;
  client.Close();
  return ok;
}

}  // namespace

int main() {
  const std::string pty = "/tmp/rt8100-record-bench-" + std::to_string(getpid());
  const std::string journal_path = "/tmp/rt8100-record-bench-" + std::to_string(getpid()) + ".csv";
  for (bool echo : {true, false}) {
    for (int baud : {9600, 38400}) {
      Simulator sim(pty, baud, echo);
      if (sim.port() <= 0 || !FillRing(sim.port())) {
        std::printf("simulator at %d baud did not start or take its ring\n", baud);
        return 1;
      }
      Link link;
      if (!link.OpenSerialLink(pty, baud)) {
        std::printf("cannot open %s\n", pty.c_str());
        return 1;
      }
      link.SetReplyTimeout(3000);
      unlink(journal_path.c_str());
      jobs::RecordJournal journal;
      std::string error;
      if (!journal.Open(journal_path, error)) {
        std::printf("%s\n", error.c_str());
        return 1;
      }
      jobs::CollectOptions options;
      options.count = kRecords;
      options.journals = {&journal};
      WireCount count;
      link.AddListener(count);
      QuietHost host;
      const auto t0 = Clock::now();
      const jobs::CollectTally tally = jobs::CollectRecords(link, host, options);
      const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      link.RemoveListener(count);
      const std::size_t bytes = count.reply_bytes + (echo ? count.request_bytes : 0);
      const double wire = bytes * 10.0 / baud;
      std::printf("collect %5d baud %-7s %4ld records %4d transactions %7zu bytes on the line  "
                  "time %7.3f s  wire %7.3f s  time/wire %.3f\n",
                  baud, echo ? "echo" : "no-echo", tally.records, count.transactions, bytes,
                  seconds, wire, seconds / wire);
      if (baud == 38400) {
        // The same reads without the job around them: what the link and the
        // line take by themselves.
        if (!FillRing(sim.port())) return 1;
        WireCount bare;
        link.AddListener(bare);
        const auto b0 = Clock::now();
        int read = 0;
        for (int i = 0; i < kRecords; ++i) {
          EventRecord record;
          if (ReadNextRecord(link, kAddress, record) == 0) ++read;
        }
        const double bare_seconds = std::chrono::duration<double>(Clock::now() - b0).count();
        link.RemoveListener(bare);
        const std::size_t bare_bytes = bare.reply_bytes + (echo ? bare.request_bytes : 0);
        const double bare_wire = bare_bytes * 10.0 / baud;
        std::printf("bare    %5d baud %-7s %4d records %4d transactions %7zu bytes on the line  "
                    "time %7.3f s  wire %7.3f s  time/wire %.3f\n",
                    baud, echo ? "echo" : "no-echo", read, bare.transactions, bare_bytes,
                    bare_seconds, bare_wire, bare_seconds / bare_wire);
      }
      std::fflush(stdout);
      link.CloseSerialLink();
    }
  }
  unlink(pty.c_str());
  unlink(journal_path.c_str());
  return 0;
}
