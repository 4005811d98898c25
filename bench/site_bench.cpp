// A site job over 64 controllers: 4 paced pseudo-terminal lines at 9600 baud
// and 4 TCP endpoints, 8 controllers each, one simulator per line, every
// controller holding 300 records. Prints, for collect-records and set-clock,
// the wall time against the slowest line's wire time (the lines really run
// side by side when the two are close), then the peak RSS of a site run over
// 64 and over 640 controllers on TCP.
//
// Then durable collection: 8 pty lines paced at 38400 baud, 8 controllers
// each, collected into one SQLite store that keeps every batch on the disk
// (a file under RT8100_BENCH_DIR, default /tmp: it must be on a disk, not
// tmpfs), against the same run with no store (goals: <= 1.05 x the slowest
// line's wire time, <= 1.02 x the run without a store).
//
// Usage: site_bench [RECORDS]   (default 300; fewer for a quick look)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/site/site_run.h"
#include "paced_sim.h"

namespace rt8100::bench {
namespace {

constexpr int kBaud = 9600;
constexpr int kFastBaud = 38400;
constexpr int kPerLine = 8;

// Counts each line's bytes; rows are kept quiet.
class Counter final : public jobs::SiteObserver {
 public:
  void RowDone(const jobs::SiteRow& row) override {
    if (row.result != jobs::SiteResult::kOk && ++failed <= 3) {
      std::printf("  %s %s: %s\n", row.line.c_str(), row.controller.c_str(), row.done.c_str());
    }
  }
  void LinkOpened(const std::string& line, Link& link) override { link.AddListener(counts[line]); }
  void LinkClosing(const std::string& line, Link& link) override {
    link.RemoveListener(counts[line]);
  }
  std::map<std::string, WireCount> counts;
  int failed = 0;
};

std::vector<ControllerAddress> Addresses(int n) {
  std::vector<ControllerAddress> out;
  for (int i = 0; i < n; ++i) out.push_back({0, i + 1});
  return out;
}

std::vector<std::string> AddressArgs(int n) {
  std::vector<std::string> out;
  for (const ControllerAddress& a : Addresses(n)) {
    out.push_back("--address");
    out.push_back(std::to_string(a.group) + ":" + std::to_string(a.id));
  }
  return out;
}

jobs::SiteLine SiteLineOf(const std::string& name, const LinkSettings& link, int controllers) {
  jobs::SiteLine line;
  line.name = name;
  line.link = link;
  for (const ControllerAddress& a : Addresses(controllers)) line.controllers.push_back({a, {}, 0});
  return line;
}

// A simulator on TCP only, for the lines that need no pacing.
std::unique_ptr<Simulator> TcpSimulator(const std::string& pty, std::vector<std::string> extra) {
  return std::make_unique<Simulator>(pty, 4000000, false, std::move(extra));
}

// The simulator paces what it sends, the replies; a real half-duplex bus
// carries the requests too, so both are given.
struct Figures {
  double wall = 0;
  double slowest_wire = 0;       // replies: what the paced line really took
  double slowest_both_ways = 0;  // requests and replies
  int failed = 0;
};

Figures TimeJob(const jobs::Site& site, const jobs::SiteJob& job, const std::string& out) {
  Counter counter;
  for (const jobs::SiteLine& line : site.lines) counter.counts[line.name];
  const auto t0 = std::chrono::steady_clock::now();
  jobs::RunSite(site, job, out, counter, [] { return false; });
  Figures f;
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const jobs::SiteLine& line : site.lines) {
    if (line.link.kind != LinkKind::kSerial) continue;
    const WireCount& c = counter.counts[line.name];
    const double baud = line.link.baud;
    f.slowest_wire = std::max(f.slowest_wire, c.reply_bytes * 10.0 / baud);
    f.slowest_both_ways =
        std::max(f.slowest_both_ways, (c.request_bytes + c.reply_bytes) * 10.0 / baud);
  }
  f.failed = counter.failed;
  return f;
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace
}  // namespace rt8100::bench

int main(int argc, char** argv) {
  using namespace rt8100;
  using namespace rt8100::bench;
  const int records = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::string base = "/tmp/rt8100-site-bench-" + std::to_string(getpid());
  const std::string out = base + "-out";
  // The collection keeps its journals under the data home: a scratch one.
  ::setenv("XDG_DATA_HOME", (base + "-data").c_str(), 1);

  std::vector<std::unique_ptr<Simulator>> sims;
  jobs::Site site;
  std::vector<std::string> extra = AddressArgs(kPerLine);
  extra.insert(extra.end(), {"--records", std::to_string(records), "--record-top",
                             std::to_string(records + 10)});
  for (int i = 0; i < 4; ++i) {
    const std::string pty = base + "-pty" + std::to_string(i);
    sims.push_back(std::make_unique<Simulator>(pty, kBaud, false, extra));
    LinkSettings link;
    link.serial_port = pty;
    link.baud = kBaud;
    site.lines.push_back(SiteLineOf("pty" + std::to_string(i), link, kPerLine));
  }
  for (int i = 0; i < 4; ++i) {
    sims.push_back(TcpSimulator(base + "-tcp-pty" + std::to_string(i), extra));
    LinkSettings link;
    link.kind = LinkKind::kTcp;
    link.host = "127.0.0.1";
    link.tcp_port = sims.back()->port();
    site.lines.push_back(SiteLineOf("tcp" + std::to_string(i), link, kPerLine));
  }

  std::printf("site: 4 pty lines at %d baud + 4 TCP lines, %d controllers each, %d records each\n",
              kBaud, kPerLine, records);
  jobs::SiteJob collect;
  collect.kind = jobs::SiteJobKind::kCollectRecords;
  const auto report = [](const char* job, const Figures& f) {
    std::printf(
        "%-16s wall %7.2f s  slowest line's wire time %7.2f s (replies; %7.2f s both "
        "ways)  ratio %.3f  failed %d\n",
        job, f.wall, f.slowest_wire, f.slowest_both_ways,
        f.slowest_wire > 0 ? f.wall / f.slowest_wire : 0, f.failed);
  };
  report("collect-records", TimeJob(site, collect, out));

  jobs::SiteJob clock;
  clock.kind = jobs::SiteJobKind::kSetClock;
  report("set-clock", TimeJob(site, clock, out));
  sims.clear();

  // Memory: read-clock over 4 TCP lines of 16 and of 160 controllers.
  for (const int per_line : {16, 160}) {
    std::vector<std::unique_ptr<Simulator>> tcp;
    jobs::Site wide;
    for (int i = 0; i < 4; ++i) {
      tcp.push_back(TcpSimulator(base + "-wide-pty" + std::to_string(i), AddressArgs(per_line)));
      LinkSettings link;
      link.kind = LinkKind::kTcp;
      link.host = "127.0.0.1";
      link.tcp_port = tcp.back()->port();
      wide.lines.push_back(SiteLineOf("wide" + std::to_string(i), link, per_line));
    }
    jobs::SiteJob read;
    read.kind = jobs::SiteJobKind::kReadClock;
    const Figures r = TimeJob(wide, read, out);
    std::printf("read-clock over %3d TCP controllers: wall %6.2f s  peak RSS %ld kB  failed %d\n",
                4 * per_line, r.wall, PeakRssKb(), r.failed);
  }

  // Durable collection, with and without the store; fresh simulators for
  // each run, as the first empties their rings.
  const char* bench_dir = std::getenv("RT8100_BENCH_DIR");
  const std::string store_dir =
      std::string(bench_dir != nullptr && bench_dir[0] != '\0' ? bench_dir : "/tmp") +
      "/rt8100-site-bench-store-" + std::to_string(getpid());
  std::printf("durable: 8 pty lines at %d baud, %d controllers each, %d records each\n", kFastBaud,
              kPerLine, records);
  Figures without, with;
  for (const bool durable : {false, true}) {
    std::vector<std::unique_ptr<Simulator>> fast;
    jobs::Site paced;
    for (int i = 0; i < 8; ++i) {
      const std::string pty = base + "-fast-pty" + std::to_string(i);
      fast.push_back(std::make_unique<Simulator>(pty, kFastBaud, false, extra));
      LinkSettings link;
      link.serial_port = pty;
      link.baud = kFastBaud;
      paced.lines.push_back(SiteLineOf("fast" + std::to_string(i), link, kPerLine));
    }
    jobs::SiteJob job;
    job.kind = jobs::SiteJobKind::kCollectRecords;
    if (durable) job.record_store = store_dir + "/records.sqlite";
    (durable ? with : without) = TimeJob(paced, job, out);
    report(durable ? "durable store" : "no store", durable ? with : without);
  }
  std::printf("durable store against no store: %.3f (goal <= 1.02)\n",
              without.wall > 0 ? with.wall / without.wall : 0);
  std::system(("rm -rf '" + out + "' '" + base + "-data' '" + store_dir + "'").c_str());
  return 0;
}
