// The record store's speed: inserts one transaction per record, as the
// collection stores them, and the queries of `rt8100ctl records` and the
// query window over everything inserted.
//
// SQLite (WAL, synchronous=NORMAL) in a temporary folder: 1,000,000
// records, goal >= 9,000 records/s (twenty times 8 lines at 38400 baud),
// query by card <= 20 ms. PostgreSQL
// on the test script's local socket (RT8100_TEST_PG, e.g. through
// scripts/pg-test-server.sh) is reported beside it without a goal; its
// commits wait for the disk when the server runs with fsync on.
//
//   record_store_bench [SQLITE_RECORDS [POSTGRES_RECORDS]]
//
// The place of the SQLite file is RT8100_BENCH_DIR, else /tmp: the insert
// rate depends on the disk under it (a checkpoint flushes the file).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/record_store.h"

using namespace rt8100;
using Clock = std::chrono::steady_clock;

namespace {

// 10,000 cards at a site, one record a minute from some controller.
constexpr int kCards = 10000;

std::string CardOf(long n) {
  char text[11];
  std::snprintf(text, sizeof text, "%010ld", 1000000 + (n * 7919) % kCards);
  return text;
}

store::StoredRecord RecordNumber(long n) {
  store::StoredRecord r;
  r.address = {0, static_cast<int>(1 + n % 16)};
  r.ring_position = static_cast<int>(n % 16000);
  const long minute = n;
  r.record.EventDate = Date{2026, 1 + static_cast<int>(minute / (28 * 1440)) % 12,
                            1 + static_cast<int>(minute / 1440) % 28};
  r.record.EventTime = TimeOfDay{static_cast<int>(minute / 60) % 24, static_cast<int>(minute % 60),
                                 static_cast<int>(n % 60)};
  r.record.Source = CardOf(n);
  r.record.Status = 0x40;
  // One in ten refused, one in ten opened by typed user ID.
  r.record.Remark = n % 10 == 0 ? 8 : n % 10 == 5 ? 1 : 0;
  r.title = n % 10 == 0 ? "无效用户刷卡记录" : n % 10 == 5 ? "用户ID开门记录" : "刷卡开门记录";
  r.collected_at = "2026-12-16 00:00:00";
  r.collected_by = "bench";
  return r;
}

// RUSAGE_THREAD: the inserting thread's own; RUSAGE_SELF the whole program's.
double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool Measure(const char* engine, const std::string& where, long records) {
  std::string error;
  auto store = store::OpenRecordStore(where, store::OpenFor::kWriting, error);
  if (store == nullptr) {
    std::printf("%s: %s\n", engine, error.c_str());
    return false;
  }
  const double thread_before = CpuSeconds(RUSAGE_THREAD);
  const double process_before = CpuSeconds(RUSAGE_SELF);
  const auto began = Clock::now();
  for (long n = 0; n < records; ++n) {
    bool inserted = false;
    if (!store->Add(RecordNumber(n), inserted, error) || !inserted) {
      std::printf("%s: record %ld: %s\n", engine, n, inserted ? error.c_str() : "not new");
      return false;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const double thread_cpu = CpuSeconds(RUSAGE_THREAD) - thread_before;
  const double process_cpu = CpuSeconds(RUSAGE_SELF) - process_before;
  // On a shared machine the wall figure includes waiting for a core; the
  // figures per CPU second are the program's own cost.
  std::printf(
      "%-10s insert %8ld records, one transaction each: %7.2f s, %9.0f records/s "
      "(per CPU second: %.0f of the inserting thread, %.0f of the process)\n",
      engine, records, seconds, records / seconds, records / thread_cpu, records / process_cpu);

  // The everyday questions; each asked 20 times with other values.
  struct Query {
    const char* what;
    store::RecordQuery (*make)(int i);
  };
  static const Query kQueries[] = {
      {"by card",
       [](int i) {
         store::RecordQuery q;
         q.card = CardOf(i * 37);
         return q;
       }},
      {"by user ID",
       [](int i) {
         store::RecordQuery q;
         // A card's records share n % 10: this one's are typed-ID opens.
         q.user_id = CardOf(i * 370L + 5).substr(2);
         return q;
       }},
      {"by controller and day",
       [](int i) {
         store::RecordQuery q;
         q.controller = ControllerAddress{0, 1 + i % 16};
         const std::string day =
             store::EventTimeText(RecordNumber(i * 20011L).record).substr(0, 10);
         q.since = *store::TimeBound(day, false);
         q.until = *store::TimeBound(day, true);
         return q;
       }},
      {"by kind, window's limit",
       [](int i) {
         store::RecordQuery q;
         q.kinds = {i % 2 == 0 ? store::KindClass::kRefusal : store::KindClass::kCardOpen};
         q.limit = 10000;
         return q;
       }},
      {"everything, window's limit",
       [](int) {
         store::RecordQuery q;
         q.limit = 10000;
         return q;
       }},
  };
  for (const Query& query : kQueries) {
    std::vector<double> ms;
    std::size_t found = 0;
    for (int i = 0; i < 20; ++i) {
      const store::RecordQuery q = query.make(i);
      std::vector<store::StoredRecord> out;
      const auto t0 = Clock::now();
      if (!store->Find(q, out, error)) {
        std::printf("%s: query %s: %s\n", engine, query.what, error.c_str());
        return false;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      found += out.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "%-10s query %-26s over %ld records (%6zu rows each): median %7.2f ms, "
        "worst %7.2f ms\n",
        engine, query.what, records, found / ms.size(), ms[ms.size() / 2], ms.back());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long sqlite_records = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long pg_records = argc > 2 ? std::atol(argv[2]) : 100000;
  const char* dir = std::getenv("RT8100_BENCH_DIR");
  std::string pattern =
      std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/rt8100-store-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const bool ok = Measure("SQLite", pattern + "/records.sqlite", sqlite_records);
  std::filesystem::remove_all(pattern);
  if (!ok) return 1;

  const char* pg = std::getenv("RT8100_TEST_PG");
  if (pg == nullptr || pg[0] == '\0') {
    std::printf(
        "PostgreSQL: not measured (RT8100_TEST_PG unset; run through "
        "scripts/pg-test-server.sh)\n");
    return 0;
  }
  return Measure("PostgreSQL", pg, pg_records) ? 0 : 1;
}
