// The record store's speed: durable inserts as a site run makes them, and
// the queries of `rt8100ctl records` and the query window over a million
// records.
//
// Durable inserts: one process, 8 lines at once (a thread each with its own
// connection, as the site run's workers), each storing batches of 56
// records (one second of a 38400-baud line) that are on the disk when the
// call returns (SQLite WAL, synchronous=FULL; the batches that wait while
// one commits go into the next commit together). Goal: at least 20 x the
// 8 x 56 records a second those lines deliver (8,960 records/s). Then the
// store is filled to SQLITE_RECORDS (default 1,000,000) in large
// transactions and the queries are timed (query by card <= 20 ms).
// PostgreSQL on the test script's local socket (RT8100_TEST_PG, e.g. through
// scripts/pg-test-server.sh) is reported beside it without a goal; its
// commits wait for the disk when the server runs with fsync on.
//
//   record_store_bench [SQLITE_RECORDS [POSTGRES_RECORDS]]
//
// The place of the SQLite file is RT8100_BENCH_DIR, else /tmp: the insert
// rate is the disk's flush rate under it, so it must be a disk, not tmpfs.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

// The CPU time of the whole program (RUSAGE_SELF).
double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int kLines = 8;
constexpr int kBatch = 56;  // one second of a 38400-baud line

// Records n = first, first + step, ... below `end`, in batches of `batch`.
bool InsertBatches(store::RecordStore& store, long first, long step, long end, long batch,
                   std::string& error) {
  std::vector<store::StoredRecord> records;
  for (long n = first; n < end; n += step) {
    records.push_back(RecordNumber(n));
    if (static_cast<long>(records.size()) == batch || n + step >= end) {
      long inserted = 0;
      if (!store.AddAll(records, inserted, error)) return false;
      if (inserted != static_cast<long>(records.size())) {
        error = "a record of the batch was not new";
        return false;
      }
      records.clear();
    }
  }
  return true;
}

bool Measure(const char* engine, const std::string& where, long records) {
  std::string error;
  auto store = store::OpenRecordStore(where, store::OpenFor::kWriting, error);
  if (store == nullptr) {
    std::printf("%s: %s\n", engine, error.c_str());
    return false;
  }
  // Durable batches from 8 lines at once, each with its own connection.
  const long durable = std::min(records, 100000L);
  const double process_before = CpuSeconds(RUSAGE_SELF);
  const auto began = Clock::now();
  std::vector<std::thread> lines;
  std::vector<std::string> errors(kLines);
  for (int line = 0; line < kLines; ++line) {
    lines.emplace_back([&, line] {
      auto own = store::OpenRecordStore(where, store::OpenFor::kWriting, errors[line]);
      if (own != nullptr) InsertBatches(*own, line, kLines, durable, kBatch, errors[line]);
    });
  }
  for (std::thread& t : lines) t.join();
  for (const std::string& e : errors) {
    if (!e.empty()) {
      std::printf("%s: %s\n", engine, e.c_str());
      return false;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const double process_cpu = CpuSeconds(RUSAGE_SELF) - process_before;
  // On a shared machine the wall figure includes waiting for a core; the
  // figure per CPU second is the program's own cost.
  std::printf(
      "%-10s durable insert %7ld records from %d lines at once, batches of %d: %7.2f s, %8.0f "
      "records/s, %6.0f batches/s (goal >= 8960 records/s; per CPU second of the process: "
      "%.0f)\n",
      engine, durable, kLines, kBatch, seconds, durable / seconds, durable / kBatch / seconds,
      durable / process_cpu);
  if (records > durable) {
    const auto fill_began = Clock::now();
    if (!InsertBatches(*store, durable, 1, records, 10000, error)) {
      std::printf("%s: %s\n", engine, error.c_str());
      return false;
    }
    std::printf("%-10s filled to %ld records in transactions of 10,000: %.1f s\n", engine, records,
                std::chrono::duration<double>(Clock::now() - fill_began).count());
  }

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
