// Scan and diagnosis on an echoing line with nothing behind it, where every
// echo comes after its probe's window and lands in a later one: an echo,
// whichever request it copies, is never taken for a controller's reply.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "jobs/line/bus_scan.h"
#include "jobs/line/line_probe.h"
#include "jobs/line/link_doctor.h"
#include "support/peer.h"
#include "support/recording_host.h"

namespace rt8100 {
namespace {

using test::PeerAction;
using test::PtyPeer;
using test::RecordingHost;

// The probes' windows below are 25 ms. Each row delays the echoes past it;
// the peer writes one echo at a time, so a slow echo also holds up those
// after it and several can arrive in one window, as on a loaded machine.
struct EchoDelays {
  const char* name;
  std::vector<int> delays_ms;  // used in turn, one per request
};

void PrintTo(const EchoDelays& row, std::ostream* os) {
  *os << row.name;
}

const EchoDelays kRows[] = {
    {"just past the window", {35}},
    {"two windows late", {55}},
    {"four windows late", {100}},
    {"uneven, as under load", {30, 5, 90, 0, 60, 45}},
};

class LateEchoes : public ::testing::TestWithParam<EchoDelays> {
 protected:
  void SetUp() override {
    const auto& delays = GetParam().delays_ms;
    peer_.Start([this, delays](const std::string& request) {
      const int delay = delays[next_++ % delays.size()];
      return std::vector<PeerAction>{{request, delay}};
    });
    ASSERT_TRUE(line_.Open(peer_.path(), 9600, Parity::kNone));
  }
  void TearDown() override { peer_.Stop(); }

  PtyPeer peer_;
  jobs::SerialProbeLine line_;
  std::size_t next_ = 0;
};

TEST_P(LateEchoes, ScanFindsNoController) {
  jobs::ScanOptions o;
  o.bauds = {9600};
  o.id_last = 24;
  o.link.timeout_ms = 25;
  RecordingHost host;
  const auto finds = jobs::RunBusScan(line_, o, host);
  EXPECT_TRUE(finds.empty()) << host.All();
}

TEST_P(LateEchoes, DoctorSaysEchoOnly) {
  jobs::DoctorSettings s;
  s.link.serial_port = peer_.path();
  s.address = {0, 1};
  s.link.timeout_ms = 400;  // the first probe sees its own echo
  s.sweep_timeout_ms = 25;
  s.sweep_id_last = 24;
  RecordingHost host;
  const jobs::DoctorReport r = jobs::DiagnoseLine(line_, s, host);
  EXPECT_STREQ(jobs::VerdictName(r.verdict), "echo-only") << host.All();
  EXPECT_EQ(host.All().find("a reply from"), std::string::npos) << host.All();
  const std::string box = jobs::DoctorTextChinese(r, s);
  EXPECT_NE(box.find("网络分组 0 的所有网络ID"), std::string::npos) << box;
}

INSTANTIATE_TEST_SUITE_P(Echo, LateEchoes, ::testing::ValuesIn(kRows), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
});

TEST(ClassifyEchoes, ARequestShapedFrameIsAnEchoWhateverItNames) {
  using K = jobs::ProbeResult::Kind;
  const std::string ours = jobs::ClockReadRequest({0, 5});
  const std::string earlier = jobs::ClockReadRequest({0, 4});
  const std::string log_on = jobs::ProbeRequest({3, 9}, kCid2LogOn, {0xF0, 0x01});
  const std::string reply = test::ReplyFrame(0, "", 7);
  const struct {
    const char* name;
    std::string received;
    K kind;
  } cases[] = {
      {"an earlier probe's echo alone", earlier, K::kEchoOnly},
      {"two late echoes and ours", earlier + log_on + ours, K::kEchoOnly},
      {"a late echo, then a reply", earlier + reply, K::kReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = jobs::Classify(ours, c.received);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_TRUE(r.echo);
    if (c.kind == K::kReply) {
      EXPECT_EQ(r.from.id, 7);
    }
  }
}

// The console's rendering of the same findings names its own fields where
// the command line names options.
TEST(DoctorFindings, TheConsoleWordsNameItsOwnFields) {
  jobs::DoctorSettings s;
  s.address = {0, 1};
  s.link.baud = 9600;
  jobs::DoctorReport moved;
  moved.verdict = jobs::Verdict::kOtherAddress;
  moved.address = {2, 9};
  jobs::DoctorReport setting;
  setting.verdict = jobs::Verdict::kOtherSetting;
  setting.baud = 19200;
  setting.parity = Parity::kEven;
  const struct {
    const jobs::DoctorReport& report;
    const char* words;
  } cases[] = {
      {moved, "把网络分组设为 2，网络ID设为 9"},
      {setting, "把波特率设为 19200，校验位设为 偶校验"},
  };
  for (const auto& c : cases) {
    const std::string box = jobs::DoctorTextChinese(c.report, s);
    EXPECT_NE(box.find(c.words), std::string::npos) << box;
    EXPECT_EQ(box.find("--"), std::string::npos) << box;
  }
}

}  // namespace
}  // namespace rt8100
