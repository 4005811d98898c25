// rt8100ctl site as an installer runs it: the binary over simulator lines on
// loopback TCP and pseudo-terminals, judged by its rows, files and exit status.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace rt8100::test {
namespace {

class Ctl : public ChildRun {
 public:
  Ctl(const TempDir& dir, const std::vector<std::string>& args, const std::string& tag = "ctl")
      : ChildRun(RT8100CTL_PATH, args, dir.path() + "/" + tag + ".out",
                 dir.path() + "/" + tag + ".err") {}
};

std::string Tcp(const simtest::SimProcess& sim) {
  return "127.0.0.1:" + std::to_string(sim.port());
}

// A line of the site file.
std::string Line(const std::string& name, const std::string& device, const std::string& controllers,
                 int timeout_ms = 300) {
  return "[[line]]\nname = \"" + name + "\"\n" + device +
         "\ntimeout = " + std::to_string(timeout_ms) + "\ncontrollers = [ " + controllers +
         " ]\n\n";
}

struct Rows {
  std::map<std::string, nlohmann::json> by_controller;
  nlohmann::json summary;
};

Rows ParseRows(const std::string& out) {
  Rows rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json j = nlohmann::json::parse(line);  // throws on a line that is no JSON
    if (j.contains("summary"))
      rows.summary = j;
    else
      rows.by_controller[j.at("controller").get<std::string>()] = j;
  }
  return rows;
}

// One controller silent, one line's device missing, one controller answering
// 7: each fails on its own row, the others on the same lines succeed.
TEST(SiteRun, EachFaultOnItsOwnRowTheRestSucceed) {
  TempDir dir;
  const std::string pty = dir.path() + "/pty-a";
  simtest::SimProcess a(
      {"--listen", "127.0.0.1:0", "--pty", pty, "--address", "0:1", "--address", "0:2"});
  simtest::SimProcess seven({"--listen", "127.0.0.1:0", "--answer-code", "7"});
  ASSERT_TRUE(a.ready() && seven.ready());
  const std::string site =
      dir.Write("site.toml",
                Line("bus-a", "serial = \"" + pty + "\"",
                     "{ id = 1, name = \"正门\" }, { id = 9, name = \"silent\" }, { id = 2, name = "
                     "\"车库\" }") +
                    Line("bus-b", "tcp = \"" + Tcp(seven) + "\"", "{ id = 1, name = \"seven\" }") +
                    Line("bus-c", "serial = \"" + dir.path() + "/no-such-adapter\"",
                         "{ id = 1, name = \"nodev\" }") +
                    Line("bus/d", "tcp = \"" + Tcp(a) + "\"", "{ group = 0, id = 2 }"));
  const std::string out = dir.path() + "/out";

  Ctl check(dir, {"site", "check", site}, "check");
  ASSERT_EQ(check.Wait(), 0) << check.err();
  EXPECT_NE(check.out().find("controllers: 6"), std::string::npos);

  Ctl run(dir, {"site", "run", site, "read-clock", "--json", "--out", out});
  ASSERT_EQ(run.Wait(), 1) << run.err();
  const Rows rows = ParseRows(run.out());
  ASSERT_EQ(rows.by_controller.size(), 6u) << run.out();
  for (const char* ok : {"正门", "车库", "0-2"}) {
    const nlohmann::json& row = rows.by_controller.at(ok);
    EXPECT_EQ(row.at("result"), "ok") << row;
    EXPECT_EQ(row.at("words").get<std::string>().rfind("clock ", 0), 0u) << row;
    EXPECT_NE(ReadFile(row.at("output")).find("date: "), std::string::npos) << row;
  }
  const auto failed = [&rows](const char* name, const std::string& says) {
    const nlohmann::json& row = rows.by_controller.at(name);
    EXPECT_NE(row.at("result"), "ok") << row;
    EXPECT_NE(row.at("words").get<std::string>().find(says), std::string::npos) << row;
  };
  failed("silent", "no reply within 300 ms");
  EXPECT_EQ(rows.by_controller.at("silent").at("result"), "no_reply");
  failed("seven", "answered 7");
  failed("nodev", "cannot open " + dir.path() + "/no-such-adapter");
  // The output file names are the controllers' names, made safe.
  EXPECT_EQ(rows.by_controller.at("0-2").at("output"), out + "/bus_d/0-2.txt");
  EXPECT_EQ(rows.by_controller.at("正门").at("output"), out + "/bus-a/正门.txt");
  EXPECT_EQ(rows.summary.at("exit"), 1);
  EXPECT_EQ(rows.summary.at("summary").at("ok"), 3);
  EXPECT_EQ(rows.summary.at("summary").at("failed"), 3);

  // Narrowed to the controllers that work, the run succeeds; the plain rows
  // are tab-separated.
  Ctl narrowed(dir,
               {"site", "run", site, "set-clock", "2026-03-04", "05:06:07", "--only", "正门,0-2",
                "--out", out},
               "narrowed");
  ASSERT_EQ(narrowed.Wait(), 0) << narrowed.err();
  EXPECT_NE(narrowed.out().find("bus-a\t正门 (0-1)\tok\t"), std::string::npos) << narrowed.out();
  EXPECT_NE(narrowed.out().find("clock set to 2026-03-04 05:06:07"), std::string::npos);
  EXPECT_NE(narrowed.out().find("set-clock: 2 controllers, 2 ok, 0 failed"), std::string::npos)
      << narrowed.out();
}

// A silent controller gives up after --give-up-after exchanges without a
// reply, and the line goes on with the next controller.
TEST(SiteRun, ASilentControllerGivesUpAndTheLineGoesOn) {
  TempDir dir;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--address", "0:1"});
  ASSERT_TRUE(sim.ready());
  const std::string site = dir.Write(
      "site.toml",
      Line("a", "tcp = \"" + Tcp(sim) + "\"", "{ id = 9, name = \"gone\" }, { id = 1 }", 200));
  Ctl run(dir, {"site", "run", site, "read-all", "--give-up-after", "2", "--json", "--out",
                dir.path() + "/o"});
  // The silent controller's row earns 4, the other's 0.
  ASSERT_EQ(run.Wait(), 4) << run.err();
  const Rows rows = ParseRows(run.out());
  EXPECT_EQ(rows.by_controller.at("gone").at("words"),
            "no reply to 2 exchanges in a row; job ended");
  EXPECT_EQ(rows.by_controller.at("0-1").at("result"), "ok") << rows.by_controller.at("0-1");
  EXPECT_NE(ReadFile(dir.path() + "/o/a/gone.txt").find("job ended"), std::string::npos);
}

// A site's collection logs on as the collection window's operator would, so
// a reply lost on the line is read again instead of counted as lost.
TEST(SiteRun, CollectionLogsOnSoALostReplyIsReadAgain) {
  TempDir dir;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--records", "20", "--drop-every", "7"});
  ASSERT_TRUE(sim.ready());
  const std::string site =
      dir.Write("site.toml", Line("a", "tcp = \"" + Tcp(sim) + "\"", "{ id = 1 }"));
  ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
  Ctl run(dir, {"site", "run", site, "collect-records", "--json", "--out", dir.path() + "/o",
                "--store", dir.path() + "/records.sqlite"});
  const int status = run.Wait();
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(status, 0) << run.err() << run.out();
  const std::string done = ParseRows(run.out()).by_controller.at("0-1").at("words");
  EXPECT_EQ(done.rfind("20 records collected, ", 0), 0u) << done;
  EXPECT_NE(done.find(" recovered"), std::string::npos) << done;
  EXPECT_EQ(done.find("lost"), std::string::npos) << done;
  EXPECT_EQ(ReadFile(dir.path() + "/o/a/0-1.txt").rfind("权限确认成功\n", 0), 0u);
}

// Two buses both have a controller 0:1: each is its own controller to the
// journal and the store, and a rt8100ctl of the same link and address finds
// the journal the site run kept.
TEST(SiteRun, CollectsEachControllersRecordsIntoItsOwnJournal) {
  TempDir dir;
  simtest::SimProcess a(
      {"--listen", "127.0.0.1:0", "--address", "0:1", "--address", "0:2", "--records", "5"});
  simtest::SimProcess b({"--listen", "127.0.0.1:0", "--address", "0:1", "--records", "3"});
  ASSERT_TRUE(a.ready() && b.ready());
  const std::string site = dir.Write(
      "site.toml", "[site]\nname = \"office\"\n\n" +
                       Line("a", "tcp = \"" + Tcp(a) + "\"", "{ id = 1 }, { id = 2 }") +
                       Line("b", "tcp = \"" + Tcp(b) + "\"", "{ id = 1, name = \"b1\" }"));
  const std::string records = dir.path() + "/data/rt8100/records/";
  const auto folder_of = [&records](const simtest::SimProcess& sim) {
    return records + "tcp_127.0.0.1_" + std::to_string(sim.port()) + "/";
  };
  // A journal kept before journals had a folder per link: carried over to
  // its controller's folder on first use.
  ::mkdir((dir.path() + "/data").c_str(), 0700);
  ::mkdir((dir.path() + "/data/rt8100").c_str(), 0700);
  ::mkdir(records.c_str(), 0700);
  dir.Write("data/rt8100/records/controller-0-2.csv",
            "collected,group,id,source,date,time,status,remark,kind,title\n"
            "2026-01-01 00:00:00,0,2,0000000001,2026-01-01,00:00:00,00,00,0,刷卡开门记录\n");
  ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
  Ctl run(dir, {"site", "run", site, "collect-records", "--json", "--out", dir.path() + "/o"});
  const int status = run.Wait();
  const auto count = [&dir](const std::vector<std::string>& filter, const std::string& tag) {
    std::vector<std::string> args{"records", "--format", "csv"};
    args.insert(args.end(), filter.begin(), filter.end());
    Ctl query(dir, args, tag);
    EXPECT_EQ(query.Wait(), 0) << query.err();
    std::istringstream text(query.out());
    int n = -1;  // less the header
    for (std::string line; std::getline(text, line);) ++n;
    return n;
  };
  const int both = count({"--controller", "0:1"}, "both");
  const int on_b = count({"--line", "b"}, "on-b");
  const int of_site = count({"--site", "office"}, "site");
  // The same controller reached by rt8100ctl: the journal and state file
  // the site run kept, which leaves nothing unsettled.
  Ctl again(dir, {"--tcp", Tcp(b), "collect-records", "--until-empty"}, "again");
  const int again_status = again.Wait();
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(status, 0) << run.err() << run.out();
  EXPECT_EQ(both, 8) << "5 of bus a's 0:1 and 3 of bus b's";
  EXPECT_EQ(on_b, 3);
  EXPECT_EQ(of_site, 13);
  const Rows rows = ParseRows(run.out());
  EXPECT_EQ(rows.by_controller.at("0-1").at("words"), "5 records collected");
  EXPECT_EQ(rows.by_controller.at("0-2").at("words"), "5 records collected");
  EXPECT_EQ(rows.by_controller.at("b1").at("words"), "3 records collected");
  const auto rows_in = [](const std::string& file) {
    std::istringstream text(ReadFile(file));
    int n = 0;
    for (std::string line; std::getline(text, line);) ++n;
    return n - 1;  // the header
  };
  // A copy in the output folder, and the controller's journal in the folder
  // of its link.
  EXPECT_EQ(rows_in(dir.path() + "/o/b/b1.csv"), 3);
  EXPECT_EQ(rows_in(folder_of(a) + "controller-0-1.csv"), 5);
  EXPECT_EQ(rows_in(folder_of(a) + "controller-0-2.csv"), 1 + 5) << "carried over";
  EXPECT_EQ(::access((records + "controller-0-2.csv").c_str(), F_OK), -1);
  EXPECT_EQ(rows_in(folder_of(b) + "controller-0-1.csv"), 3);
  ASSERT_EQ(again_status, 0) << again.err();
  EXPECT_EQ(again.err().find("unfinished"), std::string::npos) << again.err();
  EXPECT_EQ(::access((folder_of(b) + "controller-0-1.state").c_str(), F_OK), 0);
}

// A grant folder exported from the site syncs back onto it: every controller
// already holds its file's users, so nothing is written and each row says so.
TEST(SiteRun, SyncGrantsFromAnExportedFolderChangesNothing) {
  TempDir dir;
  simtest::SimProcess a(
      {"--listen", "127.0.0.1:0", "--address", "0:1", "--address", "0:2", "--demo"});
  ASSERT_TRUE(a.ready());
  const std::string site =
      dir.Write("site.toml", Line("a", "tcp = \"" + Tcp(a) + "\"", "{ id = 1 }, { id = 2 }", 1000));
  ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
  Ctl exported(
      dir,
      {"site", "run", site, "export-grants", dir.path() + "/grants", "--out", dir.path() + "/o1"},
      "export");
  const int export_status = exported.Wait();
  Ctl synced(dir,
             {"site", "run", site, "sync-grants", dir.path() + "/grants", "--json", "--out",
              dir.path() + "/o2"},
             "sync");
  const int sync_status = synced.Wait();
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(export_status, 0) << exported.err() << exported.out();
  ASSERT_EQ(sync_status, 0) << synced.err() << synced.out();
  const Rows rows = ParseRows(synced.out());
  for (const char* controller : {"0-1", "0-2"}) {
    const std::string done = rows.by_controller.at(controller).at("words").get<std::string>();
    EXPECT_NE(done.find("0 added, 0 deleted, 0 changed"), std::string::npos) << done;
  }

  // One path per controller whatever the selection: a compare over another
  // selection finds the files; a folder of an earlier export, the files
  // straight in DIR, is still read; a file whose header names another
  // controller is not used.
  const std::string grants = dir.path() + "/grants";
  ASSERT_TRUE(std::filesystem::exists(grants + "/a/controller-0-1.txt"));
  ASSERT_TRUE(std::filesystem::exists(grants + "/a/controller-0-2.txt"));
  std::filesystem::rename(grants + "/a/controller-0-1.txt", grants + "/controller-0-1.txt");
  std::filesystem::copy_file(grants + "/controller-0-1.txt", grants + "/a/controller-0-2.txt",
                             std::filesystem::copy_options::overwrite_existing);
  Ctl older(dir, {"site", "run", site, "compare-grants", grants, "--only", "0-1", "--out",
                  dir.path() + "/o3"});
  EXPECT_EQ(older.Wait(), 0) << older.err() << older.out();
  Ctl swapped(
      dir, {"site", "run", site, "compare-grants", grants, "--json", "--out", dir.path() + "/o4"});
  EXPECT_EQ(swapped.Wait(), 2) << swapped.err();
  const Rows swapped_rows = ParseRows(swapped.out());
  EXPECT_EQ(swapped_rows.by_controller.at("0-1").at("result"), "ok");
  EXPECT_NE(swapped_rows.by_controller.at("0-2").at("words").get<std::string>().find(
                "was exported from 0-1, not 0-2; not used"),
            std::string::npos)
      << swapped.out();
}

// The lines run side by side: every reply of the paced lines comes late, so
// the run's wall time is set by waiting, and well below the sum of the
// controllers' times only when the lines overlap.
TEST(SiteRun, LinesRunSideBySide) {
  TempDir dir;
  std::vector<std::unique_ptr<simtest::SimProcess>> sims;
  std::string text;
  for (int i = 0; i < 3; ++i) {
    const std::string pty = dir.path() + "/pty-" + std::to_string(i);
    sims.push_back(std::make_unique<simtest::SimProcess>(
        std::vector<std::string>{"--pty", pty, "--baud", "9600", "--reply-delay", "200",
                                 "--address", "0:1", "--address", "0:2", "--address", "0:3"}));
    ASSERT_TRUE(sims.back()->ready());
    text +=
        Line("line" + std::to_string(i), "serial = \"" + pty + "\"",
             "{ id = 1, name = \"c" + std::to_string(i) + "1\" }, { id = 2, name = \"c" +
                 std::to_string(i) + "2\" }, { id = 3, name = \"c" + std::to_string(i) + "3\" }",
             3000);
  }
  Ctl run(dir, {"site", "run", dir.Write("site.toml", text), "read-clock", "--json", "--out",
                dir.path() + "/o"});
  ASSERT_EQ(run.Wait(), 0) << run.err();
  const Rows rows = ParseRows(run.out());
  double sum = 0;
  for (const auto& [name, row] : rows.by_controller) sum += row.at("ms").get<double>() / 1000;
  const double wall = rows.summary.at("summary").at("ms").get<double>() / 1000;
  EXPECT_GE(sum, 9 * 0.2);
  // One line after another would take the sum; side by side about a third.
  EXPECT_LT(wall, 0.6 * sum) << "wall " << wall << " s, controllers " << sum << " s";
}

TEST(SiteRun, InterruptFinishesTheExchangeAndListsThoseNotReached) {
  TempDir dir;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--address", "0:1"});
  ASSERT_TRUE(sim.ready());
  // Nobody at IDs 11..16: each takes a whole time-out.
  std::string silent;
  for (int id = 11; id <= 16; ++id) silent += "{ id = " + std::to_string(id) + " }, ";
  const std::string site =
      dir.Write("site.toml", Line("quiet", "tcp = \"" + Tcp(sim) + "\"", silent, 1000));
  Ctl run(dir, {"site", "run", site, "read-clock", "--json", "--out", dir.path() + "/o"});
  ASSERT_TRUE(run.WaitForOutput("\"result\""));
  run.Signal(SIGINT);
  ASSERT_EQ(run.Wait(20000), 130) << run.err();
  const Rows rows = ParseRows(run.out());
  ASSERT_EQ(rows.by_controller.size(), 6u) << run.out();
  int not_reached = 0;
  for (const auto& [name, row] : rows.by_controller) {
    not_reached += row.at("words") == "not reached (stopped)" ? 1 : 0;
  }
  EXPECT_GE(not_reached, 3) << run.out();
  EXPECT_EQ(rows.summary.at("summary").at("not_reached"), not_reached);
  EXPECT_NE(run.err().find("stopped; not reached: "), std::string::npos) << run.err();
  EXPECT_NE(run.err().find(" quiet/0-16\n"), std::string::npos) << run.err();
}

// What is not a site file is refused with its own reason, without waiting
// on it or reading it whole; what a site file says reaches the terminal
// escaped.
TEST(SiteCheck, ReadsOnlyASmallRegularFileAndEscapesWhatItPrints) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.Write("big.toml", std::string(1024 * 1024 + 1, '#'));
  const std::string bom = dir.Write("bom.toml", "\xEF\xBB\xBD('");
  const std::string control = dir.Write(
      "control.toml",
      "[[line]]\nname = \"\\u001b]0;X\\u0007\"\ntcp = \"127.0.0.1:1\"\ncontrollers = []\n");
  const struct {
    std::string file;
    int exit;
    std::string says;
  } cases[] = {
      {"/dev/zero", 2, "/dev/zero is not a regular file"},
      {fifo, 2, fifo + " is not a regular file"},
      {dir.path(), 2, dir.path() + " is a folder, not a site file"},
      {big, 2, big + " is larger than 1 MB"},
      {dir.File("missing.toml"), 2, "cannot read " + dir.File("missing.toml")},
      {bom, 2, "line 1: a character that may stand only in a quoted text or a comment"},
      {control, 0, "line \\x1B]0;X\\x07: tcp 127.0.0.1:1"},
  };
  for (const auto& k : cases) {
    Ctl check(dir, {"site", "check", k.file});
    EXPECT_EQ(check.Wait(), k.exit) << k.file << check.err();
    EXPECT_NE((check.err() + check.out()).find(k.says), std::string::npos)
        << check.err() << check.out();
    EXPECT_EQ(check.out().find('\x1B'), std::string::npos);
  }
}

TEST(SiteCheck, RefusesWithFileLineAndExit2) {
  TempDir dir;
  const std::string site =
      dir.Write("site.toml",
                "[[line]]\nname = \"a\"\ntcp = \"127.0.0.1:1\"\ncontrollers = [\n"
                "  { id = 1, name = \"x\" },\n  { id = 1, name = \"y\" },\n]\nspeed = 1\n");
  Ctl check(dir, {"site", "check", site});
  EXPECT_EQ(check.Wait(), 2);
  EXPECT_NE(check.err().find(site + ": line 6: line \"a\": two controllers at group 0 ID 1"),
            std::string::npos)
      << check.err();
  EXPECT_NE(check.err().find(site + ": line 8: unknown key \"speed\""), std::string::npos)
      << check.err();
  Ctl run(dir, {"site", "run", site, "read-clock"}, "run");
  EXPECT_EQ(run.Wait(), 2);
  Ctl job(dir, {"site", "run", site, "fly"}, "job");
  EXPECT_EQ(job.Wait(), 2);
  EXPECT_NE(job.err().find("unknown job \"fly\""), std::string::npos) << job.err();
}

TEST(SiteCheck, ScanWritesASiteFileThatPassesTheCheck) {
  TempDir dir;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--address", "0:2", "--address", "0:5"});
  ASSERT_TRUE(sim.ready());
  const std::string site = dir.path() + "/found.toml";
  Ctl scan(dir, {"scan", "--tcp", Tcp(sim), "--ids", "1-6", "--write-site", site}, "scan");
  ASSERT_EQ(scan.Wait(), 0) << scan.err();
  const std::string text = ReadFile(site);
  EXPECT_NE(text.find("tcp = \"" + Tcp(sim) + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("{ group = 0, id = 2 }"), std::string::npos) << text;
  EXPECT_NE(text.find("{ group = 0, id = 5 }"), std::string::npos) << text;
  Ctl check(dir, {"site", "check", site}, "check");
  EXPECT_EQ(check.Wait(), 0) << check.err();
  Ctl run(dir, {"site", "run", site, "read-clock", "--out", dir.path() + "/o"}, "run");
  EXPECT_EQ(run.Wait(), 0) << run.err();
}

}  // namespace
}  // namespace rt8100::test
