// Writes that cannot lose a controller's users, against the simulator's
// controller in-process: the import's check before deleting, the report of
// a stopped import, snapshots, the initialisation and deletion behind one,
// and the sync that writes only the differences.
#include <sys/stat.h>

#include <algorithm>

#include "grant_fixture.h"
#include "jobs/grants/grant_sync.h"
#include "jobs/grants/safe_writes.h"
#include "jobs/grants/snapshots.h"
#include "support/write_counter.h"

namespace rt8100::jobs {
namespace {

using test::WriteCounter;

std::string UserLine(const UserGrant& u) {
  return GrantUserLine(u) + "\r\n";
}

const UserGrant kFourth{"0000000444", "00000004", "4444", "2032-01-01", "40"};
const UserGrant kFifth{"0000000555", "00000005", "5555", "2033-01-01", "40"};

class SafeWriteTest : public GrantJobTest {
 protected:
  std::vector<std::string> HeldLines() {
    std::vector<std::string> out;
    for (const auto& s : Held()) out.push_back(GrantUserLine(s.user));
    return out;
  }
  static std::vector<std::string> UserLinesOf(const std::vector<UserGrant>& users) {
    std::vector<std::string> out;
    for (const auto& u : users) out.push_back(GrantUserLine(u));
    return out;
  }
  static std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string error;
    EXPECT_TRUE(ReadGrantFile(path, lines, error)) << error;
    return lines;
  }
  SyncOutcome Sync(const std::string& file, bool dry_run = false) {
    SyncOptions options;
    options.dry_run = dry_run;
    return SyncGrants(sim_->link, host_, file, kPasswords, options);
  }
};

// ------------------------------------------------- check before deleting ---

// A file with a refused line, or without any user line, is refused whole
// before anything is sent: no write reaches the controller and its users
// stay as they were.
TEST_F(SafeWriteTest, ABadFileDeletesNothing) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<int> refused_lines;
    bool no_user_line;
    Lines error_lines;
  };
  const Case cases[] = {
      {"refused line",
       "$h\r\n" + UserLine(kFirst) + "0000000X 0000000009 1111 40 2030-01-01\r\n" +
           UserLine(kSecond),
       {3},
       false,
       {"  第 3 行不能导入：the user ID is not 8 decimal digits",
        "  授权文件中有 1 行不能导入，未删除任何用户"}},
      {"header only", "$h\r\n$h2\r\n\r\n", {}, true, {"  授权文件中没有用户行，未删除任何用户"}},
  };
  MakeSim();
  Seed({kThird, kFourth});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.file);
    RecordingHost host;
    WriteCounter counter;
    sim_->link.AddListener(counter);
    const GrantJobOutcome outcome = StartGrantImport(sim_->link, host, Start(path_));
    sim_->link.RemoveListener(counter);
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.no_user_line, c.no_user_line);
    std::vector<int> refused;
    for (const auto& r : outcome.refused) refused.push_back(r.line);
    EXPECT_EQ(refused, c.refused_lines);
    Lines expected{"权限确认成功"};
    expected.insert(expected.end(), c.error_lines.begin(), c.error_lines.end());
    EXPECT_EQ(host.lines, expected);
    EXPECT_EQ(counter.writes, 0);
    EXPECT_EQ(HeldLines(), UserLinesOf({kThird, kFourth}));
  }
}

// The operator's "go on" (console dialog, --skip-bad-lines) imports the
// rest; the job still counts as failed.
TEST_F(SafeWriteTest, GoingOnWithoutRefusedLinesImportsTheRest) {
  MakeSim();
  Seed({kThird});
  WriteFile(UserLine(kFirst) + "00000009 00000000ZZ 1111 40 2030-01-01\r\n" + UserLine(kSecond));
  std::vector<RefusedGrantLine> asked;
  GrantStart start = Start(path_);
  start.safety.go_on_without = [&asked](const std::vector<RefusedGrantLine>& refused) {
    asked = refused;
    return true;
  };
  const GrantJobOutcome outcome = StartGrantImport(sim_->link, host_, start);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].line, 2);
  EXPECT_TRUE(outcome.completed);
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(HeldLines(), UserLinesOf({kFirst, kSecond}));
}

// Asked before the first deletion with the address, the users held and the
// users to add; "no" changes nothing and takes no snapshot.
TEST_F(SafeWriteTest, TheConfirmationIsAskedOnceAndNoChangesNothing) {
  MakeSim();
  Seed({kThird, kFourth, kFifth});
  WriteFile("$h\r\n" + UserLine(kFirst) + UserLine(kSecond));
  for (bool go : {false, true}) {
    std::vector<DestructiveWrite> asked;
    GrantStart start = Start(path_);
    start.safety.confirm = [&](const DestructiveWrite& w) {
      asked.push_back(w);
      return WriteGoAhead{go, false};
    };
    RecordingHost host;
    const GrantJobOutcome outcome = StartGrantImport(sim_->link, host, start);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].address.id, 1);
    EXPECT_EQ(asked[0].users_to_add, 2);
    EXPECT_EQ(outcome.cancelled, !go);
    EXPECT_TRUE(outcome.snapshot.empty());
    if (!go) {
      EXPECT_EQ(asked[0].users_now, 3);
      EXPECT_EQ(host.lines, (Lines{"权限确认成功", "  已取消，未删除任何用户"}));
      EXPECT_EQ(Held().size(), 3u);
    } else {
      EXPECT_TRUE(outcome.ok());
      EXPECT_EQ(HeldLines(), UserLinesOf({kFirst, kSecond}));
    }
  }
  EXPECT_TRUE(ListSnapshots(SnapshotDir()).empty());
}

// ------------------------------------------- stopped import and restore ---

// Stopped after its first add, the import says how far it got and where the
// snapshot is; syncing that snapshot gives the controller its users back
// exactly.
TEST_F(SafeWriteTest, AStoppedImportReportsItsProgressAndItsSnapshotRestores) {
  MakeSim();
  const std::vector<UserGrant> before{kFirst, kSecond, kThird};
  Seed(before);
  WriteFile("$h\r\n" + UserLine(kFourth) + UserLine(kFifth) + "\r\n" +
            "00000006 0000000666 6666 40 2030-01-01\r\n");
  // Rounds: four positions of the snapshot's read, before the deletion, the
  // header, the two users; pressed while the second user was added, found
  // before the next line.
  host_.stop_at_round = 9;
  const GrantJobOutcome outcome = StartGrantImport(sim_->link, host_, Start(path_));
  EXPECT_FALSE(outcome.completed);
  ASSERT_TRUE(outcome.interrupted.has_value());
  ASSERT_FALSE(outcome.snapshot.empty());
  const WriteProgress& p = *outcome.interrupted;
  EXPECT_EQ(WriteProgressText(p),
            "deleted all 3 users; added 2 of 3; line 5 not sent; the users "
            "as they were are in " +
                outcome.snapshot);
  const Lines tail(host_.lines.end() - 3, host_.lines.end());
  EXPECT_EQ(tail, (Lines{"已删除全部 3 个用户；已导入 2/3 个；第 5 行未发送；原有用户的快照：" +
                             outcome.snapshot,
                         "  已导入 2 个，失败 0 个，未发送 1 行", "导入门禁授权结束"}));

  struct stat st {};
  ASSERT_EQ(::stat(outcome.snapshot.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(SnapshotDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  RecordingHost sync_host;
  const SyncOutcome sync = SyncGrants(sim_->link, sync_host, outcome.snapshot, kPasswords, {});
  EXPECT_TRUE(sync.job.ok()) << sync_host.lines.back();
  EXPECT_EQ(SyncSummary(sync.counts), "3 added, 2 deleted, 0 changed, 0 unchanged");
  EXPECT_EQ(HeldLines(), UserLinesOf(before));
}

TEST(WriteProgressText, WordsUnknownCountsRangesAndNoSnapshot) {
  WriteProgress p;
  p.deleted = 37;
  p.to_add = 35;
  p.added = 15;
  p.first_not_sent = 16;
  p.last_user_line = 35;
  p.snapshot = "/s/controller-0-1-20260101T000000.txt";
  EXPECT_EQ(WriteProgressText(p),
            "deleted all 37 users; added 15 of 35; lines 16\u201335 not sent; the users as they "
            "were are in /s/controller-0-1-20260101T000000.txt");
  EXPECT_EQ(WriteProgressTextZh(p),
            "已删除全部 37 个用户；已导入 15/35 个；第 16\u201335 行未发送；原有用户的快照：/s/"
            "controller-0-1-20260101T000000.txt");
  p.deleted = -1;
  p.first_not_sent = 0;
  p.snapshot.clear();
  EXPECT_EQ(WriteProgressText(p), "deleted all users; added 15 of 35; no snapshot was taken");
}

// ------------------------------------------------------------ snapshots ---

TEST_F(SafeWriteTest, SnapshotsAreNamedByControllerAndTimeAndListedPerController) {
  EXPECT_EQ(SnapshotFileName({3, 100}, {2026, 1, 2}, {3, 4, 5}),
            "controller-3-100-20260102T030405.txt");
  EXPECT_EQ(SnapshotFolder(), SnapshotDir());
  std::string a, b, c, error;
  ASSERT_TRUE(ReserveSnapshotFile(SnapshotDir(), "controller-0-1-20260102T030405.txt", a, error));
  ASSERT_TRUE(ReserveSnapshotFile(SnapshotDir(), "controller-0-1-20260102T030405.txt", b, error));
  ASSERT_TRUE(ReserveSnapshotFile(SnapshotDir(), "controller-0-2-20250102T030405.txt", c, error));
  EXPECT_EQ(b, SnapshotDir() + "/controller-0-1-20260102T030405-2.txt");
  std::string beside;
  ASSERT_TRUE(WriteBesideSnapshot(a, "read-all", {"x"}, beside, error));
  std::ofstream(SnapshotDir() + "/notes.txt") << "not a snapshot";

  std::vector<std::string> all;
  for (const auto& e : ListSnapshots(SnapshotDir())) all.push_back(e.path + " " + e.taken);
  EXPECT_EQ(all, (Lines{c + " 2025-01-02 03:04:05", a + " 2026-01-02 03:04:05",
                        b + " 2026-01-02 03:04:05"}));
  const auto one = ListSnapshots(SnapshotDir(), ControllerAddress{0, 2});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].path, c);
}

// Two buses both have a 0:1: each link's snapshots have a folder of their
// own, the listing names the link, and the snapshots from before folders
// per link go to the first link that takes one of that address.
TEST_F(SafeWriteTest, SnapshotsOfTwoBusesWithOneAddressAreKeptApart) {
  host_.address = {0, 1};
  std::string old, error;
  ASSERT_TRUE(ReserveSnapshotFile(SnapshotDir(), "controller-0-1-20250101T000000.txt", old, error));
  ASSERT_TRUE(ReserveSnapshotFile(SnapshotDir(), "controller-0-2-20250101T000000.txt", old, error));
  const std::vector<StoredGrant> none;
  std::string on_a, on_b;
  SnapshotPlace a, b;
  a.link = "tcp:127.0.0.1:2001";
  b.link = "serial:lap-3:/dev/ttyUSB0";
  ASSERT_TRUE(WriteSnapshot(host_, none, a, on_a, error)) << error;
  ASSERT_TRUE(WriteSnapshot(host_, none, b, on_b, error)) << error;
  EXPECT_EQ(on_a.rfind(SnapshotDir() + "/tcp_127.0.0.1_2001/controller-0-1-", 0), 0u) << on_a;
  EXPECT_EQ(on_b.rfind(SnapshotDir() + "/serial_lap-3_dev_ttyUSB0/controller-0-1-", 0), 0u);

  std::vector<std::string> links;
  for (const auto& e : ListSnapshots(SnapshotDir(), ControllerAddress{0, 1})) {
    links.push_back(e.link);
  }
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (Lines{"serial:lap-3:/dev/ttyUSB0", "tcp:127.0.0.1:2001", "tcp:127.0.0.1:2001"}))
      << "the old 0:1 snapshot moved to the first link's folder";
  const auto other = ListSnapshots(SnapshotDir(), ControllerAddress{0, 2});
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].link, "") << "another address's snapshot stays where it was";
}

// Before an initialisation the users and the read-all output are kept; a
// controller that will not give its users stops the job before any write.
TEST_F(SafeWriteTest, InitialisationKeepsUsersAndReadAllOutputFirst) {
  MakeSim();
  Seed({kFirst, kSecond});
  std::string snapshot;
  const JobOutcome outcome =
      InitialiseWithSnapshot(sim_->link, host_, InitLogOnPasswords{}, {}, &snapshot);
  EXPECT_EQ(outcome.failures, 0);
  EXPECT_TRUE(Held().empty());
  const auto lines = FileLines(snapshot);
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end()), UserLinesOf({kFirst, kSecond}));
  const std::string beside = snapshot.substr(0, snapshot.size() - 4) + "-read-all.txt";
  EXPECT_FALSE(FileLines(beside).empty());
  EXPECT_EQ(host_.lines[1], "  已保存快照（2 个用户）：" + snapshot);
  EXPECT_EQ(host_.lines[2], "  已保存读取的全部信息：" + beside);

  // Wrong passwords: the log-on fails and nothing is written.
  Seed({kFirst});
  RecordingHost host;
  WriteCounter counter;
  sim_->link.AddListener(counter);
  const JobOutcome refused =
      InitialiseWithSnapshot(sim_->link, host, InitLogOnPasswords{"0000", "000000"}, {});
  sim_->link.RemoveListener(counter);
  EXPECT_GT(refused.failures, 0);
  EXPECT_EQ(counter.writes, 0);
  EXPECT_EQ(Held().size(), 1u);
}

TEST_F(SafeWriteTest, DeleteAllUsersKeepsThemFirstOrDeletesNothing) {
  sim::ControllerSettings settings;
  settings.require_logon_for_user_reads = true;
  MakeSim(settings);
  Seed({kFirst, kSecond});
  // Not logged on: the users cannot be read, so none is deleted.
  DeleteAllOutcome outcome = DeleteAllUsersWithSnapshot(sim_->link, host_, {});
  EXPECT_TRUE(outcome.snapshot_failed);
  EXPECT_EQ(Held().size(), 2u);

  ASSERT_EQ(sim_->LogOn(), 0);
  outcome = DeleteAllUsersWithSnapshot(sim_->link, host_, {});
  EXPECT_FALSE(outcome.snapshot_failed);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(Held().empty());
  const auto lines = FileLines(outcome.snapshot);
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end()), UserLinesOf({kFirst, kSecond}));
}

// A stop found after the snapshot and before the deletion leaves every user
// in place, in the import and in the deletion of all users alike.
TEST_F(SafeWriteTest, AStopAfterTheSnapshotDeletesNothing) {
  MakeSim();
  Seed({kFirst, kSecond, kThird});
  WriteFile("$h\r\n" + UserLine(kFourth));
  // Rounds: four positions of the snapshot's read, then before the deletion.
  host_.stop_at_round = 5;
  const GrantJobOutcome import = ImportGrants(sim_->link, host_, path_, kPasswords);
  EXPECT_FALSE(import.completed);
  EXPECT_FALSE(import.snapshot.empty());
  EXPECT_EQ(host_.lines.back(), "  未删除任何用户");
  EXPECT_EQ(Held().size(), 3u);

  RecordingHost host;
  host.stop_at_round = 5;
  const DeleteAllOutcome deletion = DeleteAllUsersWithSnapshot(sim_->link, host, {});
  EXPECT_TRUE(deletion.stopped);
  EXPECT_FALSE(deletion.snapshot.empty());
  EXPECT_EQ(Held().size(), 3u);
}

// ----------------------------------------------------------------- sync ---

// Only the differences are written: the missing user is deleted, the
// differing one replaced, the new one added; a card moving from a deleted
// user to a new one is taken because every deletion comes first.
TEST_F(SafeWriteTest, SyncWritesOnlyTheDifferences) {
  MakeSim();
  Seed({kFirst, kSecond, kThird});
  UserGrant changed = kSecond;
  changed.password = "7777";
  UserGrant takes_card = kFourth;
  takes_card.card_number = kThird.card_number;
  WriteFile("$h\r\n" + UserLine(kFirst) + UserLine(changed) + UserLine(takes_card));
  ASSERT_EQ(sim_->LogOn(), 0);
  WriteCounter counter;
  sim_->link.AddListener(counter);
  const SyncOutcome outcome = Sync(path_);
  sim_->link.RemoveListener(counter);
  EXPECT_TRUE(outcome.job.ok());
  EXPECT_EQ(counter.writes, 4);  // two deletions, two adds
  const Lines tail(host_.lines.end() - 4, host_.lines.end());
  EXPECT_EQ(tail,
            (Lines{"deleted user ID 00000003 (position 3)",
                   "changed user ID 00000002 (line 3): password file \"7777\" controller \"9462\"",
                   "added user ID 00000004 card 0000000333 (line 4)",
                   "1 added, 1 deleted, 1 changed, 1 unchanged"}));
  auto held = HeldLines();
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, UserLinesOf({kFirst, changed, takes_card}));
  EXPECT_EQ(ListSnapshots(SnapshotDir()).size(), 1u);
}

// A change whose add is refused (here the new card belongs to a user that
// stays) puts the earlier version back and says so.
TEST_F(SafeWriteTest, SyncPutsBackAUserWhoseNewVersionIsRefused) {
  MakeSim();
  Seed({kFirst, kSecond});
  UserGrant clash = kSecond;
  clash.card_number = kFirst.card_number;
  WriteFile(UserLine(kFirst) + UserLine(clash));
  const SyncOutcome outcome = Sync(path_);
  EXPECT_TRUE(outcome.job.completed);
  EXPECT_FALSE(outcome.job.ok());
  EXPECT_NE(
      std::find(host_.lines.begin(), host_.lines.end(),
                "could not change user ID 00000002 (line 2): the add failed: controller answered "
                "231 (卡号重复); its earlier version was added back"),
      host_.lines.end());
  EXPECT_EQ(SyncSummary(outcome.counts), "0 added, 0 deleted, 0 changed, 1 unchanged");
  auto held = HeldLines();
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, UserLinesOf({kFirst, kSecond}));
}

TEST_F(SafeWriteTest, SyncDryRunSendsNoWriteAndKeepsNoSnapshot) {
  MakeSim();
  Seed({kFirst, kSecond});
  WriteFile(UserLine(kFirst) + UserLine(kThird));
  WriteCounter counter;
  sim_->link.AddListener(counter);
  const SyncOutcome outcome = Sync(path_, true);
  sim_->link.RemoveListener(counter);
  EXPECT_TRUE(outcome.job.ok());
  EXPECT_EQ(counter.writes, 0);
  EXPECT_EQ(host_.lines.back(),
            "plan: 1 to add, 1 to delete, 0 to change, 1 unchanged; nothing sent");
  EXPECT_EQ(HeldLines(), UserLinesOf({kFirst, kSecond}));
  EXPECT_TRUE(ListSnapshots(SnapshotDir()).empty());
}

// A repeated user ID leaves that user as the controller holds it; the file
// is refused like the import's unless the operator goes on; a file without
// users would empty the controller and is refused.
TEST_F(SafeWriteTest, SyncRefusesAmbiguousOrEmptyFiles) {
  MakeSim();
  Seed({kFirst, kSecond});
  UserGrant other = kSecond;
  other.password = "1212";
  WriteFile(UserLine(kSecond) + UserLine(other));
  EXPECT_FALSE(Sync(path_).job.completed);
  EXPECT_EQ(host_.lines.back(), "  授权文件中有 1 行不能导入，未做任何更改");

  WriteFile("$only a header\r\n");
  const SyncOutcome empty = Sync(path_);
  EXPECT_TRUE(empty.job.no_user_line);
  EXPECT_EQ(Held().size(), 2u);

  WriteFile(UserLine(kSecond) + UserLine(other));
  SyncOptions go_on;
  go_on.safety.skip_bad_lines = true;
  // Neither line of the repeated user ID is the one meant: not even the
  // first is planned.
  go_on.dry_run = true;
  RecordingHost planned;
  SyncGrants(sim_->link, planned, path_, kPasswords, go_on);
  EXPECT_EQ(planned.lines.back(),
            "plan: 0 to add, 1 to delete, 0 to change, 0 unchanged; nothing sent");
  go_on.dry_run = false;
  RecordingHost host;
  const SyncOutcome outcome = SyncGrants(sim_->link, host, path_, kPasswords, go_on);
  // kFirst is not in the file and goes; kSecond is left as it is.
  EXPECT_EQ(SyncSummary(outcome.counts), "0 added, 1 deleted, 0 changed, 0 unchanged");
  EXPECT_EQ(HeldLines(), UserLinesOf({kSecond}));
}

TEST(SyncSummary, GroupsThousands) {
  EXPECT_EQ(SyncSummary({3, 1, 2, 1240}), "3 added, 1 deleted, 2 changed, 1,240 unchanged");
  EXPECT_EQ(SyncSummary({0, 0, 0, 1234567}), "0 added, 0 deleted, 0 changed, 1,234,567 unchanged");
}

}  // namespace
}  // namespace rt8100::jobs
