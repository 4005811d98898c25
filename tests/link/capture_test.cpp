// The frame capture: what a normal exchange, a time-out and an echoing line
// leave in the file, and how capture-show words it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "link/capture.h"
#include "link/link.h"
#include "support/peer.h"

namespace rt8100 {
namespace {

using test::PeerAction;
using test::PtyPeer;
using test::ReplyFrame;

const std::string kRequest = "~1001804AA006F2E000FC3D\r";
const std::string kReply = ReplyFrame(0, "2024061405103000");

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/rt8100-capture-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = name;
    ::unlink(path_.c_str());
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  // One clock read a frame: 1000 us apart.
  std::int64_t now_ = 1765830896000000;
  std::string path_;
};

TEST_F(Capture, ExchangeTimeOutAndEcho) {
  const struct {
    const char* name;
    bool echo;
    bool answer;
    std::vector<std::string> lines;  // without the time and the link
  } cases[] = {
      {"normal exchange", false, true,
       {"TX\t~1001804AA006F2E000FC3D\\r\tcid2=4A group=F2 type=E0 data=00",
        "RX\t" + ReplyFrame(0, "2024061405103000").substr(0, 33) +
            "\\r\trtn=00 data=20 24 06 14 05 10 30 00"}},
      {"time-out", false, false,
       {"TX\t~1001804AA006F2E000FC3D\\r\tcid2=4A group=F2 type=E0 data=00", "NR\t\t"}},
      {"echo", true, true,
       {"TX\t~1001804AA006F2E000FC3D\\r\tcid2=4A group=F2 type=E0 data=00",
        "EC\t~1001804AA006F2E000FC3D\\r\tcid2=4A group=F2 type=E0 data=00",
        "RX\t" + ReplyFrame(0, "2024061405103000").substr(0, 33) +
            "\\r\trtn=00 data=20 24 06 14 05 10 30 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPeer peer;
    peer.Start([&](const std::string& request) {
      std::vector<PeerAction> actions;
      if (c.echo) actions.push_back({request});
      if (c.answer) actions.push_back({kReply, c.echo ? 30 : 0});
      return actions;
    });
    Link link;
    ASSERT_TRUE(link.OpenSerialLink(peer.path(), 9600));
    link.SetReplyTimeout(c.answer ? 2000 : 200);
    FrameCapture capture([this] { return now_ += 1000; });
    ASSERT_TRUE(capture.Open(path_));
    capture.SetLinkName("serial:" + peer.path());
    link.SetTrace(&capture);
    link.SetPayload({0xF2, 0xE0, 0x00});
    link.BuildCommandBody({0, 1}, 0x4A, 3);
    EXPECT_EQ(link.Transact(), c.answer ? 0 : -1);
    capture.Close();

    const auto lines = Lines(path_);
    ASSERT_EQ(lines.size(), c.lines.size() + 1);
    EXPECT_EQ(lines[0].substr(0, 1), "#");
    std::int64_t last = 0;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      CaptureLine parsed;
      ASSERT_TRUE(ParseCaptureLine(lines[i + 1], parsed)) << lines[i + 1];
      EXPECT_GT(parsed.micros, last);
      last = parsed.micros;
      EXPECT_EQ(parsed.link, "serial:" + peer.path());
      const std::string prefix = std::to_string(parsed.micros) + "\t";
      const auto second_tab = lines[i + 1].find('\t', prefix.size());
      const auto third_tab = lines[i + 1].find('\t', second_tab + 1);
      EXPECT_EQ(lines[i + 1].substr(prefix.size(), second_tab - prefix.size()) +
                    lines[i + 1].substr(third_tab),
                c.lines[i].substr(0, 2) + c.lines[i].substr(2));
    }
    ::unlink(path_.c_str());
    peer.Stop();
  }
}

TEST(CaptureShow, WordsEachKindOfLine) {
  const std::string refused = ReplyFrame(0xE5, "");
  std::string bad_sum = kReply;
  bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
  std::stringstream file;
  file << "# comment\n"
       << "1765830896000000\tTX\ttcp:127.0.0.1:2001\t" << EscapeFrame(kRequest) << "\t"
       << CaptureFields(kRequest, true) << "\n"
       << "1765830896100000\tRX\ttcp:127.0.0.1:2001\t" << EscapeFrame(kReply) << "\t\n"
       << "1765830896200000\tRX\ttcp:127.0.0.1:2001\t" << EscapeFrame(refused) << "\t\n"
       << "1765830896300000\tRX\ttcp:127.0.0.1:2001\t" << EscapeFrame(bad_sum) << "\t\n"
       << "1765830896400000\tNR\ttcp:127.0.0.1:2001\t\t\n"
       << "not a capture line\n";
  std::ostringstream out;
  EXPECT_EQ(ShowCapture(file, out), 1);
  const std::string text = out.str();
  for (const char* expected :
       {"2025-12-15 20:34:56.000000Z  tcp:127.0.0.1:2001  request to 0-1: CID2 4A, group F2, "
        "type E0, data 00\n    ~1001804AA006F2E000FC3D\\r\n",
        "reply from 0-1: RTN 00 accepted, data 20 24 06 14 05 10 30 00\n",
        "reply from 0-1: RTN E5 refused,错误号:229,无相应信息项, data (none)\n",
        "reply from 0-1: failed its checks (result -3)\n",
        "20:34:56.400000Z  tcp:127.0.0.1:2001  no reply: time-out or link failure (result -1)\n",
        "line 7: not a capture line, skipped\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
  }
}

TEST(CaptureShow, EscapesRoundTrip) {
  const std::string raw = std::string("~\x01\t\\\xff\r", 6);
  EXPECT_EQ(EscapeFrame(raw), "~\\x01\\t\\\\\\xFF\\r");
  EXPECT_EQ(UnescapeFrame(EscapeFrame(raw)), raw);
}

}  // namespace
}  // namespace rt8100
