// Every job routine against a controller that never answers, ended by the
// host after N exchanges in a row without a reply (rt8100ctl's
// --give-up-after N, a site's give_up_after): the running flag is read
// before every exchange, so exactly N requests reach the line, or fewer when
// the job ends on its own first (a refused log-on, a refused count).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/datetime.h"
#include "jobs/grants/auto_add_users.h"
#include "jobs/grants/grant_file.h"
#include "jobs/grants/grant_jobs.h"
#include "jobs/grants/grant_sync.h"
#include "jobs/grants/safe_writes.h"
#include "jobs/line/line_watch.h"
#include "jobs/readout/controller_init.h"
#include "jobs/readout/read_all.h"
#include "jobs/readout/segment_reads.h"
#include "jobs/readout/status_watch.h"
#include "jobs/records/record_collection.h"
#include "jobs/site/site_run.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace rt8100::jobs {
namespace {

// A line with nothing behind it; counts the requests written to it.
class SilentLine final : public Transport {
 public:
  bool WriteFrame(const std::string&) override {
    ++requests;
    return true;
  }
  bool ReadFrame(std::string& reply, int) override {
    reply.clear();
    return false;
  }
  bool EchoesRequests() const override { return false; }
  int requests = 0;
};

// Runs while the line watch finds the line alive, as rt8100ctl's host does.
class WatchingHost final : public JobHost {
 public:
  WatchingHost(const Link& link, int give_up_after) : watch_(link, give_up_after) {}
  void AddLine(const std::string&) override {}
  bool Running() const override { return watch_.Check() == LineEnd::kNone; }
  ControllerAddress Address() const override { return {0, 1}; }
  LineEnd end() const { return watch_.end(); }

 private:
  mutable LineWatch watch_;
};

class NoView final : public StatusWatchView {
 public:
  void ClearStatus() override {}
  void AddStatusLine(const std::string&) override {}
  StatusForm Form() const override { return StatusForm::kThreeByte; }
};

class LineEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    // Snapshots go to the test's own folder.
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    grant_file_ = temp_.File("grants.txt");
    Date date{2024, 6, 14};
    TimeOfDay time{5, 10, 30};
    GrantFileWriter file;
    ASSERT_TRUE(file.Create(grant_file_));
    for (const std::string& line :
         {GrantHeaderLine1({0, 1}, date, time), GrantHeaderLine2(), GrantHeaderLine3(),
          GrantUserLine({"0000000444", "00000004", "4444", "2032-01-01", "40"}),
          GrantUserLine({"0000000555", "00000005", "5555", "2033-01-01", "40"})}) {
      ASSERT_TRUE(file.WriteLine(line));
    }
    ASSERT_TRUE(file.Close());
  }

  test::TempDir temp_{"line-end"};
  std::string dir_;
  std::string grant_file_;
};

const GrantPasswords kPasswords{"9462", "539706"};

struct JobCase {
  const char* name;
  std::function<void(Link&, JobHost&, const std::string& grant_file, const std::string& dir)> run;
  // Exchanges after which the job ends by itself on a silent line; 0: never.
  int ends_after = 0;
};

TEST_F(LineEndTest, EveryJobSendsExactlyGiveUpAfterRequestsToASilentLine) {
  CollectOptions collect;
  collect.pause_ms = 0;
  CollectOptions until_empty = collect;
  until_empty.until_empty = true;
  SafeWriteOptions no_snapshot;
  no_snapshot.snapshot = false;

  const std::vector<JobCase> jobs = {
      {"read-all", [](Link& l, JobHost& h, auto&, auto&) { ReadAllInformation(l, h); }},
      {"initialise", [](Link& l, JobHost& h, auto&, auto&) { InitialiseController(l, h, {}); }},
      // The log-on of the snapshot is refused: nothing further is sent.
      {"initialise after a snapshot",
       [](Link& l, JobHost& h, auto&, auto&) {
         InitialiseWithSnapshot(l, h, {}, {true, {}});
       },
       1},
      {"collect-records",
       [&](Link& l, JobHost& h, auto&, auto&) { CollectRecords(l, h, collect); }},
      {"collect-records until empty",
       [&](Link& l, JobHost& h, auto&, auto&) { CollectRecords(l, h, until_empty); }},
      // Without the user count the export ends.
      {"export-grants",
       [](Link& l, JobHost& h, auto&, const std::string& dir) {
         ExportGrants(l, h, dir + "/export.txt", kPasswords);
       },
       1},
      {"export-grants from the log-on",
       [](Link& l, JobHost& h, auto&, const std::string& dir) {
         GrantStart start;
         start.passwords = kPasswords;
         start.choose_file = [dir](const std::string&) { return std::optional(dir + "/e.txt"); };
         StartGrantExport(l, h, start);
       },
       1},
      {"the users as compare-grants and snapshots read them",
       [](Link& l, JobHost& h, auto&, auto&) {
         std::vector<StoredGrant> users;
         std::string error;
         ReadStoredGrants(l, h, &kPasswords, {1000}, users, error);
       }},
      {"import-grants after a snapshot", [](Link& l, JobHost& h, const std::string& file,
                                            auto&) { ImportGrants(l, h, file, kPasswords, {}); }},
      // The count, then the deletion, which fails: nothing is added.
      {"import-grants without a snapshot",
       [&](Link& l, JobHost& h, const std::string& file, auto&) {
         ImportGrants(l, h, file, kPasswords, no_snapshot);
       },
       2},
      {"sync-grants", [](Link& l, JobHost& h, const std::string& file,
                         auto&) { SyncGrants(l, h, file, kPasswords, {}); }},
      {"delete-all-users after a snapshot",
       [](Link& l, JobHost& h, auto&, auto&) {
         DeleteAllUsersWithSnapshot(l, h, {true, {}});
       }},
      {"auto-add users",
       [](Link& l, JobHost& h, auto&, auto&) {
         AutoAddUsers(l, h, {1, 50, "1234", {2030, 1, 1}, 0});
       }},
      {"watch-status",
       [](Link& l, JobHost& h, auto&, auto&) {
         NoView view;
         WatchStatus(l, h, view, 0);
       }},
      {"the week segments read back",
       [](Link& l, JobHost& h, auto&, auto&) { ReadAllWeekSegments(l, h); }},
  };
  for (const JobCase& job : jobs) {
    for (int give_up_after : {1, 3, 8}) {
      SCOPED_TRACE(std::string(job.name) + ", give up after " + std::to_string(give_up_after));
      SilentLine line;
      Link link;
      link.UseTransport(line, LinkKind::kTcp);
      WatchingHost host(link, give_up_after);
      job.run(link, host, grant_file_, dir_);
      const int expected =
          job.ends_after > 0 ? std::min(job.ends_after, give_up_after) : give_up_after;
      EXPECT_EQ(line.requests, expected);
      if (job.ends_after == 0) {
        EXPECT_EQ(host.end(), LineEnd::kSilent);
      }
    }
  }
}

class NoObserver final : public SiteObserver {
 public:
  void RowDone(const SiteRow& r) override { rows.push_back(r); }
  std::vector<SiteRow> rows;
};

// A site's controller on a silent TCP line: each job's steps end at the
// site's give_up_after as the single-controller jobs do.
TEST_F(LineEndTest, EverySiteJobSendsAtMostGiveUpAfterRequestsToASilentController) {
  constexpr int kGiveUpAfter = 3;
  const struct {
    SiteJobKind kind;
    int ends_after;  // 0: only the count ends it
  } jobs[] = {
      {SiteJobKind::kReadClock, 1},       {SiteJobKind::kSetClock, 1},
      {SiteJobKind::kParameterReport, 1}, {SiteJobKind::kReadAll, 0},
      {SiteJobKind::kCollectRecords, 1},  {SiteJobKind::kExportGrants, 1},
      {SiteJobKind::kCompareGrants, 1},   {SiteJobKind::kSyncGrants, 1},
      {SiteJobKind::kInitialise, 0},
  };
  for (const auto& j : jobs) {
    SCOPED_TRACE(SiteJobName(j.kind));
    test::TcpPeer peer;
    peer.Start([](const std::string&) { return std::vector<test::PeerAction>{}; });
    Site site;
    SiteLine line;
    line.name = "hall";
    line.link.kind = LinkKind::kTcp;
    line.link.host = "127.0.0.1";
    line.link.tcp_port = peer.port();
    line.link.timeout_ms = 30;
    line.controllers.push_back({{0, 1}, "door", 1});
    site.lines.push_back(line);
    SiteJob job;
    job.kind = j.kind;
    job.path = SiteJobTakesPath(j.kind)
                   ? (j.kind == SiteJobKind::kExportGrants ? dir_ : grant_file_)
                   : std::string();
    job.give_up_after = kGiveUpAfter;
    NoObserver observer;
    RunSite(site, job, dir_ + "/out", observer, [] { return false; });
    const std::size_t expected = j.ends_after > 0 ? j.ends_after : kGiveUpAfter;
    // The last request was written a whole time-out before the run ended;
    // any request beyond it came earlier still.
    for (int i = 0; i < 500 && peer.Requests().size() < expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    peer.Stop();
    ASSERT_EQ(observer.rows.size(), 1u);
    EXPECT_EQ(observer.rows[0].result, SiteResult::kFailed);
    EXPECT_EQ(peer.Requests().size(), expected) << observer.rows[0].done;
  }
}

}  // namespace
}  // namespace rt8100::jobs
