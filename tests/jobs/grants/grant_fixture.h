// What the grant job tests share: the simulator's controller in-process,
// users to seed it with, and a file and a snapshot folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "commands/logon.h"
#include "commands/users.h"
#include "jobs/grants/grant_file.h"
#include "jobs/grants/grant_jobs.h"
#include "support/recording_host.h"
#include "support/sim_harness.h"

namespace rt8100::jobs {

using Lines = std::vector<std::string>;

using test::RecordingHost;

const GrantPasswords kPasswords{"9462", "539706"};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class GrantJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string stem = ::testing::TempDir() + "grant-job-" + std::to_string(::getpid()) +
                             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    path_ = stem + ".txt";
    // Snapshots go to a folder of the test's own, through the variable that
    // places them for an operator.
    data_home_ = stem + "-data";
    ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    std::filesystem::remove_all(data_home_);
  }
  std::string SnapshotDir() const { return data_home_ + "/rt8100/snapshots"; }

  void MakeSim(sim::ControllerSettings settings = {}) {
    sim_ = std::make_unique<simtest::InProcessSim>(settings);
  }
  // Adds users through the controller's own command, logged on.
  void Seed(const std::vector<UserGrant>& users) {
    ASSERT_EQ(sim_->LogOn(), 0);
    for (const auto& u : users) {
      Date expiry;
      ASSERT_TRUE(ParseDate(u.expiry, expiry));
      ASSERT_EQ(AddUser(sim_->link, {0, 1}, u.card_number, u.user_id, u.password, expiry,
                        static_cast<std::uint8_t>(std::stoi(u.user_type, nullptr, 16))),
                0);
    }
    ASSERT_EQ(LogOff(sim_->link, {0, 1}), 0);
  }
  void WriteFile(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  // The file's lines after the three header lines.
  Lines UserLinesOfFile() {
    Lines lines = SplitGrantLines(Slurp(path_));
    EXPECT_GE(lines.size(), 3u);
    return Lines(lines.begin() + std::min<std::size_t>(3, lines.size()), lines.end());
  }
  GrantStart Start(const std::string& path) {
    GrantStart start;
    start.passwords = kPasswords;
    start.choose_file = [path](const std::string&) { return std::optional<std::string>(path); };
    start.running_changed = [this](bool running) { running_changes.push_back(running); };
    return start;
  }
  // Users held by the controller, read as the export reads them.
  std::vector<StoredGrant> Held() { return Held(*sim_); }
  static std::vector<StoredGrant> Held(simtest::InProcessSim& sim) {
    RecordingHost host;
    std::vector<StoredGrant> users;
    std::string error;
    EXPECT_TRUE(ReadControllerGrants(sim.link, host, kPasswords, {3}, users, error)) << error;
    return users;
  }

  std::string path_;
  std::string data_home_;
  std::unique_ptr<simtest::InProcessSim> sim_;
  RecordingHost host_;
  std::vector<bool> running_changes;
};

const UserGrant kFirst{"0000123456", "00000001", "9462", "2099-12-30", "40"};
const UserGrant kSecond{"00A1B2C3D4", "00000002", "9462", "2030-01-31", "C0"};
const UserGrant kThird{"0000000333", "00000003", "1234", "2031-05-06", "81"};

}  // namespace rt8100::jobs
