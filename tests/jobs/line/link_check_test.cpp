// Bus scan and link doctor against the simulator: each verdict of the doctor
// produced by a simulator option, and a scan of a line with two controllers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "jobs/line/bus_scan.h"
#include "jobs/line/link_doctor.h"
#include "sim/frame.h"
#include "support/recording_host.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace rt8100::simtest {
namespace {

using test::RecordingHost;
using test::TempDir;

// Starts a simulator process per case, on a pseudo-terminal or a loopback TCP port, and checks
// what the doctor and the scan conclude about the line. A table row carries the simulator options,
// the address to ask and the verdict expected of them; one parameterised test turns it into doctor
// settings and compares the report and the logged lines. The scan tests open a probe line
// themselves and look at the addresses found, while the last test feeds reply bytes straight to
// the classifier. Each simulator must report ready before its port is read or its terminal opened.
struct DoctorCase {
  const char* name;
  bool tcp;
  std::vector<std::string> sim_args;
  ControllerAddress ask;
  jobs::Verdict verdict;
  const char* words;  // a piece of the verdict text
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DoctorCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const DoctorCase& c, std::ostream* os) {
  *os << c.name;
}

class DoctorVerdict : public ::testing::TestWithParam<DoctorCase> {};

TEST_P(DoctorVerdict, NamesTheCauseTheSimulatorWasToldToShow) {
  const DoctorCase& c = GetParam();
  TempDir dir;
  const std::string tty = dir.path() + "/tty";
  std::vector<std::string> args = c.sim_args;
  if (c.tcp) {
    // Port 0 lets the system pick a free port, which sim.port() then tells the doctor.
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  } else {
    args.insert(args.end(), {"--pty", tty});
  }
  SimProcess sim(args);
  ASSERT_TRUE(sim.ready());
  jobs::DoctorSettings s;
  // The kind alone follows the row; the serial and TCP fields below are filled in for both.
  s.link.kind = c.tcp ? LinkKind::kTcp : LinkKind::kSerial;
  s.link.serial_port = tty;
  s.link.host = "127.0.0.1";
  s.link.tcp_port = sim.port();
  s.address = c.ask;
  s.link.timeout_ms = 1000;
  s.sweep_timeout_ms = 150;
  // The sweep has to reach the address of the OtherAddress row: the simulator there sits at ID 9,
  // inside the limit of 12. The shorter sweep time-out above keeps the many silent probes from
  // adding up.
  s.sweep_id_last = 12;
  RecordingHost host;
  const jobs::DoctorReport r = jobs::RunLinkDoctor(s, host);
  // Comparing names instead of enum values makes a failure readable, and the std::string makes it
  // a comparison of text.
  EXPECT_EQ(jobs::VerdictName(r.verdict), std::string(jobs::VerdictName(c.verdict))) << host.All();
  EXPECT_NE(r.text.find(c.words), std::string::npos) << r.text;
  EXPECT_FALSE(r.next_step.empty());
  // This must be an ASSERT: with a single line, size() - 2 would wrap round to a huge index in the
  // check below.
  ASSERT_GE(host.lines.size(), 2u);
  EXPECT_EQ(host.lines[host.lines.size() - 2], "verdict: " + r.text);
}

// The rows differ from a working line by as little as they can. Dropping every request gives
// NothingBack, and the same with --echo gives EchoOnly. A line at 19200 baud is found by the
// sweep, one at 2400 is not. OtherAddress asks ID 1 while the simulator answers as ID 9. Row names
// become test names, so they must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Table, DoctorVerdict,
    ::testing::Values(
        DoctorCase{"Works", false, {}, {0, 1}, jobs::Verdict::kWorks, "RT8100 SIM V1.0"},
        DoctorCase{"WorksOverTcp", true, {}, {0, 1}, jobs::Verdict::kWorks, "over TCP"},
        DoctorCase{"NoVersionCommand",
                   false,
                   {"--no-version-command"},
                   {0, 1},
                   jobs::Verdict::kNoVersionCommand,
                   "code 5"},
        DoctorCase{"NeedsLogOn",
                   false,
                   {"--require-logon-for-user-reads"},
                   {0, 1},
                   jobs::Verdict::kNeedsLogOn,
                   "code 7"},
        DoctorCase{"NothingBack",
                   true,
                   {"--drop-every", "1"},
                   {0, 1},
                   jobs::Verdict::kNothingBack,
                   "nothing at all"},
        DoctorCase{"EchoOnly",
                   false,
                   {"--echo", "--drop-every", "1"},
                   {0, 1},
                   jobs::Verdict::kEchoOnly,
                   "only our own request"},
        DoctorCase{"OtherBaud",
                   false,
                   {"--line-baud", "19200"},
                   {0, 1},
                   jobs::Verdict::kOtherSetting,
                   "19200 baud"},
        DoctorCase{"NoFrameAtAnySetting",
                   false,
                   {"--line-baud", "2400"},
                   {0, 1},
                   jobs::Verdict::kNoFrame,
                   "never a frame"},
        DoctorCase{"Refuses",
                   true,
                   {"--answer-code", "4"},
                   {0, 1},
                   jobs::Verdict::kRefuses,
                   "refuses the clock read,错误号:4,无效的CID2"},
        DoctorCase{"BadChecksums",
                   true,
                   {"--bad-checksum-every", "1"},
                   {0, 1},
                   jobs::Verdict::kBadFrames,
                   "fail their checks"},
        DoctorCase{"OtherAddress",
                   false,
                   {"--address", "0:9", "--echo"},
                   {0, 1},
                   jobs::Verdict::kOtherAddress,
                   "group 0 ID 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both ways of failing to open give the same verdict, so the text has to tell them apart. No
// simulator is needed, and the settings of the first half are reused with the link kind changed.
TEST(DoctorOpen, AMissingPortAndARefusedConnectionAreNamed) {
  RecordingHost host;
  jobs::DoctorSettings s;
  s.link.serial_port = "/nonexistent/rt8100-tty";
  jobs::DoctorReport r = jobs::RunLinkDoctor(s, host);
  EXPECT_EQ(r.verdict, jobs::Verdict::kCannotOpen);
  EXPECT_NE(r.text.find("no such port"), std::string::npos) << r.text;

  // A port nobody listens on: bind one, then close it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the structure leaves the port at 0, so bind takes a free one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Reads back the port bind chose; until then addr still holds 0. It comes in network byte order,
  // hence the ntohs below, and must be fetched before the socket is closed.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  s.link.kind = LinkKind::kTcp;
  s.link.host = "127.0.0.1";
  s.link.tcp_port = ntohs(addr.sin_port);
  r = jobs::RunLinkDoctor(s, host);
  EXPECT_EQ(r.verdict, jobs::Verdict::kCannotOpen);
  EXPECT_NE(r.text.find("cannot connect"), std::string::npos) << r.text;
}

// ------------------------------------------------------------------ scan

TEST(BusScan, FindsBothControllersOfALineAndNothingElse) {
  TempDir dir;
  const std::string tty = dir.path() + "/tty";
  // With --echo every request comes back on the line, so the 9600 baud scan also shows that an
  // echo from an unused address is not taken for a controller.
  SimProcess sim({"--pty", tty, "--echo", "--address", "0:3", "--address", "0:17", "--version-text",
                  "DOOR A"});
  ASSERT_TRUE(sim.ready());
  jobs::SerialProbeLine line;
  ASSERT_TRUE(line.Open(tty, 9600, Parity::kNone));
  jobs::ScanOptions o;
  o.bauds = {9600};
  // The limit lies beyond ID 17, so silent addresses are asked before, between and after the two
  // controllers.
  o.id_last = 20;
  o.link.timeout_ms = 150;
  RecordingHost host;
  const auto finds = jobs::RunBusScan(line, o, host);
  // Stops the test here on a wrong count, since finds[0] and finds[1] are read next.
  ASSERT_EQ(finds.size(), 2u) << host.All();
  EXPECT_EQ(finds[0].address.id, 3);
  EXPECT_EQ(finds[1].address.id, 17);
  EXPECT_EQ(host.lines[0], "found: 9600 baud, parity none, group 0, ID 3: DOOR A");
}

// On a serial line an address is silent when no reply has begun within the
// request's wire time plus the turnaround: a controller that starts within
// it is found, one slower than it only with a larger --turnaround, however
// long the whole time-out.
TEST(BusScan, AReplyMustBeginWithinTheTurnaround) {
  struct Case {
    int reply_delay_ms;
    int turnaround_ms;
    bool found;
  };
  const Case cases[] = {
      {5, jobs::ScanOptions::kDefaultTurnaroundMs, true},
      {400, jobs::ScanOptions::kDefaultTurnaroundMs, false},
      {400, 800, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply_delay_ms);
    TempDir dir;
    const std::string tty = dir.path() + "/tty";
    SimProcess sim(
        {"--pty", tty, "--address", "0:2", "--reply-delay", std::to_string(k.reply_delay_ms)});
    ASSERT_TRUE(sim.ready());
    jobs::SerialProbeLine line;
    ASSERT_TRUE(line.Open(tty, 9600, Parity::kNone));
    jobs::ScanOptions o;
    o.bauds = {9600};
    o.id_first = 2;
    o.id_last = 2;
    // Far longer than the 400 ms delay, so the whole time-out cannot be what makes the second case
    // miss its controller; only the turnaround differs between that case and the third.
    o.link.timeout_ms = 2000;
    o.turnaround_ms = k.turnaround_ms;
    RecordingHost host;
    const auto finds = jobs::RunBusScan(line, o, host);
    EXPECT_EQ(finds.size(), k.found ? 1u : 0u) << host.All();
  }
}

// With a delay of 120 ms and a time-out of 80 ms, the answer to the probe of ID 3 arrives about 40
// ms into the window of ID 4.
TEST(BusScan, ALateReplyIsCreditedToItsOwnAddressOnly) {
  // Every reply comes after the probe's time-out, so it lands in the next
  // address's window: it may count for the address it names, never for the
  // one asked.
  SimProcess sim({"--listen", "127.0.0.1:0", "--address", "0:3", "--reply-delay", "120"});
  ASSERT_TRUE(sim.ready());
  TcpClient client;
  client.host = "127.0.0.1";
  client.port = sim.port();
  // Open only begins the connection, so the scan has to wait for it to be up; otherwise the first
  // probes would meet an unconnected client.
  ASSERT_TRUE(client.Open() && client.WaitConnected(5000));
  jobs::TcpProbeLine line(client);
  jobs::ScanOptions o;
  o.id_first = 1;
  o.id_last = 8;
  o.link.timeout_ms = 80;
  RecordingHost host;
  const auto finds = jobs::RunBusScan(line, o, host);
  // An empty result passes too: the late reply may be credited to ID 3 but need not be.
  for (const auto& f : finds) EXPECT_EQ(f.address.id, 3) << host.All();
}

// Goes from nothing, through a bare echo, stray bytes after an echo and a delimited frame that
// fails its checks, to a proper reply. An echo must be stripped before the rest is judged, or the
// request itself would pass for an answer.
TEST(Probe, SortsWhatCameBack) {
  const std::string req = jobs::ClockReadRequest({0, 1});
  using K = jobs::ProbeResult::Kind;
  EXPECT_EQ(jobs::Classify(req, "").kind, K::kSilent);
  EXPECT_EQ(jobs::Classify(req, req).kind, K::kEchoOnly);
  EXPECT_EQ(jobs::Classify(req, req + "\xFE\x81\x82").kind, K::kBytesNoFrame);
  EXPECT_EQ(jobs::Classify(req, "~1001800000000000\r").kind, K::kBadFrame);
  // The request asks ID 1 but the reply is built for ID 3, so the sender must come from the reply
  // frame and not from the request.
  const auto r = jobs::Classify(req, req + sim::BuildReplyFrame({0, 3}, 0, {}));
  EXPECT_TRUE(r.echo);
  ASSERT_EQ(r.kind, K::kReply) << r.frame;
  EXPECT_EQ(r.from.id, 3);
  EXPECT_EQ(r.rtn, 0);
}

}  // namespace
}  // namespace rt8100::simtest
