// A power cut at any moment of a collection loses no record and doubles none.
//
// The collector (power_cut_collector: the program's own opener, journal,
// state file, SQLite store and job) runs twice against a simulated
// controller with a preloaded shim (power_cut_shim.cpp) that writes down its
// file writes, flushes, truncations, creations, renames and unlinks and what
// it sends on the link. From that trace the test rebuilds states a power cut
// could have left on the disk:
// - every prefix of the trace, as if everything issued had reached the disk
//   (a cut right after each write, each flush, each request sent);
// - at every prefix, a cut that keeps only what was flushed: each file its
//   content at its last fsync/fdatasync plus a random share of the 4 KB
//   blocks written since (the rest as they were, or zeros past the flushed
//   end), its size the flushed one or the new one; each folder the entries
//   it had at its last flush plus a random number of the later changes, in
//   order. sync_file_range is no barrier.
// For each state a fresh controller holds the same records with its load
// pointer where the cut left it (one on for every record read sent before
// the cut), the program's own recovery runs against it (opening the
// collection and collecting until the ring is empty), and the store must pass
// PRAGMA integrity_check and hold every record once, as must the journal.
//
// A control replays the same trace with the flushes left out: it must find
// damage, so that the check is known to see it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "jobs/records/collection_opener.h"
#include "link/link.h"
#include "sim/line.h"
#include "support/lossy_line.h"
#include "support/temp_dir.h"

extern char** environ;

namespace rt8100::jobs {
namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 120;
constexpr int kBatch = 4;
constexpr int kFirstRunCount = 50;
constexpr std::int64_t kBlock = 4096;
constexpr ControllerAddress kAddress{0, 1};

// ---- The controller ---------------------------------------------------------

// The same records every time, each with a card number of its own, running
// over the top of the ring and on from its bottom; the load pointer `reads`
// records on from the first.
std::unique_ptr<sim::ControllerLine> Controller(int reads) {
  auto line = std::make_unique<sim::ControllerLine>(std::vector<ControllerAddress>{kAddress},
                                                    sim::ControllerSettings{});
  sim::Controller& c = *line->controllers()[0];
  const int start = c.records.top() - 40;
  c.records.SetPointers(start, start, 0);
  for (int i = 0; i < kRecords; ++i) {
    const std::array<std::uint8_t, 5> card{0, 0x12, static_cast<std::uint8_t>(i >> 8),
                                           static_cast<std::uint8_t>(i), 1};
    c.AddRecord(sim::RecordKind::kCard, card, 0, sim::SimTime{1000000, 1765877405 + i});
  }
  const sim::RecordRing& ring = c.records;
  const int size = ring.top() - ring.bottom();
  // Once the load pointer has run over the top too, unread records no
  // longer wrap.
  const bool wrapped = start + reads >= ring.top();
  c.records.SetLoad(ring.bottom() + (start - ring.bottom() + reads) % size,
                    wrapped ? 0 : ring.mf());
  c.logged_on = true;
  return line;
}

// The source field of each record, as the journal and the store write it.
std::vector<std::string> Sources() {
  auto line = Controller(0);
  const sim::RecordRing& ring = line->controllers()[0]->records;
  std::vector<std::string> sources;
  int load = ring.load();
  for (int n = 0; n < kRecords; ++n) {
    std::string hex;
    char digits[3];
    for (int i = 0; i < 5; ++i) {
      std::snprintf(digits, sizeof digits, "%02X", ring.Slot(load)[static_cast<std::size_t>(i)]);
      hex += digits;
    }
    sources.push_back(hex);
    load = load + 1 >= ring.top() ? ring.bottom() : load + 1;
  }
  return sources;
}

// ---- The traced collector ---------------------------------------------------

struct Op {
  char op = 0;
  std::string path;
  std::int64_t offset = 0;
  std::string data;
};

// Runs the collector under the shim against `line`, carrying out every
// request it sends; notes for each frame whether it was a record read (the
// load pointer moved on by it).
bool RunTraced(sim::ControllerLine& line, const std::string& root, const std::string& trace,
               const std::vector<std::string>& args, std::vector<bool>& reads) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  std::vector<std::string> argv_text = {RT8100_POWER_CUT_COLLECTOR, std::to_string(sv[1])};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {std::string("LD_PRELOAD=") + RT8100_POWER_CUT_SHIM,
                                       "RT8100_POWERCUT_ROOT=" + root,
                                       "RT8100_POWERCUT_TRACE=" + trace};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, sv[0]);
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  if (spawned != 0) {
    ::close(sv[0]);
    return false;
  }
  sim::RecordRing& ring = line.controllers()[0]->records;
  std::string frame;
  char buffer[512];
  for (ssize_t got; (got = ::recv(sv[0], buffer, sizeof buffer, 0)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) {
      frame += buffer[i];
      if (buffer[i] != '\r') continue;
      const int before = ring.load();
      const std::optional<std::string> reply =
          line.HandleFrame(frame, sim::SimTime{1000000, 1765877405}).reply;
      reads.push_back(ring.load() != before);
      if (reply) (void)::send(sv[0], reply->data(), reply->size(), MSG_NOSIGNAL);
      frame.clear();
    }
  }
  ::close(sv[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<Op> ReadTrace(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Op> ops;
  for (;;) {
    Op op;
    std::uint32_t length = 0;
    std::uint64_t size = 0;
    if (!in.read(&op.op, 1)) break;
    in.read(reinterpret_cast<char*>(&length), sizeof length);
    op.path.resize(length);
    in.read(op.path.data(), length);
    in.read(reinterpret_cast<char*>(&op.offset), sizeof op.offset);
    in.read(reinterpret_cast<char*>(&size), sizeof size);
    op.data.resize(size);
    in.read(op.data.data(), static_cast<std::streamsize>(size));
    if (!in) break;
    ops.push_back(std::move(op));
  }
  return ops;
}

// ---- The disk ---------------------------------------------------------------

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// What the collector's operations did to the files under the root: each
// file's content now and at its last flush, the blocks written since; each
// folder's entries now and at its last flush, and the changes since.
class Disk {
 public:
  Disk(std::string root, bool barriers) : root_(std::move(root)), barriers_(barriers) {}

  void Apply(const Op& op) {
    switch (op.op) {
      case 'C':
      case 'M':
        Name(op.path, New(op.op == 'M'));
        break;
      case 'U':
        Name(op.path, -1);
        break;
      case 'N': {
        const int node = Find(op.path);
        Name(op.path, -1);
        Name(op.data, node);
        break;
      }
      case 'W':
        Write(op.path, op.offset, op.data);
        break;
      case 'T':
        Truncate(op.path, op.offset);
        break;
      case 'S':
        if (barriers_) Sync(op.path);
        break;
      default:
        break;
    }
  }

  // path -> content (folders as nullopt) that a cut now leaves: everything
  // issued, or only what was flushed and a random share of the rest.
  std::map<std::string, std::optional<std::string>> Cut(std::mt19937& random,
                                                        bool everything) const {
    std::map<std::string, int> names = everything ? names_ : flushed_names_;
    if (!everything) {
      std::map<std::string, std::size_t> kept;  // per folder, changes kept in order
      std::map<std::string, std::size_t> count;
      for (const Change& c : pending_) ++count[c.folder];
      for (const auto& [folder, n] : count) kept[folder] = random() % (n + 1);
      std::map<std::string, std::size_t> seen;
      for (const Change& c : pending_) {
        if (seen[c.folder]++ >= kept[c.folder]) continue;
        if (c.node < 0)
          names.erase(c.path);
        else
          names[c.path] = c.node;
      }
    }
    std::map<std::string, std::optional<std::string>> out;
    const double share = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    for (const auto& [path, node] : names) {
      const Node& n = nodes_[static_cast<std::size_t>(node)];
      if (n.folder) {
        out[path] = std::nullopt;
      } else {
        out[path] = everything ? n.now : Survivor(n, random, share);
      }
    }
    // A name whose folder did not survive went with it (parents sort
    // before their children).
    for (auto it = out.begin(); it != out.end();) {
      const std::string folder = FolderOf(it->first);
      const auto parent = out.find(folder);
      const bool kept = folder == root_ || (parent != out.end() && !parent->second.has_value());
      it = kept ? std::next(it) : out.erase(it);
    }
    return out;
  }

 private:
  struct Node {
    bool folder = false;
    std::string now, flushed;
    std::set<std::int64_t> dirty;
  };
  struct Change {
    std::string folder, path;
    int node;  // -1: removed
  };

  int New(bool folder) {
    nodes_.push_back({folder, {}, {}, {}});
    return static_cast<int>(nodes_.size()) - 1;
  }
  int Find(const std::string& path) const {
    const auto it = names_.find(path);
    return it == names_.end() ? -1 : it->second;
  }
  void Name(const std::string& path, int node) {
    if (node < 0)
      names_.erase(path);
    else
      names_[path] = node;
    pending_.push_back({FolderOf(path), path, node});
  }
  void Dirty(Node& n, std::int64_t from, std::int64_t to) {
    for (std::int64_t b = from / kBlock; b * kBlock < to; ++b) n.dirty.insert(b);
  }
  void Write(const std::string& path, std::int64_t offset, const std::string& data) {
    const int node = Find(path);
    if (node < 0) return;
    Node& n = nodes_[static_cast<std::size_t>(node)];
    const std::size_t end = static_cast<std::size_t>(offset) + data.size();
    if (n.now.size() < end) n.now.resize(end, '\0');
    n.now.replace(static_cast<std::size_t>(offset), data.size(), data);
    Dirty(n, offset, static_cast<std::int64_t>(end));
  }
  void Truncate(const std::string& path, std::int64_t size) {
    const int node = Find(path);
    if (node < 0) return;
    Node& n = nodes_[static_cast<std::size_t>(node)];
    const auto old = static_cast<std::int64_t>(n.now.size());
    n.now.resize(static_cast<std::size_t>(size), '\0');
    Dirty(n, std::min(old, size), std::max(old, size) + 1);
  }
  void Sync(const std::string& path) {
    const int node = Find(path);
    if (node < 0 && path != root_) return;
    if (node >= 0 && !nodes_[static_cast<std::size_t>(node)].folder) {
      Node& n = nodes_[static_cast<std::size_t>(node)];
      n.flushed = n.now;
      n.dirty.clear();
      return;
    }
    std::vector<Change> still;
    for (const Change& c : pending_) {
      if (c.folder != path) {
        still.push_back(c);
      } else if (c.node < 0) {
        flushed_names_.erase(c.path);
      } else {
        flushed_names_[c.path] = c.node;
      }
    }
    pending_ = std::move(still);
  }
  // The flushed content with each block written since kept at `share`.
  static std::string Survivor(const Node& n, std::mt19937& random, double share) {
    std::bernoulli_distribution keep(share);
    const std::size_t size =
        n.flushed.size() == n.now.size() || keep(random) ? n.now.size() : n.flushed.size();
    std::string out(size, '\0');
    out.replace(0, std::min(size, n.flushed.size()), n.flushed, 0,
                std::min(size, n.flushed.size()));
    for (std::int64_t b : n.dirty) {
      if (!keep(random)) continue;
      for (std::size_t i = static_cast<std::size_t>(b * kBlock);
           i < static_cast<std::size_t>((b + 1) * kBlock) && i < size; ++i) {
        out[i] = i < n.now.size() ? n.now[i] : '\0';
      }
    }
    return out;
  }

  std::string root_;
  bool barriers_;
  std::vector<Node> nodes_;
  std::map<std::string, int> names_, flushed_names_;
  std::vector<Change> pending_;
};

// ---- One state: rebuilt, recovered, checked ----------------------------------

class QuietHost final : public JobHost {
 public:
  void AddLine(const std::string&) override {}
  bool Running() const override { return true; }
  ControllerAddress Address() const override { return kAddress; }
};

struct Verdict {
  bool ok = true;
  long lost = 0;     // records missing from the store or the journal
  long doubled = 0;  // records there more than once
  std::string why;
};

// Rows of the journal by source; a row that is not one is damage.
bool JournalCounts(const std::string& path, std::map<std::string, int>& counts, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  std::string row;
  if (!std::getline(in, row) || row != kJournalHeader) {
    why = "journal header: " + row.substr(0, 40);
    return false;
  }
  while (std::getline(in, row)) {
    std::vector<std::string> fields;
    std::stringstream cut(row);
    for (std::string f; std::getline(cut, f, ',');) fields.push_back(f);
    if (fields.size() != 10 || fields[3].size() != 10) {
      why = "journal row: " + row.substr(0, 60);
      return false;
    }
    ++counts[fields[3]];
  }
  return true;
}

bool StoreCounts(const std::string& path, std::map<std::string, int>& counts, std::string& why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    why = "store: cannot open";
    sqlite3_close(db);
    return false;
  }
  bool ok = true;
  auto each = [&](const char* sql, auto&& row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      why = std::string("store: ") + sqlite3_errmsg(db);
      ok = false;
      return;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
    sqlite3_finalize(stmt);
  };
  each("PRAGMA integrity_check", [&](sqlite3_stmt* s) {
    const std::string text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (text != "ok") {
      why = "integrity_check: " + text;
      ok = false;
    }
  });
  if (ok) {
    each("SELECT source FROM records", [&](sqlite3_stmt* s) {
      ++counts[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))];
    });
  }
  sqlite3_close(db);
  return ok;
}

Verdict Recover(const std::string& folder, const std::string& journal, const std::string& store,
                int reads, const std::vector<std::string>& sources) {
  Verdict v;
  auto line = Controller(reads);
  test::LossyLine transport(*line, 0, 0);
  Link link;
  link.UseTransport(transport, LinkKind::kTcp);
  CollectionPlan plan;
  plan.address = kAddress;
  plan.journal_path = folder + journal;
  plan.store = folder + store;
  Collection collection;
  CollectionStep step = CollectionStep::kNone;
  std::string error;
  if (!collection.Open(plan, step, error)) {
    v.ok = false;
    v.why = "open: " + error;
    v.lost = kRecords;
    return v;
  }
  QuietHost host;
  CollectOptions options;
  options.until_empty = true;
  options.fast_failure_ms = 0;
  options.on_notice = [](const std::string&) {};
  const CollectTally tally = collection.Run(link, host, options);
  if (tally.journal_failed || tally.at_risk > 0 || tally.lost > 0) {
    v.ok = false;
    v.why = "recovery: " + tally.sink_error + " at risk " + std::to_string(tally.at_risk);
  }
  std::map<std::string, int> in_journal, in_store;
  std::string why;
  if (!JournalCounts(plan.journal_path, in_journal, why) ||
      !StoreCounts(*plan.store, in_store, why)) {
    v.ok = false;
    v.why = why;
  }
  for (const std::string& s : sources) {
    const int j = in_journal[s], st = in_store[s];
    if (j == 0 || st == 0) ++v.lost;
    if (j > 1 || st > 1) ++v.doubled;
  }
  if (in_journal.size() > sources.size() || in_store.size() > sources.size()) {
    v.ok = false;
    v.why = "records that were never on the controller";
  }
  if (v.lost > 0 || v.doubled > 0) {
    v.ok = false;
    if (v.why.empty()) {
      v.why = std::to_string(v.lost) + " lost, " + std::to_string(v.doubled) + " doubled";
    }
  }
  return v;
}

// Writes the state's files under `folder` in place of the traced root.
void Materialise(const std::map<std::string, std::optional<std::string>>& state,
                 const std::string& root, const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [path, content] : state) {
    const std::string target = folder + path.substr(root.size());
    if (!content) {
      fs::create_directories(target);
      continue;
    }
    // SQLite rebuilds its shared-memory index at the first open after a
    // crash; what the file held does not matter.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, "-shm") == 0) continue;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content->data(), static_cast<std::streamsize>(content->size()));
  }
}

struct Figures {
  long tried = 0, passed = 0, lost = 0, doubled = 0;
  std::string first_failure;
};

// The states of one replay of the trace: at every prefix, the cut that
// keeps everything issued and `random_cuts` cuts that keep what was flushed.
Figures Replay(const std::vector<Op>& ops, const std::vector<bool>& frame_reads, bool barriers,
               int random_cuts, std::size_t every, const std::string& root,
               const std::string& folder, const std::string& journal, const std::string& store) {
  const std::vector<std::string> sources = Sources();
  std::mt19937 random(barriers ? 20261218 : 4242);
  Disk disk(root, barriers);
  Figures f;
  int reads = 0;
  std::size_t frame = 0;
  std::size_t k = 0;
  auto try_state = [&](bool everything) {
    Materialise(disk.Cut(random, everything), root, folder);
    const Verdict v = Recover(folder, journal, store, reads, sources);
    ++f.tried;
    if (v.ok) ++f.passed;
    f.lost += v.lost;
    f.doubled += v.doubled;
    if (!v.ok && f.first_failure.empty()) {
      f.first_failure = (everything ? "prefix" : "cut") + std::string(" at operation ") +
                        std::to_string(k) + " of " + std::to_string(ops.size()) + " with " +
                        std::to_string(reads) + " records read: " + v.why;
    }
  };
  for (k = 0; k <= ops.size(); ++k) {
    if (k % every == 0 || k == ops.size()) {
      if (barriers) try_state(true);
      for (int i = 0; i < random_cuts; ++i) try_state(false);
    }
    if (k == ops.size()) break;
    disk.Apply(ops[k]);
    if (ops[k].op == 'L') {
      for (char c : ops[k].data) {
        if (c == '\r' && frame < frame_reads.size() && frame_reads[frame++]) ++reads;
      }
    }
  }
  return f;
}

TEST(PowerCut, EveryStateKeepsEveryRecordOnce) {
  test::TempDir dir("rt8100-powercut");
  ASSERT_FALSE(dir.path().empty());
  const std::string root = dir.File("disk");
  const std::string trace = dir.File("trace");
  const std::string journal = "/records/controller-0-1.csv";
  const std::string store = "/records.sqlite";
  ASSERT_TRUE(fs::create_directories(root));

  // Two runs, as a technician's would go: one ends after some records (the
  // store closed, its log copied into it), the next empties the ring.
  auto line = Controller(0);
  std::vector<bool> frame_reads;
  ASSERT_TRUE(RunTraced(
      *line, root, trace,
      {root + journal, root + store, std::to_string(kBatch), std::to_string(kFirstRunCount)},
      frame_reads));
  ASSERT_TRUE(RunTraced(*line, root, trace,
                        {root + journal, root + store, std::to_string(kBatch), "0"}, frame_reads));
  ASSERT_EQ(line->controllers()[0]->records.Unread(), 0);
  const std::vector<Op> ops = ReadTrace(trace);
  long flushes = 0, writes = 0;
  for (const Op& op : ops) {
    flushes += op.op == 'S';
    writes += op.op == 'W';
  }
  ASSERT_GT(flushes, kRecords / kBatch) << "the trace shows no flush a batch";

  // The states go to memory when it can hold them: what is tried is the
  // recovery, not this machine's disk.
  struct InMemory {
    std::string path;
    ~InMemory() {
      if (!path.empty()) fs::remove_all(path);
    }
  } memory;
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
    char name[] = "/dev/shm/rt8100-powercut-XXXXXX";
    if (::mkdtemp(name) != nullptr) memory.path = name;
  }
  const std::string folder = (memory.path.empty() ? dir.path() : memory.path) + "/state";

  const Figures f = Replay(ops, frame_reads, true, 2, 1, root, folder, journal, store);
  std::printf(
      "power cut: %zu operations (%ld writes, %ld flushes); %ld states tried, %ld passed, %ld "
      "records lost, %ld doubled\n",
      ops.size(), writes, flushes, f.tried, f.passed, f.lost, f.doubled);
  EXPECT_GE(f.tried, 1000);
  EXPECT_EQ(f.passed, f.tried) << f.first_failure;
  EXPECT_EQ(f.lost, 0);
  EXPECT_EQ(f.doubled, 0);

  // Without its flushes the same collection is damaged by a power cut: the
  // check sees it.
  const Figures control =
      Replay(ops, frame_reads, false, 1, ops.size() / 100 + 1, root, folder, journal, store);
  std::printf("control without flushes: %ld states tried, %ld passed, %ld records lost\n",
              control.tried, control.passed, control.lost);
  EXPECT_LT(control.passed, control.tried) << "the check saw no damage without flushes";
}

}  // namespace
}  // namespace rt8100::jobs
