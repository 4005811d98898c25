// rt8100ctl --json, every command, against the simulator: each output parses
// with a real JSON parser and has the shape its kind promises.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "support/child_run.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace rt8100::test {
namespace {

using Json = nlohmann::json;

class Ctl : public ChildRun {
 public:
  explicit Ctl(const std::vector<std::string>& args) : ChildRun(RT8100CTL_PATH, args) {}
};

// The link defaults of the caller's environment and settings file, and its
// record journal, are kept out of the runs.
class JsonOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    for (const char* name : {"RT8100_TCP", "RT8100_SERIAL", "RT8100_GROUP", "RT8100_ID"}) {
      ::unsetenv(name);
    }
  }

  TempDir scratch_{"rt8100ctl-json"};
  std::string dir_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The command's own example from its help, pointed at the simulator, with
// the loops bounded.
std::vector<std::string> ExampleArgs(const cli::CliCommand& command, const std::string& tcp,
                                     const std::string& dir) {
  Ctl help({command.name, "-h"});
  EXPECT_EQ(help.Wait(), 0);
  const std::string out = help.out();
  const std::string marker = "\nExample:\n  rt8100ctl ";
  const auto from = out.find(marker) + marker.size();
  std::istringstream words(out.substr(from, out.find('\n', from) - from));
  std::vector<std::string> args;
  for (std::string w; words >> w;) {
    if (w.size() > 1 && w.front() == '\'') {
      while (w.back() != '\'') {
        std::string more;
        words >> more;
        w += " " + more;
      }
      w = w.substr(1, w.size() - 2);
    }
    if (w == "192.168.1.50") w = tcp;
    if (w == "users.txt") w = dir + "/users.txt";
    if (w == "office.toml") w = dir + "/office.toml";
    args.push_back(w);
  }
  if (command.line_options) {
    // Example: --serial /dev/ttyUSB0; the simulator listens on TCP.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--serial") {
        args[i] = "--tcp";
        args[i + 1] = tcp;
      }
    }
    if (command.name == "scan") args = {"scan", "--tcp", tcp, "--ids", "1-3"};
  }
  if (command.name == "watch-status") args.insert(args.end(), {"--count", "2", "--interval", "0"});
  if (command.name == "collect-records") args.insert(args.end(), {"--count", "3"});
  args.push_back("--json");
  return args;
}

TEST_F(JsonOutput, EveryCommandsOutputParses) {
  simtest::SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  // A grant file for the commands that read one, and users to export.
  ASSERT_EQ(Ctl({"--tcp", tcp, "log-on", "9462", "539706"}).Wait(), 0);
  ASSERT_EQ(Ctl({"--tcp", tcp, "add-user", "123456", "1", "1234", "2099-12-30", "40"}).Wait(), 0);
  ASSERT_EQ(Ctl({"--tcp", tcp, "export-grants", dir_ + "/users.txt"}).Wait(), 0);
  // The site examples' file: one line, the simulator's controller.
  {
    std::ofstream site(dir_ + "/office.toml");
    site << "[[line]]\nname = \"bus-a\"\ntcp = \"" << tcp << "\"\ncontrollers = [ { id = 1 } ]\n";
  }

  cli::CommandTable table;
  cli::RegisterCommands(table);
  int objects = 0, streams = 0;
  for (const cli::CliCommand& command : table.all()) {
    SCOPED_TRACE(command.name);
    // Passwords stay as the other commands expect them.
    if (command.name == "change-passwords") continue;
    Ctl ctl(ExampleArgs(command, tcp, dir_));
    const int status = ctl.Wait();
    // 2 is also a file that cannot be read (the example's site file).
    if (ctl.err().find(": cannot read ") == std::string::npos) EXPECT_NE(status, 2) << ctl.err();
    const std::vector<std::string> lines = Lines(ctl.out());
    std::vector<Json> parsed;
    for (const std::string& line : lines) {
      Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
      ASSERT_FALSE(j.is_discarded()) << line;
      ASSERT_TRUE(j.is_object()) << line;
      parsed.push_back(std::move(j));
    }
    if (command.json_shape == cli::JsonShape::kObject) {
      EXPECT_LE(parsed.size(), 1u) << ctl.out();
      if (status == 0) EXPECT_EQ(parsed.size(), 1u) << ctl.err();
      ++objects;
      continue;
    }
    ++streams;
    ASSERT_FALSE(parsed.empty()) << ctl.err();
    const Json& summary = parsed.back();
    ASSERT_TRUE(summary.contains("summary")) << lines.back();
    EXPECT_EQ(summary["exit"], status);
    EXPECT_EQ(summary["summary"]["items"], parsed.size() - 1);
    for (std::size_t i = 0; i + 1 < parsed.size(); ++i) {
      EXPECT_FALSE(parsed[i].contains("summary")) << lines[i];
    }
  }
  EXPECT_GT(objects, 50);
  EXPECT_GE(streams, 10);
}

// Numbers stay numbers, hex and ID fields stay text, repeated keys become
// arrays; a job's items carry the fields its text lines tell of.
TEST_F(JsonOutput, ShapesOfValues) {
  simtest::SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  ASSERT_EQ(Ctl({"--tcp", tcp, "log-on", "9462", "539706"}).Wait(), 0);
  ASSERT_EQ(Ctl({"--tcp", tcp, "add-user", "12AB", "778", "1234", "2099-12-30", "40"}).Wait(), 0);
  ASSERT_EQ(Ctl({"--tcp", tcp, "set-holiday", "10", "1"}).Wait(), 0);
  ASSERT_EQ(Ctl({"--tcp", tcp, "set-holiday", "5", "1"}).Wait(), 0);

  Ctl user({"--json", "--tcp", tcp, "read-user-by-id", "778"});
  ASSERT_EQ(user.Wait(), 0) << user.err();
  const Json u = Json::parse(user.out());
  EXPECT_EQ(u["card"], "00000012AB");
  EXPECT_EQ(u["user_id"], "00000778");
  EXPECT_EQ(u["user_type"], "40");
  EXPECT_EQ(u["expiry"], "2099-12-30");

  Ctl holidays({"--tcp", tcp, "read-holidays", "--json"});
  ASSERT_EQ(holidays.Wait(), 0) << holidays.err();
  const Json h = Json::parse(holidays.out());
  EXPECT_EQ(h["count"], 2);
  ASSERT_TRUE(h["holiday"].is_array()) << h;
  EXPECT_EQ(h["holiday"].size(), 2u);

  Ctl all({"--tcp", tcp, "read-all", "--json"});
  ASSERT_EQ(all.Wait(), 0) << all.err();
  // Everything it read: the parts by name, then the user.
  const std::vector<std::string> lines = Lines(all.out());
  ASSERT_GT(lines.size(), 100u) << all.out();
  std::map<std::string, int> parts;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    const Json part = Json::parse(lines[i]);
    parts[part["part"].get<std::string>()]++;
    if (part["part"] == "holidays") EXPECT_EQ(part["count"], 2) << part;
  }
  EXPECT_EQ(parts["week_segments"], 16 * 7);
  EXPECT_EQ(parts["workday_segments"], 4);
  EXPECT_EQ(parts["rest_days"], 1);
  EXPECT_GT(parts["parameters"], 5);
  const Json last = Json::parse(lines[lines.size() - 2]);
  EXPECT_EQ(last["position"], 1);
  EXPECT_EQ(last["user_id"], "00000778");
  EXPECT_EQ(Json::parse(lines.back())["summary"]["items"], lines.size() - 1);
}

}  // namespace
}  // namespace rt8100::test
