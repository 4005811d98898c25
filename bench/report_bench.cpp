// The handover report of a site of 4 paced pseudo-terminal lines at 9600
// baud, 8 controllers each (32, seeded with --demo): the reading's wall time
// against the slowest line's wire time (the lines run side by side when the
// two are close); then the reading of every controller's chart from a record
// store of RECORDS records, the drawing of the PDF and its size.
//
// Usage: report_bench [RECORDS]   (default 1,000,000; fewer for a quick look)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jobs/site/site_report.h"
#include "link/controller_identity.h"
#include "paced_sim.h"
#include "report/report_model.h"
#include "store/record_store.h"

namespace rt8100::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBaud = 9600;
constexpr int kLines = 4;
constexpr int kPerLine = 8;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Records of the last 30 days, spread over the 32 controllers, of every
// kind; in transactions of 10,000 (the bench is about reading).
bool FillStore(const std::string& where, const std::vector<std::string>& links, long records) {
  std::string error;
  auto store = store::OpenRecordStore(where, store::OpenFor::kWriting, error);
  if (store == nullptr) {
    std::printf("store: %s\n", error.c_str());
    return false;
  }
  const std::time_t now = std::time(nullptr);
  std::vector<store::StoredRecord> chunk;
  // Durable commits cost a disk flush each: the records go in chunks.
  const auto flush = [&]() {
    long inserted = 0;
    const bool ok = store->AddAll(chunk, inserted, error);
    chunk.clear();
    if (!ok) std::printf("store: %s\n", error.c_str());
    return ok;
  };
  for (long n = 0; n < records; ++n) {
    const std::time_t at = now - (n * 2591) % (30L * 86400);
    std::tm tm{};
    localtime_r(&at, &tm);
    store::StoredRecord r;
    r.address = {0, static_cast<int>(1 + n % kPerLine)};
    r.link = links[static_cast<std::size_t>((n / kPerLine) % kLines)];
    r.ring_position = static_cast<int>(n % 60000);
    r.record.EventDate = Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    r.record.EventTime = TimeOfDay{tm.tm_hour, tm.tm_min, tm.tm_sec};
    char card[11];
    std::snprintf(card, sizeof card, "%010ld", 1000000 + n % 10000);
    r.record.Source = card;
    r.record.Status = 0x40;
    r.record.Remark = static_cast<std::uint8_t>(n % 12);
    r.title = "记录";
    r.collected_at = "2026-12-16 00:00:00";
    chunk.push_back(std::move(r));
    if (chunk.size() == 10000 && !flush()) return false;
  }
  return chunk.empty() || flush();
}

int Main(long records) {
  const std::string base = "/tmp/rt8100-report-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(base);
  std::vector<std::unique_ptr<Simulator>> sims;
  jobs::Site site;
  site.name = "bench";
  std::vector<std::string> extra = {"--demo"};
  for (int i = 1; i <= kPerLine; ++i) {
    extra.push_back("--address");
    extra.push_back("0:" + std::to_string(i));
  }
  for (int l = 0; l < kLines; ++l) {
    const std::string pty = base + "/pty" + std::to_string(l);
    sims.push_back(std::make_unique<Simulator>(pty, kBaud, false, extra));
    jobs::SiteLine line;
    line.name = "bus-" + std::to_string(l);
    line.link.kind = LinkKind::kSerial;
    line.link.serial_port = pty;
    line.link.baud = kBaud;
    for (int i = 1; i <= kPerLine; ++i) line.controllers.push_back({{0, i}, {}, 0});
    site.lines.push_back(line);
  }
  QuietHost host;
  jobs::SiteReportOptions options;
  options.by = "bench";
  options.version = "bench";
  auto t0 = Clock::now();
  report::SiteReport report = jobs::ReadSiteReport(site, options, host);
  const double wall = Since(t0);
  double slowest_wire = 0, slowest_both = 0;
  long exchanges = 0;
  for (const report::LineReport& l : report.lines) {
    slowest_wire = std::max(slowest_wire, l.reply_bytes * 10.0 / kBaud);
    slowest_both = std::max(slowest_both, (l.reply_bytes + l.request_bytes) * 10.0 / kBaud);
    exchanges += l.exchanges;
  }
  std::printf(
      "reading %d controllers on %d lines at %d baud: wall %.2f s, slowest line's wire time "
      "%.2f s (replies; %.2f s both ways), ratio %.2f; %ld exchanges, %d reached\n",
      kLines * kPerLine, kLines, kBaud, wall, slowest_wire, slowest_both,
      slowest_wire > 0 ? wall / slowest_wire : 0, exchanges, report.Reached());

  // The charts from a store of `records` records.
  const std::string store = base + "/records.sqlite";
  std::vector<std::string> links;
  for (const jobs::SiteLine& l : site.lines) links.push_back(LinkName(l.link));
  t0 = Clock::now();
  if (!FillStore(store, links, records)) return 1;
  std::printf("store of %ld records filled in %.1f s\n", records, Since(t0));
  t0 = Clock::now();
  jobs::FillRecordCharts(site, store, options.days, report);
  long charted = 0;
  for (const report::ControllerReport& c : report.controllers) {
    for (const report::DayCounts& d : c.days) charted += d.Total();
  }
  std::printf("store read for %zu charts: %.2f s (%ld records charted)\n",
              report.controllers.size(), Since(t0), charted);
  t0 = Clock::now();
  const std::string pdf = base + "/report.pdf";
  std::string error;
  if (!report::WriteReportPdf(report, pdf, error)) {
    std::printf("pdf: %s\n", error.c_str());
    return 1;
  }
  const double draw = Since(t0);
  struct stat st {};
  stat(pdf.c_str(), &st);
  std::printf("drawing %zu controllers: %.2f s; PDF %.0f kB\n", report.controllers.size(), draw,
              st.st_size / 1024.0);
  std::filesystem::remove_all(base);
  return 0;
}

}  // namespace
}  // namespace rt8100::bench

int main(int argc, char** argv) {
  return rt8100::bench::Main(argc > 1 ? std::atol(argv[1]) : 1000000);
}
