// rt8100ctl collect-records and render-record as a script runs them: the
// binary against the simulator on a free loopback port.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace rt8100::test {
namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& row) {
  // (A record of an undefined kind ends in an empty title.)
  std::vector<std::string> fields(1);
  for (char c : row) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

// A temporary directory that is also the journal's XDG_DATA_HOME.
class DataHome {
 public:
  DataHome() { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
  ~DataHome() { ::unsetenv("XDG_DATA_HOME"); }
  const std::string& dir() const { return dir_.path(); }
  // Controller 0:1's journal, in the folder of the simulator's link.
  std::string Journal(const simtest::SimProcess& sim) const {
    return dir_.File("rt8100/records/tcp_127.0.0.1_" + std::to_string(sim.port()) +
                     "/controller-0-1.csv");
  }

 private:
  TempDir dir_{"rt8100ctl-records"};
};

// rt8100ctl with its output in `dir`; killed if a test leaves it.
class Ctl : public ChildRun {
 public:
  Ctl(const std::string& dir, const std::vector<std::string>& args)
      : ChildRun(RT8100CTL_PATH, args, dir + "/out", dir + "/err") {}
};

bool IsMainLine(const std::string& line) {
  return line.rfind("日期：", 0) == 0;
}

TEST(CollectRecords, DrainsALossyLineEveryRecordOnceInOrder) {
  DataHome home;
  simtest::SimProcess sim(
      {"--listen", "127.0.0.1:0", "--demo", "--drop-every", "7", "--bad-checksum-every", "5"});
  ASSERT_TRUE(sim.ready());
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  // Moving the load pointer back is a set command: it needs the log-on.
  // (The log-on's own reply may be lost; it is made all the same.)
  Ctl(home.dir(), {"--tcp", tcp, "--timeout", "200", "log-on", "9462", "539706"}).Wait();
  const std::string csv = home.dir() + "/out.csv";
  Ctl ctl(home.dir(),
          {"--tcp", tcp, "--timeout", "200", "collect-records", "--until-empty", "--csv", csv});
  ASSERT_EQ(ctl.Wait(), 0) << ctl.err();
  const std::vector<std::string> lines = SplitLines(ctl.out());
  std::vector<std::string> main_lines;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(main_lines), IsMainLine);
  ASSERT_EQ(main_lines.size(), 46u) << ctl.out();
  for (const std::string& line : lines) {
    EXPECT_TRUE(IsMainLine(line) || line.rfind(std::string(41, ' '), 0) == 0) << line;
  }
  EXPECT_NE(ctl.err().find("46 records, "), std::string::npos) << ctl.err();
  EXPECT_NE(ctl.err().find("journal " + home.Journal(sim)), std::string::npos) << ctl.err();
  EXPECT_EQ(ctl.err().find(" lost ("), std::string::npos) << ctl.err();

  // The journal and the CSV file hold the same rows, in the ring's order
  // (oldest first in the demo), each once.
  const std::vector<std::string> journal = SplitLines(ReadFile(home.Journal(sim)));
  const std::vector<std::string> rows = SplitLines(ReadFile(csv));
  ASSERT_EQ(journal.size(), 47u);
  ASSERT_EQ(rows.size(), 47u);
  EXPECT_EQ(journal[0], "collected,group,id,source,date,time,status,remark,kind,title");
  std::vector<std::string> keys;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> f = Fields(rows[i]);
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(Fields(journal[i])[3], f[3]);
    EXPECT_NE(main_lines[i - 1].find(f[4] + " 时间：" + f[5]), std::string::npos) << i;
    keys.push_back(f[4] + " " + f[5] + " " + f[3] + f[6] + f[7]);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());

  // The record store beside the journal holds each record once, though
  // lost replies made the job read some twice; the query command finds them.
  EXPECT_NE(ctl.err().find("store " + home.dir() + "/rt8100/records.sqlite"), std::string::npos)
      << ctl.err();
  Ctl query(home.dir(), {"records", "--format", "csv"});
  ASSERT_EQ(query.Wait(), 0) << query.err();
  EXPECT_EQ(SplitLines(query.out()).size(), 47u) << query.out();
}

TEST(CollectRecords, CountAndSignalEnd) {
  DataHome home;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--demo"});
  ASSERT_TRUE(sim.ready());
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  Ctl three(home.dir(), {"--tcp", tcp, "collect-records", "--count", "3"});
  ASSERT_EQ(three.Wait(), 0) << three.err();
  const std::vector<std::string> lines = SplitLines(three.out());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), IsMainLine), 3);

  // Without a limit it runs on an emptied ring until a signal.
  Ctl(home.dir(), {"--tcp", tcp, "log-on", "9462", "539706"}).Wait();
  ASSERT_EQ(Ctl(home.dir(), {"--tcp", tcp, "clear-records"}).Wait(), 0);
  Ctl endless(home.dir(), {"--tcp", tcp, "collect-records"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  endless.Signal(SIGINT);
  EXPECT_EQ(endless.Wait(), 0) << endless.err();
  EXPECT_EQ(endless.out(), "");
  EXPECT_NE(endless.err().find("0 records"), std::string::npos) << endless.err();
}

TEST(RenderRecord, LinesAndUsage) {
  DataHome home;
  struct Case {
    std::string info;
    int status;
    std::string out;
  };
  const std::string indent(41, ' ');
  const Case cases[] = {
      {"5359530D00202612131047220085", 0,
       "日期：2026-12-13 时间：10:47:22 备注字:05H 状态字:00H 报警记录  报警源：0\n" + indent +
           "报警来源：红外报警开始\n" + indent + "手动按键松开\n" + indent + "红外输入无效\n" +
           indent + "门处于关状态\n"},
      {"00000000ff202612131047220007", 0,
       "日期：2026-12-13 时间：10:47:22 备注字:07H 状态字:00H 内部控制参数被修改记录  "
       "修改标记：255\n" +
           indent + "修改了SM的密码\n" + indent + "修改了门的特性控制参数\n" + indent +
           "增加了新用户\n" + indent + "删除了用户资料\n" + indent + "修改了实时钟\n" + indent +
           "修改了控制准进的时段设置\n" + indent + "修改了节假日列表\n" + indent +
           "修改了红外开启（关闭）的设置控制字\n"},
      {"0123456789202612131047220014", 0,
       "日期：2026-12-13 时间：10:47:22 备注字:14H 状态字:00H 0123456789\n"},
      {"012345678920261213104722001", 2, ""},
      {"0123456789202612131047220G14", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    Ctl ctl(home.dir(), {"render-record", c.info});
    EXPECT_EQ(ctl.Wait(), c.status) << ctl.err();
    EXPECT_EQ(ctl.out(), c.out);
  }
}

}  // namespace
}  // namespace rt8100::test

namespace rt8100::test {
namespace {

// Killed at random moments twenty times over the simulator, then let to end:
// every record of the ring is in the journal, once and in order.
TEST(CollectRecords, RandomKillsLoseNoRecordAndDoubleNone) {
  DataHome home;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--demo", "--reply-delay", "4"});
  ASSERT_TRUE(sim.ready());
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  ASSERT_EQ(Ctl(home.dir(), {"--tcp", tcp, "log-on", "9462", "539706"}).Wait(), 0);
  // The moments vary from run to run; what is checked holds for any of them.
  std::mt19937 pick(20);
  std::uniform_int_distribution<int> after_ms(5, 60);
  for (int kill = 0; kill < 20; ++kill) {
    Ctl ctl(home.dir(), {"--tcp", tcp, "collect-records", "--until-empty"});
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(pick)));
    ctl.Signal(SIGKILL);
    ctl.Wait();
  }
  Ctl last(home.dir(), {"--tcp", tcp, "collect-records", "--until-empty"});
  ASSERT_EQ(last.Wait(), 0) << last.err();
  EXPECT_EQ(last.err().find("at risk"), std::string::npos) << last.err();

  const std::vector<std::string> journal = SplitLines(ReadFile(home.Journal(sim)));
  ASSERT_EQ(journal.size(), 47u) << ReadFile(home.Journal(sim));
  std::vector<std::string> keys;
  for (std::size_t i = 1; i < journal.size(); ++i) {
    const std::vector<std::string> f = Fields(journal[i]);
    ASSERT_EQ(f.size(), 10u) << journal[i];
    keys.push_back(f[4] + " " + f[5] + " " + f[3] + f[6] + f[7]);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

// The disk fills (a file size limit stands in for a full file system; the
// record store, written first, meets it first): the run ends with exit 1,
// the journal holds whole rows only and the record that did not fit is back
// on the controller; once
// there is room again, the next run collects the rest, each record once.
// A --csv file into a missing folder is refused before anything is read.
TEST(CollectRecords, FullDiskAndMissingCsvFolderLoseNothing) {
  DataHome home;
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--demo"});
  ASSERT_TRUE(sim.ready());
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  ASSERT_EQ(Ctl(home.dir(), {"--tcp", tcp, "log-on", "9462", "539706"}).Wait(), 0);

  Ctl refused(home.dir(), {"--tcp", tcp, "collect-records", "--csv", home.dir() + "/none/x.csv"});
  EXPECT_EQ(refused.Wait(), 2);
  EXPECT_NE(refused.err().find(home.dir() + "/none: no such folder"), std::string::npos)
      << refused.err();
  EXPECT_EQ(::access((home.dir() + "/none").c_str(), F_OK), -1);

  // 40 KB a file: the store's log cannot take the batch. The batch goes
  // back on the controller, and what was shown is what was kept.
  const std::string limited = "trap '' XFSZ; ulimit -f 40; exec '" + std::string(RT8100CTL_PATH) +
                              "' --tcp " + tcp + " collect-records --until-empty";
  ChildRun full("/bin/bash", {"-c", limited}, home.dir() + "/out", home.dir() + "/err");
  EXPECT_EQ(full.Wait(), 1) << full.err();
  EXPECT_NE(full.err().find("could not be written"), std::string::npos) << full.err();
  const std::string text = ReadFile(home.Journal(sim));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::size_t kept = SplitLines(text).size() - 1;
  EXPECT_LT(kept, 46u);
  auto shown = [](const std::string& out) {
    const std::vector<std::string> lines = SplitLines(out);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), IsMainLine));
  };
  const std::size_t shown_first = shown(full.out());
  EXPECT_EQ(shown_first, kept);

  Ctl rest(home.dir(), {"--tcp", tcp, "collect-records", "--until-empty"});
  ASSERT_EQ(rest.Wait(), 0) << rest.err();
  EXPECT_NE(rest.err().find(std::to_string(46 - kept) + " records"), std::string::npos)
      << rest.err();
  // Each record printed once across the two runs.
  EXPECT_EQ(shown_first + shown(rest.out()), 46u);
  const std::vector<std::string> journal = SplitLines(ReadFile(home.Journal(sim)));
  ASSERT_EQ(journal.size(), 47u);
  std::set<std::string> keys;
  for (std::size_t i = 1; i < journal.size(); ++i) {
    const std::vector<std::string> f = Fields(journal[i]);
    ASSERT_EQ(f.size(), 10u) << journal[i];
    keys.insert(f[4] + " " + f[5] + " " + f[3] + f[6] + f[7]);
  }
  EXPECT_EQ(keys.size(), 46u);
}

// A run that ended in the middle of a batch (the state file says the load
// pointer may have gone from 0 to 8; the controller's is at 4): with the
// passwords, from the options or the environment, the four are read again;
// without, they are named as at risk and the rest is read. A password that
// is not one is refused before anything is sent, naming where it came from.
TEST(CollectRecords, UnfinishedBatchIsReadAgainAfterTheLogOn) {
  struct Case {
    std::vector<std::string> options;
    const char* environment;  // RT8100_SYSTEM_PASSWORD
    int status;
    const char* said;
  };
  const Case cases[] = {
      {{"--system-password", "9462", "--keyboard-password", "539706"},
       nullptr,
       0,
       "10 records, 4 recovered"},
      {{}, "9462", 0, "10 records, 4 recovered"},
      {{}, nullptr, 0, "6 records, 0 recovered after a lost reply, 4 at risk"},
      {{"--system-password", "1111"}, nullptr, 0, "log-on failed"},
      {{}, "12", 2, "RT8100_SYSTEM_PASSWORD must be 4 digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    DataHome home;
    if (c.environment != nullptr) ::setenv("RT8100_SYSTEM_PASSWORD", c.environment, 1);
    simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--records", "10", "--load-pointer", "4"});
    ASSERT_TRUE(sim.ready());
    const std::string journal = home.Journal(sim);
    ASSERT_EQ(::system(("mkdir -p " + journal.substr(0, journal.rfind('/'))).c_str()), 0);
    const std::string header = "collected,group,id,source,date,time,status,remark,kind,title\n";
    {
      std::ofstream out(journal);
      out << header;
      std::ofstream state(journal.substr(0, journal.size() - 4) + ".state");
      state << "stored S=00000000 L=00000008 J=" << std::string(12 - 2, '0') << header.size()
            << "\n";
    }
    std::vector<std::string> args = {"--tcp", "127.0.0.1:" + std::to_string(sim.port()),
                                     "collect-records", "--until-empty"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Ctl ctl(home.dir(), args);
    EXPECT_EQ(ctl.Wait(), c.status) << ctl.err();
    EXPECT_NE(ctl.err().find(c.said), std::string::npos) << ctl.err();
    ::unsetenv("RT8100_SYSTEM_PASSWORD");
  }
}

}  // namespace
}  // namespace rt8100::test
