// rt8100ctl's grant commands as a script runs them: the binary against the
// simulator program on a free loopback port, judged by output, file and exit
// status.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs/grants/grant_file.h"
#include "support/child_run.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace rt8100::jobs {
namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A scratch directory for the files of one test, removed with it. The
// programs it starts keep their snapshots in it too.
class Scratch {
 public:
  Scratch() { ::setenv("XDG_DATA_HOME", dir_.File("data").c_str(), 1); }
  std::string SnapshotDir() const { return dir_.File("data/rt8100/snapshots"); }
  std::string Path(const std::string& name) {
    files_.push_back(dir_.File(name));
    return files_.back();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  test::TempDir dir_{"rt8100-grant-cli"};
  std::vector<std::string> files_;
};

// rt8100ctl with its output in the scratch directory; killed if a test
// leaves it.
class Ctl : public test::ChildRun {
 public:
  Ctl(Scratch& scratch, const std::vector<std::string>& args)
      : Ctl(scratch, args, std::to_string(++serial_)) {}

 private:
  Ctl(Scratch& scratch, const std::vector<std::string>& args, const std::string& n)
      : ChildRun(RT8100CTL_PATH, args, scratch.Path("out" + n), scratch.Path("err" + n)) {}

  static inline int serial_ = 0;
};

std::string Tcp(const simtest::SimProcess& sim) {
  return "127.0.0.1:" + std::to_string(sim.port());
}

// The lines of a file after its three header lines.
std::vector<std::string> UserLines(const std::string& path) {
  std::vector<std::string> lines = SplitGrantLines(test::ReadFile(path));
  if (lines.size() < 3) return {};
  // Header lines begin with "$" (an unfinished export's last line too).
  std::vector<std::string> users;
  for (auto it = lines.begin() + 3; it != lines.end(); ++it) {
    if (it->rfind('$', 0) != 0) users.push_back(*it);
  }
  return users;
}

TEST(GrantCli, DemoControllerRoundTripsWithoutDifference) {
  Scratch scratch;
  simtest::SimProcess demo({"--listen", "127.0.0.1:0", "--demo"});
  simtest::SimProcess empty({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(demo.ready() && empty.ready());
  const std::string file = scratch.Path("demo.txt");

  Ctl exported(scratch, {"--tcp", Tcp(demo), "export-grants", file});
  ASSERT_EQ(exported.Wait(), 0) << exported.err();
  EXPECT_EQ(exported.out().rfind("权限确认成功\n读取用户数量：", 0), 0u);
  EXPECT_NE(exported.out().find("\n  读取结束\n导出门禁授权结束\n\n"), std::string::npos);
  const int users = static_cast<int>(UserLines(file).size());
  EXPECT_GT(users, 10);
  EXPECT_EQ(Count(exported.out(), "位用户,卡号："), users);

  Ctl checked(scratch, {"check-grants", file});
  EXPECT_EQ(checked.Wait(), 0) << checked.err();
  EXPECT_NE(checked.out().find(std::to_string(users) + " user lines, 0 refused"),
            std::string::npos);

  Ctl imported(scratch, {"--tcp", Tcp(empty), "import-grants", file});
  ASSERT_EQ(imported.Wait(), 0) << imported.err();
  EXPECT_EQ(Count(imported.out(), " 成功\n"), users);
  EXPECT_NE(imported.out().find("  删除所有用户成功 \n导入门禁授权开始\n"), std::string::npos);

  Ctl compared(scratch, {"--tcp", Tcp(empty), "compare-grants", file});
  EXPECT_EQ(compared.Wait(), 0) << compared.err();
  EXPECT_EQ(compared.out(), "权限确认成功\nno difference: " + std::to_string(users) + " users\n");

  // One user fewer in the file: the controller then holds an extra one.
  std::vector<std::string> lines = SplitGrantLines(test::ReadFile(file));
  std::string shorter;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) shorter += lines[i] + "\r\n";
  const std::string shorter_file = scratch.Write("shorter.txt", shorter);
  Ctl differs(scratch, {"--tcp", Tcp(empty), "compare-grants", shorter_file});
  EXPECT_EQ(differs.Wait(), 3);
  EXPECT_EQ(Count(differs.out(), "extra on the controller: user ID "), 1) << differs.out();
  EXPECT_NE(differs.err().find("1 difference"), std::string::npos);
}

// "-" is stdout for the export (its lines then go to stderr) and stdin for
// the check and the compare, as a pipe between them uses it.
TEST(GrantCli, DashIsStdoutForTheExportAndStdinForCheckAndCompare) {
  Scratch scratch;
  simtest::SimProcess demo({"--listen", "127.0.0.1:0", "--demo"});
  ASSERT_TRUE(demo.ready());
  const std::string ctl = std::string("'") + RT8100CTL_PATH + "' --tcp " + Tcp(demo);
  const std::string file = scratch.Path("piped.txt");
  Ctl exported(scratch, {"--tcp", Tcp(demo), "export-grants", "-"});
  ASSERT_EQ(exported.Wait(), 0) << exported.err();
  EXPECT_EQ(exported.out().rfind("$", 0), 0u) << exported.out();
  EXPECT_NE(exported.err().find("导出门禁授权结束"), std::string::npos) << exported.err();
  const int users = static_cast<int>(SplitGrantLines(exported.out()).size()) - 3;
  EXPECT_GT(users, 10);

  test::ChildRun piped(
      "/bin/bash",
      {"-c", ctl + " export-grants - 2>/dev/null | " + ctl + " compare-grants - && " + ctl +
                 " export-grants - 2>/dev/null | " + RT8100CTL_PATH + " check-grants -"},
      file, file + ".err");
  EXPECT_EQ(piped.Wait(), 0) << piped.err();
  EXPECT_NE(piped.out().find("no difference: " + std::to_string(users) + " users"),
            std::string::npos)
      << piped.out();
  EXPECT_NE(piped.out().find(std::to_string(users) + " user lines, 0 refused"), std::string::npos)
      << piped.out();

  Ctl json(scratch, {"--tcp", Tcp(demo), "export-grants", "-", "--json"});
  EXPECT_EQ(json.Wait(), 2);
}

// A refusal, a duplicate or a file that cannot be read is a failure line;
// arguments are checked before anything is sent.
TEST(GrantCli, ExitStatusOfTheImportAndTheArguments) {
  Scratch scratch;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  const std::string twice = scratch.Write("twice.txt",
                                          "00000001 0000000001 1111 40 2030-01-01\r\n"
                                          "00000001 0000000001 1111 40 2030-01-01\r\n");
  // Refused before anything is deleted, as check-grants refuses it...
  Ctl refused(scratch, {"--tcp", Tcp(sim), "import-grants", twice});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_NE(refused.out().find("第 2 行不能导入：the user ID 00000001 is already on line 1"),
            std::string::npos)
      << refused.out();
  EXPECT_EQ(refused.out().find("删除所有用户"), std::string::npos) << refused.out();
  // ...unless told to go on: the repeat is sent and the controller's answer
  // logged.
  Ctl duplicate(scratch, {"--tcp", Tcp(sim), "import-grants", twice, "--skip-bad-lines"});
  EXPECT_EQ(duplicate.Wait(), 1);
  EXPECT_NE(duplicate.out().find("  不能导入的 1 行将记为失败\n"), std::string::npos)
      << duplicate.out();
  EXPECT_NE(duplicate.out().find("卡号:0000000001 失败，用户号卡号重复\n"
                                 "  已导入 1 个，失败 1 个，未发送 0 行\n导入门禁授权结束\n"),
            std::string::npos)
      << duplicate.out();
  // The log line words the failure as the import window does; stderr says it
  // for a script, with the controller's code.
  EXPECT_NE(duplicate.err().find("rt8100ctl: line 2: adding user ID 00000001 card 0000000001: "
                                 "controller answered 232 (user ID and card number both present)"),
            std::string::npos)
      << duplicate.err();

  const std::string missing = scratch.Path("missing.txt");
  Ctl unreadable(scratch, {"--tcp", Tcp(sim), "import-grants", missing});
  EXPECT_EQ(unreadable.Wait(), 2);
  // Told before the log-on: nothing is sent for a file that cannot be read.
  EXPECT_EQ(unreadable.out(), "");
  EXPECT_NE(unreadable.err().find("rt8100ctl: import-grants: cannot read " + missing),
            std::string::npos)
      << unreadable.err();

  struct Usage {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Usage& u :
       {Usage{{"export-grants", "--retries", "3"}, "wants FILE"},
        Usage{{"export-grants"}, "export-grants: wants FILE"},
        Usage{{"export-grants", "a.txt", "b.txt"}, "wants FILE"},
        Usage{{"export-grants", "a.txt", "--retries", "0"}, "--retries"},
        Usage{{"import-grants", "a.txt", "--retries", "3"}, "unknown option"},
        Usage{{"import-grants", "a.txt", "--system-password", "12"},
              "the system password must be 4 digits"},
        Usage{{"compare-grants", "a.txt", "--keyboard-password"}, "needs a value"}}) {
    std::vector<std::string> args{"--tcp", Tcp(sim)};
    args.insert(args.end(), u.args.begin(), u.args.end());
    Ctl ctl(scratch, args);
    EXPECT_EQ(ctl.Wait(), 2) << u.args[0];
    EXPECT_NE(ctl.err().find(u.says), std::string::npos) << ctl.err();
  }
}

TEST(GrantCli, CheckNamesEveryLineTheCommandWouldRefuse) {
  Scratch scratch;
  const std::string file = scratch.Write("check.txt",
                                         "$header\r\n"
                                         "00000001 0000000001 1111 40 2030-01-01\r\n"
                                         "00000002 0000000002 2222\r\n"
                                         "\r\n"
                                         "00000003 0000000003 3333 80 2030-02-30\r\n"
                                         "0000004\r\n"
                                         "00000005 000000000G 5555 40 2030-01-01\r\n"
                                         "00000006 0000000006 66 40 2030-01-01\r\n"
                                         "00000007 0000000007 7777 4\r\n");
  Ctl ctl(scratch, {"check-grants", file});
  EXPECT_EQ(ctl.Wait(), 1);
  EXPECT_EQ(
      ctl.out(),
      "line 2: user ID \"00000001\" card number \"0000000001\" password \"1111\" user type 40 "
      "expiry 2030-01-01\n"
      "line 3: user ID \"00000002\" card number \"0000000002\" password \"2222\" user type FF "
      "(column empty) expiry 2099-12-31 (column \"\")\n"
      "line 5: user ID \"00000003\" card number \"0000000003\" password \"3333\" user type 80 "
      "expiry 2099-12-31 (column \"2030-02-30\")\n"
      "line 6: user ID \"0000004\" card number \"\" password \"\" user type FF (column empty) "
      "expiry 2099-12-31 (column \"\")\n"
      "line 6: refused: the user ID is not 8 decimal digits\n"
      "line 7: user ID \"00000005\" card number \"000000000G\" password \"5555\" user type 40 "
      "expiry 2030-01-01\n"
      "line 7: refused: the card number is not 10 hexadecimal digits (0-9, A-F)\n"
      "line 8: user ID \"00000006\" card number \"0000000006\" password \"66 4\" user type 92 "
      "expiry 2099-12-31 (column \"30-01-01\")\n"
      "line 8: refused: the password is not 4 decimal digits\n"
      "line 9: user ID \"00000007\" card number \"0000000007\" password \"7777\" user type FF "
      "expiry 2099-12-31 (column \"\")\n"
      "line 9: refused: the user type is one character, not two\n"
      "7 user lines, 4 refused\n");
  EXPECT_NE(ctl.err().find("4 user lines would be refused"), std::string::npos);

  Ctl absent(scratch, {"check-grants", scratch.Path("absent.txt")});
  EXPECT_EQ(absent.Wait(), 2);
  EXPECT_NE(absent.err().find("No such file or directory"), std::string::npos);
}

// What the controller would refuse as a repeat is refused by the check,
// naming the first line; fields from the file reach the terminal escaped.
TEST(GrantCli, CheckRefusesRepeatsAndEscapesFields) {
  Scratch scratch;
  const std::string file = scratch.Write("repeats.txt",
                                         "00000001 0000000001 1111 40 2030-01-01\r\n"
                                         "00000002 0000000001 2222 40 2030-01-01\r\n"
                                         "00000001 0000000003 3333 40 2030-01-01\r\n"
                                         "0000\x1B[2J 000000000\x07 4444 40 2030-01-01\r\n");
  Ctl ctl(scratch, {"check-grants", file});
  EXPECT_EQ(ctl.Wait(), 1);
  const std::string out = ctl.out();
  EXPECT_NE(out.find("line 2: refused: the card number 0000000001 is already on line 1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("line 3: refused: the user ID 00000001 is already on line 1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("user ID \"0000\\x1B[2J\" card number \"000000000\\x07\""), std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1B'), std::string::npos);
  EXPECT_NE(out.find("4 user lines, 3 refused"), std::string::npos) << out;
}

// Files that are not grant files are refused by name before anything is
// read into memory or sent: the import logs on at most, and deletes nothing.
TEST(GrantCli, HostileFilesRefusedNothingSent) {
  Scratch scratch;
  const std::string fifo = scratch.Path("fifo.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = scratch.Path("big.txt");
  ASSERT_EQ(::truncate((std::ofstream(big), big).c_str(), kMaxGrantFileBytes + 1), 0);
  const struct {
    std::string file, error;
  } cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {big, "the file is larger than 16 MB"},
      {scratch.Write("long.txt", "$h\r\n" + std::string(5000, '0') + "\r\n"),
       "line 2 is longer than 4096 bytes"},
      {scratch.Write("utf16.txt", std::string("\xFF\xFE"
                                              "0\0"
                                              "0\0",
                                              6)),
       "the file is UTF-16; save it as GB2312"},
      {scratch.Write("utf16be.txt", std::string("\0"
                                                "0\0"
                                                "0\0"
                                                "0\0"
                                                "1\0 ",
                                                10)),
       "the file is UTF-16; save it as GB2312"},
      {scratch.Write("bom.txt",
                     "\xEF\xBB\xBF"
                     "00000001 0000000001 1111 40 2030-01-01\r\n"),
       "the file is UTF-8 (with a byte order mark); save it as GB2312"},
  };
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--demo"});
  ASSERT_TRUE(sim.ready());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Ctl check(scratch, {"check-grants", c.file});
    EXPECT_EQ(check.Wait(), 2);
    EXPECT_NE(check.err().find(c.file + ": " + c.error), std::string::npos) << check.err();
    const std::string capture = scratch.Path("import.cap");
    Ctl import(scratch, {"--tcp", Tcp(sim), "--capture", capture, "import-grants", c.file});
    EXPECT_EQ(import.Wait(), 2);
    EXPECT_EQ(test::ReadFile(capture).find("group=F1"), std::string::npos);
    ::unlink(capture.c_str());
  }
}

// Every third reply is lost: the first position fails once, which is the
// limit here, so the export stops with a valid file of its header.
TEST(GrantCli, ExportStopsWhenOnePositionFailsItsRetries) {
  Scratch scratch;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--demo", "--drop-every", "3"});
  ASSERT_TRUE(sim.ready());
  const std::string file = scratch.Path("g.txt");
  Ctl ctl(scratch,
          {"--tcp", Tcp(sim), "--timeout", "1000", "export-grants", file, "--retries", "1"});
  // The position's read went unanswered: the controller was not reached.
  EXPECT_EQ(ctl.Wait(), 4);
  EXPECT_NE(ctl.out().find("导出门禁授权开始\n  读取第    1 位用户,失败,错误信息：-1\n"
                           "导出未完成：已导出 0/"),
            std::string::npos)
      << ctl.out();
  EXPECT_NE(ctl.out().find(" 个用户\n导出门禁授权结束\n\n"), std::string::npos) << ctl.out();
  EXPECT_NE(ctl.err().find("position 1 failed 1 time"), std::string::npos) << ctl.err();
  // The header, and the line that says the export did not finish.
  EXPECT_EQ(SplitGrantLines(test::ReadFile(file)).size(), 4u);
  EXPECT_TRUE(UserLines(file).empty());
}

// SIGINT acts as "停止": the read in hand completes and is written, then the
// end line follows and the file holds what was read.
TEST(GrantCli, SignalStopsTheExportWithAValidFile) {
  Scratch scratch;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--demo", "--reply-delay", "100"});
  ASSERT_TRUE(sim.ready());
  const std::string file = scratch.Path("g.txt");
  Ctl ctl(scratch, {"--tcp", Tcp(sim), "export-grants", file});
  ASSERT_TRUE(ctl.WaitForOutput("读取第    2 位用户"));
  ctl.Signal(SIGINT);
  EXPECT_EQ(ctl.Wait(), 130);
  const std::string out = ctl.out();
  EXPECT_EQ(out.substr(out.size() - std::string("导出门禁授权结束\n\n").size()),
            "导出门禁授权结束\n\n");
  EXPECT_EQ(Count(out, "读取结束"), 0);
  EXPECT_EQ(static_cast<int>(UserLines(file).size()), Count(out, "位用户,卡号："));
}

// A refused line stops the import before anything is sent, on stderr too;
// --skip-bad-lines imports the rest and still exits 1.
TEST(GrantCli, ImportRefusesABadFileUnlessToldToSkip) {
  Scratch scratch;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--demo"});
  ASSERT_TRUE(sim.ready());
  const std::string file = scratch.Write("bad.txt",
                                         "00000001 0000000001 1111 40 2030-01-01\r\n"
                                         "0000000X 0000000002 1111 40 2030-01-01\r\n");
  Ctl refused(scratch, {"--tcp", Tcp(sim), "import-grants", file});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_NE(
      refused.err().find("import-grants: line 2: refused before sending: the user ID is not 8"),
      std::string::npos)
      << refused.err();
  EXPECT_EQ(refused.out().find("删除所有用户"), std::string::npos) << refused.out();
  Ctl count(scratch, {"--tcp", Tcp(sim), "read-user-count"});
  EXPECT_EQ(count.Wait(), 0);
  EXPECT_NE(count.out(), "count: 0\n");

  // A dry run going on without the refused line plans the rest and says
  // nothing was sent, never that a change failed.
  Ctl planned(scratch, {"--tcp", Tcp(sim), "sync-grants", file, "--skip-bad-lines", "--dry-run"});
  EXPECT_EQ(planned.Wait(), 1);
  EXPECT_NE(
      planned.err().find("sync-grants: the plan leaves out the refused lines; nothing was sent"),
      std::string::npos)
      << planned.err();
  EXPECT_EQ(planned.err().find("not every change"), std::string::npos) << planned.err();

  Ctl skipped(scratch,
              {"--tcp", Tcp(sim), "import-grants", file, "--skip-bad-lines", "--no-snapshot"});
  EXPECT_EQ(skipped.Wait(), 1);
  EXPECT_NE(skipped.out().find("卡号:0000000001 成功"), std::string::npos) << skipped.out();
  EXPECT_FALSE(std::filesystem::exists(scratch.SnapshotDir()));

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"snapshots", "--group", "0"},
        std::vector<std::string>{"sync-grants", file, "--dry"},
        std::vector<std::string>{"delete-all-users", "--snapshot"}}) {
    std::vector<std::string> all{"--tcp", Tcp(sim)};
    all.insert(all.end(), args.begin(), args.end());
    Ctl usage(scratch, all);
    EXPECT_EQ(usage.Wait(), 2) << args[0];
  }
}

// Ctrl+C during an import: stderr says how far it got and where the
// snapshot is; snapshots lists it; sync-grants with it gives the controller
// its users back exactly.
TEST(GrantCli, StoppedImportIsReportedAndItsSnapshotRestoresTheUsers) {
  Scratch scratch;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--demo", "--reply-delay", "50"});
  ASSERT_TRUE(sim.ready());
  const std::string before = scratch.Path("before.txt");
  Ctl exported(scratch, {"--tcp", Tcp(sim), "export-grants", before});
  ASSERT_EQ(exported.Wait(), 0);
  const int users = static_cast<int>(UserLines(before).size());
  std::string file;
  for (int i = 1; i <= 20; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%08d %010d 1234 40 2030-01-01\r\n", 500 + i, 500 + i);
    file += line;
  }
  const std::string new_file = scratch.Write("new.txt", file);

  Ctl import(scratch, {"--tcp", Tcp(sim), "import-grants", new_file});
  ASSERT_TRUE(import.WaitForOutput("卡号:0000000502 成功"));
  import.Signal(SIGINT);
  EXPECT_EQ(import.Wait(), 130);
  const std::string err = import.err();
  const std::string head = "import-grants: deleted all " + std::to_string(users) + " users; added ";
  ASSERT_NE(err.find(head), std::string::npos) << err;
  const auto at = err.find("the users as they were are in ");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string snapshot = err.substr(at + 30, err.find('\n', at) - at - 30);
  EXPECT_NE(err.find(" not sent; "), std::string::npos) << err;
  const std::string out = import.out();
  EXPECT_NE(out.find("未发送；原有用户的快照：" + snapshot + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - std::string("导入门禁授权结束\n").size()),
            "导入门禁授权结束\n");
  // The closing count: every line added, refused or not sent, once.
  const int added = Count(out, " 成功\n");
  EXPECT_NE(out.find("\n  已导入 " + std::to_string(added) + " 个，失败 0 个，未发送 " +
                     std::to_string(20 - added) + " 行\n导入门禁授权结束\n"),
            std::string::npos)
      << out;

  Ctl listed(scratch, {"snapshots", "--group", "0", "--id", "1"});
  EXPECT_EQ(listed.Wait(), 0);
  EXPECT_NE(listed.out().find(" " + std::to_string(users) + " users  " + snapshot),
            std::string::npos)
      << listed.out();

  Ctl synced(scratch, {"--tcp", Tcp(sim), "sync-grants", snapshot, "--no-snapshot"});
  EXPECT_EQ(synced.Wait(), 0) << synced.err();
  EXPECT_NE(synced.out().find(std::to_string(users) + " added, "), std::string::npos)
      << synced.out();
  Ctl compared(scratch, {"--tcp", Tcp(sim), "compare-grants", before});
  EXPECT_EQ(compared.Wait(), 0) << compared.out();
}

}  // namespace
}  // namespace rt8100::jobs
