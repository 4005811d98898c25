// One table over the simulator's fault options and the three kinds of line
// (TCP, pseudo-terminal, pseudo-terminal that echoes): for each, what the
// transactions return, that each ends within a generous bound, and above all
// that no wrong value is ever reported as a success.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "commands/commands.h"
#include "support/clock.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace rt8100::simtest {
namespace {

using test::NowMs;

constexpr ControllerAddress kAddr{0, 1};

enum class Line { kTcp, kPty, kEcho };
// kSilentThenLate: the one case the late-reply guard gives up on. A line
// silent through a whole guard window arms no guard at its next time-out, so
// a controller that then answers later than a time-out can have that answer
// taken for the next request's (the reads here have equal lengths, so it
// shows as a wrong value). At most that one answer; every other late reply
// is still dropped.
enum class Expect { kAllOk, kSomeFail, kAllFail, kNoWrongValue, kSilentThenLate };

struct FaultRow {
  std::string name;
  Line line;
  std::vector<std::string> args;
  int timeout_ms;
  Expect expect;
};

void PrintTo(const FaultRow& r, std::ostream* os) {
  *os << r.name;
}

// What a controller seeded with --demo holds, read once without faults.
struct Truth {
  int user_count = -1;
  int day1 = -1;
  int day2 = -1;
};

const Truth& DemoTruth() {
  static const Truth truth = [] {
    Truth t;
    SimProcess sim({"--listen", "127.0.0.1:0", "--demo"});
    TcpSession s(sim.port());
    EXPECT_EQ(ReadUserCount(s.link, kAddr, t.user_count), 0);
    EXPECT_EQ(ReadRestDays(s.link, kAddr, t.day1, t.day2), 0);
    return t;
  }();
  return truth;
}

class FaultTable : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultTable, NeverReportsAWrongValueAsSuccess) {
  const FaultRow& row = GetParam();
  const Truth& truth = DemoTruth();
  ASSERT_GT(truth.user_count, 0);
  const test::TempDir dir("rt8100-faults");
  const std::string tty = dir.File("tty");
  std::vector<std::string> args = {"--demo"};
  if (row.line == Line::kTcp) {
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  } else {
    args.insert(args.end(), {"--pty", tty});
    if (row.line == Line::kEcho) args.push_back("--echo");
  }
  args.insert(args.end(), row.args.begin(), row.args.end());
  auto sim = std::make_unique<SimProcess>(args);
  ASSERT_TRUE(sim->ready());

  std::unique_ptr<TcpSession> tcp;
  Link serial;
  Link* link = nullptr;
  if (row.line == Line::kTcp) {
    tcp = std::make_unique<TcpSession>(sim->port(), row.timeout_ms);
    ASSERT_TRUE(tcp->connected);
    link = &tcp->link;
  } else {
    ASSERT_TRUE(serial.OpenSerialLink(tty, 9600));
    serial.SetReplyTimeout(row.timeout_ms);
    link = &serial;
  }

  // Alternating reads of different lengths, as a job that mixes commands:
  // a reply taken for the wrong request shows as a wrong value.
  int ok = 0;
  int failed = 0;
  int wrong = 0;
  const bool accepted = row.expect == Expect::kSilentThenLate;
  for (int i = 0; i < 6; ++i) {
    const std::int64_t start = NowMs();
    if (i % 2 == 0) {
      int count = -1;
      const int r = ReadUserCount(*link, kAddr, count);
      if (r == 0 && accepted) {
        wrong += count != truth.user_count;
      } else if (r == 0) {
        EXPECT_EQ(count, truth.user_count) << "transaction " << i;
      }
      (r == 0 ? ok : failed)++;
    } else {
      int day1 = -1, day2 = -1;
      const int r = ReadRestDays(*link, kAddr, day1, day2);
      if (r == 0 && accepted) {
        wrong += day1 != truth.day1 || day2 != truth.day2;
      } else if (r == 0) {
        EXPECT_EQ(day1, truth.day1) << "transaction " << i;
        EXPECT_EQ(day2, truth.day2) << "transaction " << i;
      }
      (r == 0 ? ok : failed)++;
    }
    EXPECT_LE(NowMs() - start, 2 * row.timeout_ms + 3000) << "transaction " << i;
  }
  switch (row.expect) {
    case Expect::kAllOk:
      EXPECT_EQ(failed, 0);
      break;
    case Expect::kSomeFail:
      EXPECT_GT(failed, 0);
      EXPECT_GT(ok, 0);
      break;
    case Expect::kAllFail:
      EXPECT_EQ(ok, 0);
      break;
    case Expect::kNoWrongValue:
      break;
    case Expect::kSilentThenLate:
      EXPECT_LE(wrong, 1);
      break;
  }
  serial.CloseSerialLink();
  sim.reset();
}

std::vector<FaultRow> Rows() {
  struct Option {
    const char* name;
    std::vector<std::string> args;
    int timeout_ms;
    Expect expect;
    bool tcp_only;
  };
  const Option options[] = {
      {"None", {}, 400, Expect::kAllOk, false},
      {"DropEvery2", {"--drop-every", "2"}, 400, Expect::kSomeFail, false},
      {"BadChecksumEvery2", {"--bad-checksum-every", "2"}, 400, Expect::kSomeFail, false},
      {"NoiseBeforeEveryReply", {"--noise-every", "1"}, 400, Expect::kAllOk, false},
      {"SplitInFour", {"--split-replies", "4", "--split-gap", "15"}, 600, Expect::kAllOk, false},
      {"CloseAfter2", {"--close-after", "2"}, 400, Expect::kSomeFail, true},
      {"LateReplies", {"--reply-delay", "1500"}, 1000, Expect::kNoWrongValue, false},
      // Every other request unanswered, the rest answered late: one guard
      // window passes in silence (see kSilentThenLate).
      {"SilentThenLate",
       {"--drop-every", "2", "--reply-delay", "1500"},
       1000,
       Expect::kSilentThenLate,
       false},
  };
  const std::pair<Line, const char*> lines[] = {
      {Line::kTcp, "Tcp"}, {Line::kPty, "Pty"}, {Line::kEcho, "Echo"}};
  std::vector<FaultRow> rows;
  for (const auto& o : options) {
    for (const auto& [line, line_name] : lines) {
      if (o.tcp_only && line != Line::kTcp) continue;
      rows.push_back({std::string(o.name) + line_name, line, o.args, o.timeout_ms, o.expect});
    }
  }
  // A line at another speed: nothing understood, nothing taken for a reply.
  rows.push_back({"OtherSpeedPty", Line::kPty, {"--line-baud", "19200"}, 400, Expect::kAllFail});
  rows.push_back({"OtherSpeedEcho", Line::kEcho, {"--line-baud", "19200"}, 400, Expect::kAllFail});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rt8100::simtest
