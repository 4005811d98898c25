// Record collection of 1,000 records over the simulator's pseudo-terminal
// paced like a 9600 or 38400 baud line: the job's time over the wire time
// of its transactions, record store and journal included.
//
// The ring is set over the simulator's TCP port to hold 1,000 unread
// records (slots never written read as records of erased memory, of the
// same length). As in the job benchmark, two lines are measured: with echo
// (an RS-485 converter; the line carries request and reply) and without
// (only the reply's time is on the line). At 38400 baud the same number of
// bare ReadNextRecord calls is timed too, to tell the job's own cost from
// the link's and the line's.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/paced_sim.h"
#include "commands/commands.h"
#include "jobs/records/record_collection.h"
#include "jobs/records/record_journal.h"
#include "link/link.h"
#include "store/store_sink.h"

using namespace rt8100;
using bench::kAddress;

namespace {

constexpr int kRecords = 1000;

bool FillRing(int port) {
  return bench::SetUpOverTcp(port, [](Link& link) {
    return SetRecordPointers(link, kAddress, kRecords, 0, 0) == 0 &&
           ReadRecordCount(link, kAddress) == kRecords;
  });
}

}  // namespace

int main() {
  const std::string pty = "/tmp/rt8100-record-bench-" + std::to_string(getpid());
  const std::string journal_path = "/tmp/rt8100-record-bench-" + std::to_string(getpid()) + ".csv";
  // The record store as the collection uses it: a SQLite file, one
  // transaction per record, written before the journal.
  const std::string store_path = "/tmp/rt8100-record-bench-" + std::to_string(getpid()) + ".sqlite";
  auto remove_store = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((store_path + suffix).c_str());
  };
  for (bool echo : {true, false}) {
    for (int baud : {9600, 38400}) {
      bench::Simulator sim(pty, baud, echo, {"--record-top", std::to_string(kRecords + 1)});
      if (sim.port() <= 0 || !FillRing(sim.port())) {
        std::printf("simulator at %d baud did not start or take its ring\n", baud);
        return 1;
      }
      Link link;
      if (!bench::OpenPacedLink(link, pty, baud)) return 1;
      unlink(journal_path.c_str());
      jobs::RecordJournal journal;
      std::string error;
      if (!journal.Open(journal_path, error)) {
        std::printf("%s\n", error.c_str());
        return 1;
      }
      remove_store();
      const auto record_store = store::OpenRecordStore(store_path, store::OpenFor::kWriting, error);
      if (record_store == nullptr) {
        std::printf("%s\n", error.c_str());
        return 1;
      }
      store::StoreSink store_sink(*record_store);
      jobs::CollectOptions options;
      options.count = kRecords;
      options.sinks = {&store_sink, &journal};
      bench::QuietHost host;
      bench::LineFigures job;
      const jobs::CollectTally tally = bench::TimeOnLine(
          link, baud, echo, job, [&] { return jobs::CollectRecords(link, host, options); });
      std::printf(
          "collect %5d baud %-7s %4ld records %4d transactions %7zu bytes on the line  "
          "time %7.3f s  wire %7.3f s  time/wire %.3f\n",
          baud, echo ? "echo" : "no-echo", tally.records, job.count.transactions, job.bytes,
          job.seconds, job.wire, job.seconds / job.wire);
      if (baud == 38400) {
        // The same reads without the job around them: what the link and the
        // line take by themselves.
        if (!FillRing(sim.port())) return 1;
        bench::LineFigures bare;
        const int read = bench::TimeOnLine(link, baud, echo, bare, [&] {
          int n = 0;
          for (int i = 0; i < kRecords; ++i) {
            EventRecord record;
            if (ReadNextRecord(link, kAddress, record) == 0) ++n;
          }
          return n;
        });
        std::printf(
            "bare    %5d baud %-7s %4d records %4d transactions %7zu bytes on the line  "
            "time %7.3f s  wire %7.3f s  time/wire %.3f\n",
            baud, echo ? "echo" : "no-echo", read, bare.count.transactions, bare.bytes,
            bare.seconds, bare.wire, bare.seconds / bare.wire);
      }
      std::fflush(stdout);
      link.CloseSerialLink();
    }
  }
  unlink(pty.c_str());
  unlink(journal_path.c_str());
  remove_store();
  return 0;
}
