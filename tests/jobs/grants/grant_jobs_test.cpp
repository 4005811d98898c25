// The export and import jobs against the simulator's controller, in-process:
// log lines, file contents and what the controller holds afterwards.
#include "jobs/grants/grant_jobs.h"

#include <sys/stat.h>

#include "grant_fixture.h"
#include "link/gb2312.h"
#include "sim/demo.h"

namespace rt8100::jobs {
namespace {

// ------------------------------------------------------------- export ---

TEST_F(GrantJobTest, ExportOfAnEmptyControllerHoldsOnlyTheHeader) {
  MakeSim();
  const GrantJobOutcome outcome = StartGrantExport(sim_->link, host_, Start(path_));
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(host_.lines, (Lines{"权限确认成功", "读取用户数量：0", "导出门禁授权开始", "  读取结束",
                                "导出门禁授权结束", ""}));
  EXPECT_EQ(host_.progress_max, 1);
  EXPECT_EQ(running_changes, (std::vector<bool>{true, false}));
  EXPECT_TRUE(UserLinesOfFile().empty());
}

TEST_F(GrantJobTest, ExportSkipsAnEmptyPositionAndWritesUsersInOrder) {
  MakeSim();
  Seed({kFirst, kThird, kSecond});
  ASSERT_EQ(sim_->LogOn(), 0);
  ASSERT_EQ(DeleteUserById(sim_->link, {0, 1}, kThird.user_id), 0);
  ASSERT_EQ(LogOff(sim_->link, {0, 1}), 0);

  EXPECT_TRUE(ExportGrants(sim_->link, host_, path_, kPasswords).ok());
  EXPECT_EQ(host_.lines, (Lines{"读取用户数量：2", "导出门禁授权开始",
                                "  读取第    1 位用户,卡号：0000123456 用户ID：00000001 ",
                                "  读取第    2 位用户,无此用户信息",
                                "  读取第    3 位用户,卡号：00A1B2C3D4 用户ID：00000002 ",
                                "  读取结束", "导出门禁授权结束"}));
  EXPECT_EQ(UserLinesOfFile(), (Lines{"00000001 0000123456 9462 40 2099-12-30",
                                      "00000002 00A1B2C3D4 9462 C0 2030-01-31"}));
  EXPECT_EQ(host_.progress, 2);
  EXPECT_EQ(host_.progress_max, 2);
}

// The short layout lacks password, type and expiry: they come from a read
// by user ID, and never from another user whose low digits collide.
TEST_F(GrantJobTest, ExportOfTheShortLayoutReadsEachUserAgainById) {
  sim::ControllerSettings settings;
  settings.user_layout = sim::UserLayout::kShort;
  MakeSim(settings);
  const UserGrant high_id{"0000000001", "12000001", "1111", "2030-01-01", "41"};
  const UserGrant low_id{"0000000002", "00000001", "2222", "2031-02-02", "80"};
  Seed({high_id, low_id});

  EXPECT_TRUE(ExportGrants(sim_->link, host_, path_, kPasswords).ok());
  EXPECT_EQ(UserLinesOfFile(),
            (Lines{"00000001 0000000001" + std::string(1 + 4 + 1 + 2 + 1 + 10, ' '),
                   "00000001 0000000002 2222 80 2031-02-02"}));
}

TEST_F(GrantJobTest, ExportLogsOnAgainWhenTheLogOnLapsesAndRereadsThePosition) {
  sim::ControllerSettings settings;
  settings.require_logon_for_user_reads = true;
  settings.logon_lapse = 3;  // count, position 1, position 2; then position 3 is refused
  MakeSim(settings);
  Seed({kFirst, kSecond, kThird});

  const GrantJobOutcome outcome = StartGrantExport(sim_->link, host_, Start(path_));
  EXPECT_TRUE(outcome.completed);
  EXPECT_TRUE(outcome.failed);  // the refusal is logged as a failure line
  const Lines expected_middle{"  读取第    3 位用户,失败,错误信息：7", "权限确认成功",
                              "  读取第    3 位用户,卡号：0000000333 用户ID：00000003 "};
  EXPECT_NE(std::search(host_.lines.begin(), host_.lines.end(), expected_middle.begin(),
                        expected_middle.end()),
            host_.lines.end());
  EXPECT_EQ(UserLinesOfFile().size(), 3u);
}

TEST_F(GrantJobTest, StopEndsTheExportAfterTheUserInHandWithAValidFile) {
  MakeSim();
  Seed({kFirst, kSecond, kThird});
  // Rounds: before the count's read, before position 1's; pressed while
  // position 1 was read, found before position 2.
  host_.stop_at_round = 3;
  const GrantJobOutcome outcome = ExportGrants(sim_->link, host_, path_, kPasswords);
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(Lines(host_.lines.end() - 3, host_.lines.end()),
            (Lines{"  读取第    1 位用户,卡号：0000123456 用户ID：00000001 ",
                   "导出未完成：已导出 1/3 个用户", "导出门禁授权结束"}));
  // The file says it is not the controller's whole list, in a "$" line that
  // an import of the original program takes for a header.
  EXPECT_EQ(UserLinesOfFile(), (Lines{"00000001 0000123456 9462 40 2099-12-30",
                                      Utf8ToGb2312("$导出未完成：已导出 1/3 个用户")}));
  // It holds PINs: private to the operator.
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An import (and a sync) refuses it unless told to take it as it stands.
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allowed" : "refused");
    host_.lines.clear();
    host_.stop_at_round = -1;
    host_.running = true;
    ASSERT_EQ(sim_->LogOn(), 0);
    SafeWriteOptions safety;
    safety.snapshot = false;
    safety.allow_partial = allow;
    const GrantJobOutcome imported = ImportGrants(sim_->link, host_, path_, kPasswords, safety);
    EXPECT_EQ(imported.partial_line, allow ? 0 : 5);
    if (!allow) {
      EXPECT_EQ(host_.lines, (Lines{"  授权文件第 5 行表明它是未完成的导出（导出未完成：已导出 "
                                    "1/3 个用户），未删除任何用户"}));
    }
    int count = -1;
    ASSERT_EQ(ReadUserCount(sim_->link, {0, 1}, count), 0);
    EXPECT_EQ(count, allow ? 1 : 3);
  }
}

// A refused count ends the export with a file of the three header lines and
// no end line.
TEST_F(GrantJobTest, ExportWithoutTheCountKeepsOnlyTheHeader) {
  sim::ControllerSettings settings;
  settings.require_logon_for_user_reads = true;
  MakeSim(settings);
  Seed({kFirst});
  const GrantJobOutcome outcome = ExportGrants(sim_->link, host_, path_, kPasswords);
  EXPECT_FALSE(outcome.completed);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(host_.lines, Lines{"  读取用户数量失败！"});
  const Lines lines = SplitGrantLines(Slurp(path_));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], Utf8ToGb2312("$导出未完成：已导出 0 个用户"));
  EXPECT_EQ(lines[1],
            "$\xB8\xF1\xCA\xBD\xA3\xBA"
            "C8_C10_C4_C2_C10");  // GB2312 on disk
}

// Without an operator a position that keeps failing must end the job.
TEST_F(GrantJobTest, ExportStopsAtTheLimitOfFailuresOfOnePosition) {
  sim::ControllerSettings settings;
  settings.require_logon_for_user_reads = true;
  settings.logon_lapse = 2;
  MakeSim(settings);
  Seed({kFirst, kSecond});
  ASSERT_EQ(sim_->LogOn(), 0);
  const GrantJobOutcome outcome =
      ExportGrants(sim_->link, host_, path_, {"0000", "000000"}, ExportLimits{3});
  EXPECT_FALSE(outcome.completed);
  EXPECT_NE(outcome.reason.find("position 2 failed 3 times"), std::string::npos);
  EXPECT_EQ(std::count(host_.lines.begin(), host_.lines.end(), "权限确认失败"), 3);
  EXPECT_EQ(host_.lines.back(), "导出门禁授权结束");
  EXPECT_EQ(UserLinesOfFile().size(), 2u);
  EXPECT_EQ(UserLinesOfFile().back(), Utf8ToGb2312("$导出未完成：已导出 1/2 个用户"));
}

TEST_F(GrantJobTest, ExportNamesAFileItCannotCreateOrWrite) {
  MakeSim();
  Seed({kFirst});
  struct Case {
    std::string path;
    std::string line;
  };
  for (const Case& c :
       {Case{"/nonexistent-dir/g.txt",
             "  创建授权文件失败：/nonexistent-dir/g.txt，No such file or directory"},
        Case{"/dev/full", "  写入授权文件失败：/dev/full，No space left on device"}}) {
    RecordingHost host;
    const GrantJobOutcome outcome = ExportGrants(sim_->link, host, c.path, kPasswords);
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(host.lines, Lines{c.line});
  }
}

// ------------------------------------------------------------- import ---

const std::string kExampleFile =
    "$header one\r\n$header two\r\n$header three\r\n"
    "00000001 0000123456 9462 40 2099-12-30\r\n"
    "00000002 00A1B2C3D4 9462 C0 2030-01-31\r\n";

TEST_F(GrantJobTest, ImportReplacesTheControllersUsers) {
  MakeSim();
  Seed({kThird});
  WriteFile(kExampleFile);
  const GrantJobOutcome outcome = StartGrantImport(sim_->link, host_, Start(path_));
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(host_.lines, (Lines{"权限确认成功", "  已保存快照（1 个用户）：" + outcome.snapshot,
                                "  删除所有用户成功 ", "导入门禁授权开始",
                                "  增加 用户ID:00000001 卡号:0000123456 成功",
                                "  增加 用户ID:00000002 卡号:00A1B2C3D4 成功",
                                "  已导入 2 个，失败 0 个，未发送 0 行", "导入门禁授权结束"}));
  EXPECT_EQ(host_.progress, 5);
  EXPECT_EQ(host_.progress_max, 5);
  const auto held = Held();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].user.user_id, "00000001");
  EXPECT_EQ(held[1].user.card_number, "00A1B2C3D4");
}

// An empty controller answers the deletion with 228; blank lines are
// skipped; missing or impossible columns take their defaults; a line the
// command would refuse is reported with -3 in its place when the operator
// chose to go on without it.
TEST_F(GrantJobTest, ImportTakesLinesAsCutAndGoesOnPastRefusals) {
  MakeSim();
  WriteFile(
      "$h\r\n"
      "00000001 0000000001 1111\r\n"
      "   \r\n"
      "\r\n"
      "00000002 0000000002 2222 80 2099-13-01\r\n"
      "00000003\r\n"
      "00000004 0000000004 4444 4F 2030-02-30\r\n");
  ASSERT_EQ(sim_->LogOn(), 0);
  SafeWriteOptions skip;
  skip.skip_bad_lines = true;
  skip.snapshot = false;
  const GrantJobOutcome outcome = ImportGrants(sim_->link, host_, path_, kPasswords, skip);
  EXPECT_TRUE(outcome.completed);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(host_.lines,
            (Lines{"  第 6 行不能导入：the card number is not 10 hexadecimal digits (0-9, A-F)",
                   "  不能导入的 1 行将记为失败", "  删除所有用户成功 ", "导入门禁授权开始",
                   "  增加 用户ID:00000001 卡号:0000000001 成功",
                   "  增加 用户ID:00000002 卡号:0000000002 成功",
                   "  增加 用户ID:00000003 卡号:           失败,错误信息：-3",
                   "  增加 用户ID:00000004 卡号:0000000004 成功",
                   "  已导入 3 个，失败 1 个，未发送 0 行", "导入门禁授权结束"}));
  const auto held = Held();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0].user.user_type, "FF");
  EXPECT_EQ(held[0].user.expiry, "2099-12-31");
  EXPECT_EQ(held[1].user.expiry, "2099-12-31");
  EXPECT_EQ(held[2].user.user_type, "4F");
  EXPECT_EQ(held[2].user.expiry, "2099-12-31");
}

TEST_F(GrantJobTest, ImportWordsDuplicatesAndEndsWhenTheStoreIsFull) {
  sim::ControllerSettings settings;
  settings.user_capacity = 2;
  MakeSim(settings);
  WriteFile(
      "00000001 0000000001 1111 40 2030-01-01\r\n"
      "00000001 0000000009 1111 40 2030-01-01\r\n"
      "00000009 0000000001 1111 40 2030-01-01\r\n"
      "00000001 0000000001 1111 40 2030-01-01\r\n"
      "00000002 0000000002 1111 40 2030-01-01\r\n"
      "00000003 0000000003 1111 40 2030-01-01\r\n"
      "00000004 0000000004 1111 40 2030-01-01\r\n");
  ASSERT_EQ(sim_->LogOn(), 0);
  // Going on past the repeats the check found: each is sent all the same and
  // the controller's refusal logged.
  SafeWriteOptions go_on;
  go_on.skip_bad_lines = true;
  const GrantJobOutcome outcome = ImportGrants(sim_->link, host_, path_, kPasswords, go_on);
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(
      host_.lines,
      (Lines{
          "  第 2 行不能导入：the user ID 00000001 is already on line 1",
          "  第 3 行不能导入：the card number 0000000001 is already on line 1",
          "  第 4 行不能导入：the user ID 00000001 is already on line 1",
          "  不能导入的 3 行将记为失败", "  已保存快照（0 个用户）：" + outcome.snapshot,
          "  删除所有用户成功 ", "导入门禁授权开始", "  增加 用户ID:00000001 卡号:0000000001 成功",
          "  增加 用户ID:00000001 卡号:0000000009 失败，用户号重复",
          "  增加 用户ID:00000009 卡号:0000000001 失败，卡号重复",
          "  增加 用户ID:00000001 卡号:0000000001 失败，用户号卡号重复",
          "  增加 用户ID:00000002 卡号:0000000002 成功",
          "  增加 用户ID:00000003 卡号:0000000003 失败，数量已满",
          "已删除全部 0 个用户；已导入 2/7 个；第 7 行未发送；原有用户的快照：" + outcome.snapshot,
          "  已导入 2 个，失败 4 个，未发送 1 行", "导入门禁授权结束"}));
  EXPECT_EQ(host_.progress, 5);
}

// A file the controller would refuse in part once every user is deleted is
// refused before anything is deleted, naming both lines of each repeat.
TEST_F(GrantJobTest, ImportRefusesRepeatsBeforeDeletingAnything) {
  MakeSim();
  Seed({kFirst, kSecond});
  WriteFile(
      "00000005 0000000005 1111 40 2030-01-01\r\n"
      "00000006 0000000006 1111 40 2030-01-01\r\n"
      "00000005 0000000007 1111 40 2030-01-01\r\n"
      "00000008 0000000006 1111 40 2030-01-01\r\n");
  ASSERT_EQ(sim_->LogOn(), 0);
  const GrantJobOutcome outcome = ImportGrants(sim_->link, host_, path_, kPasswords);
  EXPECT_TRUE(outcome.failed);
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(outcome.refused.size(), 2u);
  EXPECT_EQ(host_.lines,
            (Lines{"  第 3 行不能导入：the user ID 00000005 is already on line 1",
                   "  第 4 行不能导入：the card number 0000000006 is already on line 2",
                   "  授权文件中有 2 行不能导入，未删除任何用户"}));
  const auto held = Held();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].user.user_id, kFirst.user_id);
  EXPECT_EQ(held[1].user.user_id, kSecond.user_id);
}

TEST_F(GrantJobTest, ImportLogsOnAgainAndSkipsTheRefusedLine) {
  sim::ControllerSettings settings;
  settings.logon_lapse = 3;  // the snapshot's read, the deletion and the first add
  MakeSim(settings);
  WriteFile(kExampleFile + "00000003 0000000333 1234 81 2031-05-06\r\n");
  const GrantJobOutcome outcome = StartGrantImport(sim_->link, host_, Start(path_));
  EXPECT_EQ(host_.lines, (Lines{"权限确认成功", "  已保存快照（0 个用户）：" + outcome.snapshot,
                                "  删除所有用户成功 ", "导入门禁授权开始",
                                "  增加 用户ID:00000001 卡号:0000123456 成功",
                                "  增加 用户ID:00000002 卡号:00A1B2C3D4 失败,错误信息：7",
                                "权限确认成功", "  增加 用户ID:00000003 卡号:0000000333 成功",
                                "  已导入 2 个，失败 1 个，未发送 0 行", "导入门禁授权结束"}));
}

// A file that cannot be read is found before anything is deleted; a failed
// deletion adds nothing.
TEST_F(GrantJobTest, ImportChangesNothingWithoutAFileOrADeletion) {
  MakeSim();
  Seed({kThird});
  const std::string missing = path_ + ".missing.txt";
  StartGrantImport(sim_->link, host_, Start(missing));
  EXPECT_EQ(host_.lines, (Lines{"权限确认成功",
                                "  读取授权文件失败：" + missing + "，No such file or directory"}));
  EXPECT_EQ(Held().size(), 1u);

  WriteFile(kExampleFile);
  RecordingHost host;
  ASSERT_EQ(LogOff(sim_->link, {0, 1}), 0);  // the deletion is refused with 7
  SafeWriteOptions no_snapshot;
  no_snapshot.snapshot = false;
  EXPECT_FALSE(ImportGrants(sim_->link, host, path_, kPasswords, no_snapshot).completed);
  EXPECT_EQ(host.lines, Lines{"  删除所有用户失败 "});
  EXPECT_EQ(Held().size(), 1u);
}

TEST_F(GrantJobTest, ImportStopsBeforeTheNextLine) {
  MakeSim();
  WriteFile(kExampleFile + "00000003 0000000333 1234 81 2031-05-06\r\n");
  ASSERT_EQ(sim_->LogOn(), 0);
  // Rounds: the snapshot's read, before the deletion, three header lines,
  // the first user's; pressed while the first user was added, found before
  // the next line.
  host_.stop_at_round = 7;
  const GrantJobOutcome outcome = ImportGrants(sim_->link, host_, path_, kPasswords);
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(host_.lines.back(), "导入门禁授权结束");
  EXPECT_EQ(Held().size(), 1u);
}

// ---------------------------------------------------------- round trip ---

TEST_F(GrantJobTest, DemoControllerRoundTripsWithoutDifference) {
  MakeSim();
  sim::SeedDemo(sim_->controller(), sim_->now);
  ASSERT_TRUE(StartGrantExport(sim_->link, host_, Start(path_)).ok());

  simtest::InProcessSim target;
  RecordingHost import_host;
  ASSERT_TRUE(StartGrantImport(target.link, import_host, Start(path_)).ok());

  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(ReadGrantFile(path_, lines, error));
  const auto imported = Held(target);
  EXPECT_TRUE(CompareGrants(lines, imported).empty());
  EXPECT_EQ(imported.size(), Held().size());
  EXPECT_GT(imported.size(), 10u);
}

TEST(GrantCompare, NamesMissingExtraDifferingAndRepeatedUsers) {
  const Lines file{
      "$h", "00000001 0000000001 1111 40 2030-01-01", "00000002 0000000002 2222 40 2030-01-01",
      "00000003 0000000003 3333 C0 2030-01-01", "00000003 0000000003 3333 C0 2030-01-01"};
  std::vector<StoredGrant> held{{1, {"0000000001", "00000001", "1111", "2030-01-01", "40"}},
                                {2, {"0000000003", "00000003", "9999", "2030-01-02", "C0"}},
                                {4, {"0000000004", "00000004", "4444", "2030-01-01", "40"}}};
  EXPECT_EQ(CompareGrants(file, held),
            (Lines{"repeated in the file: user ID 00000003 (line 5, first on line 4)",
                   "missing on the controller: user ID 00000002 (line 3)",
                   "differs: user ID 00000003 (line 4, position 2): password file \"3333\" "
                   "controller \"9999\"; expiry file \"2030-01-01\" controller \"2030-01-02\"",
                   "extra on the controller: user ID 00000004 (position 4)"}));
}

}  // namespace
}  // namespace rt8100::jobs
