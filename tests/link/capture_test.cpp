// The frame capture: what a normal exchange, a time-out and an echoing line
// leave in the file, and how capture-show words it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "link/capture.h"
#include "link/link.h"
#include "link/request.h"
#include "link/safe_text.h"
#include "support/child_run.h"
#include "support/peer.h"

namespace rt8100 {
namespace {

using test::PeerAction;
using test::PtyPeer;
using test::ReadFile;
using test::ReplyFrame;

// Checks the capture file from both ends: what FrameCapture writes when a Link reports its frames
// or a test calls the Trace methods directly, and what ParseCaptureLine and ShowCapture make of
// it. The Capture fixture supplies a path and a counter that the tests use as a clock, stepping
// 1000 us a read. Each capture is closed before its file is read back. Further tests cover the
// hiding of passwords and PINs, the escaping of control bytes, and files that are no captures.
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
    // mkstemp is used only to find a free name. The file is removed again, so that Open has to
    // create it and the mode checked later comes from the capture.
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = name;
    ::unlink(path_.c_str());
  }
  // Runs after a failed assertion too, and also removes the FIFO that one test leaves at the path.
  void TearDown() override { ::unlink(path_.c_str()); }

  // One clock read a frame: 1000 us apart.
  std::int64_t now_ = 1765830896000000;
  std::string path_;
};

TEST_F(Capture, ExchangeTimeOutAndEcho) {
  // The reply is cut at 33 characters to put the escaped form in place of its carriage return: the
  // ~, 12 header digits, 16 data digits and 4 CHKSUM digits make 33.
  const struct {
    const char* name;
    bool echo;
    bool answer;
    std::vector<std::string> lines;  // without the time and the link
  } cases[] = {
      {"normal exchange",
       false,
       true,
       {"TX\t~1001804AA006F2E000FC3D\\r\tcid2=4A group=F2 type=E0 data=00",
        "RX\t" + ReplyFrame(0, "2024061405103000").substr(0, 33) +
            "\\r\trtn=00 data=20 24 06 14 05 10 30 00"}},
      {"time-out",
       false,
       false,
       {"TX\t~1001804AA006F2E000FC3D\\r\tcid2=4A group=F2 type=E0 data=00", "NR\t\t"}},
      {"echo",
       true,
       true,
       {"TX\t~1001804AA006F2E000FC3D\\r\tcid2=4A group=F2 type=E0 data=00",
        "EC\t~1001804AA006F2E000FC3D\\r\tcid2=4A group=F2 type=E0 data=00",
        "RX\t" + ReplyFrame(0, "2024061405103000").substr(0, 33) +
            "\\r\trtn=00 data=20 24 06 14 05 10 30 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPeer peer;
    // An echo is a piece of its own and the reply follows it 30 ms later. With neither flag set
    // the list is empty and the request runs into its time-out.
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
    link.AddListener(capture);
    EXPECT_EQ(link.Transact(Request{{0, 1}, 0x4A, {0xF2, 0xE0, 0x00}}).result, c.answer ? 0 : -1);
    capture.Close();

    const auto lines = Lines(path_);
    // One more than the expected lines, for the comment line at the top of the file.
    ASSERT_EQ(lines.size(), c.lines.size() + 1);
    EXPECT_EQ(lines[0].substr(0, 1), "#");
    std::int64_t last = 0;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      CaptureLine parsed;
      ASSERT_TRUE(ParseCaptureLine(lines[i + 1], parsed)) << lines[i + 1];
      EXPECT_GT(parsed.micros, last);
      last = parsed.micros;
      EXPECT_EQ(parsed.link, "serial:" + peer.path());
      // The columns are time, kind, link, frame and fields. The link holds the pseudo-terminal's
      // path, which can vary, so the comparison keeps the kind, up to the second tab, and appends
      // everything from the third tab on.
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
  // The last CHKSUM digit stands just before the carriage return. Swapping it for another digit
  // keeps the frame's length and form, so only the sum fails, which is result -3.
  bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
  std::stringstream file;
  // The RX rows leave the fields column empty, so the wording expected for them has to come from
  // the frame itself.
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
  // A backslash is doubled so that it cannot be taken for the start of an escape when the text is
  // read back. Tab and carriage return have short forms; the other two control or high bytes
  // become hex.
  EXPECT_EQ(EscapeFrame(raw), "~\\x01\\t\\\\\\xFF\\r");
  EXPECT_EQ(UnescapeFrame(EscapeFrame(raw)), raw);
}

// EncodeRequest works out the length and CHKSUM, so a frame built here with zero passwords is
// exactly what redaction has to produce.
std::string Frame(std::uint8_t cid2, std::vector<std::uint8_t> info) {
  return EncodeRequest(Request{{0, 1}, cid2, std::move(info)});
}

// The passwords of the log-on and password-changing frames leave a capture
// as 00 with a CHKSUM that fits (the frame is the one the same command with
// zero passwords would make), and the line says so; other frames are as sent.
// Asked to keep them, the capture does.
TEST_F(Capture, PasswordsRedactedUnlessKept) {
  const std::string log_on = Frame(0x48, {0xF0, 0xE0, 0x94, 0x62, 0x53, 0x97, 0x06});
  const std::string change = Frame(0x48, {0xF0, 0xE2, 0x12, 0x34, 0x56, 0x78, 0x90, 0x9A});
  // Has the log-on's type E0 but group F1, so a redaction that went by the type alone would fail
  // here.
  const std::string set_clock = Frame(0x49, {0xF1, 0xE0, 0x20, 0x26, 0x12, 0x15, 0x02});
  // An empty written stands for the empty string RedactedFrame returns when there is nothing to
  // take out; the capture then holds the frame as sent.
  const struct {
    std::string frame, written;
  } cases[] = {
      {log_on, Frame(0x48, {0xF0, 0xE0, 0, 0, 0, 0, 0})},
      {change, Frame(0x48, {0xF0, 0xE2, 0, 0, 0, 0, 0, 0})},
      {set_clock, ""},
      {kRequest, ""},
      {Frame(0x48, {0xF0, 0xE1}), ""},  // log-off: nothing to take out
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedFrame(c.frame), c.written) << c.frame;
  EXPECT_EQ(RedactedArgs("F0", "E0", "9462539706"), "0000000000");
  EXPECT_EQ(RedactedArgs("F1", "E0", "2026121502"), "2026121502");

  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "redacted");
    ::unlink(path_.c_str());
    FrameCapture capture([this] { return now_ += 1000; });
    capture.KeepSecrets(keep);
    ASSERT_TRUE(capture.Open(path_));
    for (const auto& c : cases) capture.TraceRequest("", "", "", "", c.frame);
    capture.TraceEcho(log_on);
    capture.Close();
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto lines = Lines(path_);
    ASSERT_EQ(lines.size(), std::size(cases) + 2);
    for (std::size_t i = 0; i <= std::size(cases); ++i) {
      // The last index has no case of its own: it is the echo, which repeats the log-on frame of
      // case 0.
      const auto& c = cases[i == std::size(cases) ? 0 : i];
      CaptureLine parsed;
      ASSERT_TRUE(ParseCaptureLine(lines[i + 1], parsed)) << lines[i + 1];
      const bool redacted = !keep && !c.written.empty();
      EXPECT_EQ(parsed.frame, redacted ? c.written : c.frame);
      EXPECT_EQ(parsed.redacted, redacted);
      // The fields column must match the frame as written, so it cannot give away bytes that the
      // frame leaves out.
      EXPECT_EQ(parsed.fields, CaptureFields(parsed.frame, true));
    }
    if (!keep) {
      EXPECT_EQ(ReadFile(path_).find("94 62 53 97 06"), std::string::npos);
    }
    std::ifstream in(path_);
    std::ostringstream shown;
    EXPECT_EQ(ShowCapture(in, shown), 0);
    // The log-on, the password change and the log-on's echo make 3. The note must be there when
    // redacting and absent when keeping, hence the comparison with !keep.
    EXPECT_EQ(shown.str().find("this capture was redacted: the passwords of 3 frames are "
                               "written as 00\n") != std::string::npos,
              !keep)
        << shown.str();
  }
}

// Users' PINs leave a capture as 0000 too: in the add-user request (after
// the card number and the user ID) and in a user read's 32-character reply;
// the rest of both frames is as sent, and the reply of any other request is
// left whole even when it is as long.
TEST_F(Capture, UsersPinsRedactedUnlessKept) {
  auto add_user = [](std::uint8_t pin_hi, std::uint8_t pin_lo) {
    return Frame(0x49, {0xF1, 0xE3, 0x00, 0x00, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x01, pin_hi,
                        pin_lo, 0x20, 0x99, 0x12, 0x30, 0x40});
  };
  EXPECT_EQ(RedactedFrame(add_user(0x73, 0x51)), add_user(0, 0));
  // The card number takes 10 digits and the user ID 8, so the PIN is digits 19 to 22: 7351 becomes
  // 0000.
  EXPECT_EQ(RedactedArgs("F1", "E3", "000012345600000001735120991230"),
            "000012345600000001000020991230");
  const std::string user = "00001234560000000173512099123040";
  const std::string hidden = "00001234560000000100002099123040";
  EXPECT_EQ(RedactedReplyFrame("F2", "E6", ReplyFrame(0, user)), ReplyFrame(0, hidden));
  EXPECT_EQ(RedactedReplyData("F2", "E6", user), hidden);
  // The request's group and type and the reply's length must both fit: type E5, or 28 characters
  // instead of 32, gives an empty string.
  EXPECT_EQ(RedactedReplyFrame("F2", "E5", ReplyFrame(0, user)), "");
  EXPECT_EQ(RedactedReplyFrame("F2", "E6", ReplyFrame(0, user.substr(0, 28))), "");

  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "redacted");
    ::unlink(path_.c_str());
    FrameCapture capture([this] { return now_ += 1000; });
    capture.KeepSecrets(keep);
    ASSERT_TRUE(capture.Open(path_));
    capture.TraceRequest("", "", "", "", add_user(0x73, 0x51));
    capture.TraceRawReply(ReplyFrame(0, ""));
    // TraceRawReply is given no group or type, so the capture has to go by the request traced
    // before it. This call must therefore stay ahead of the user's reply.
    capture.TraceRequest("", "", "", "", Frame(0x4A, {0xF2, 0xE6, 0x00, 0x01}));
    capture.TraceRawReply(ReplyFrame(0, user));
    capture.Close();
    const std::string text = ReadFile(path_);
    // The PIN would show in two forms, spaced in the fields column and packed in the frame, so
    // both are searched for.
    EXPECT_EQ(text.find("73 51") != std::string::npos, keep) << text;
    EXPECT_EQ(text.find("7351") != std::string::npos, keep) << text;
    const auto lines = Lines(path_);
    ASSERT_EQ(lines.size(), 5u);
    // Index 0 is the header, 1 the add-user request and 4 the reply to the user read, the two
    // lines that carry a PIN.
    for (int i : {1, 4}) {
      CaptureLine parsed;
      ASSERT_TRUE(ParseCaptureLine(lines[i], parsed)) << lines[i];
      EXPECT_EQ(parsed.redacted, !keep) << lines[i];
    }
  }
}

TEST(SafeText, ControlsAndInvalidUtf8EscapedChineseKept) {
  // Unlike EscapeFrame, SafeText leaves a backslash single, so its output cannot be reliably
  // turned back into the input. In the C1 row the literal is split to keep the 1 out of the hex
  // escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"张三 A-1", "张三 A-1"},
      {"\x1B[2J", "\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\tline\nend\r\x7F", "tab\\x09line\\x0Aend\\x0D\\x7F"},
      {"\xD5\xC5", "\\xD5\\xC5"},  // GB2312 bytes are not UTF-8
      {"\xC2\x9B"
       "1m",
       "\\xC2\\x9B1m"},                     // C1 CSI
      {"\xC0\xAF", "\\xC0\\xAF"},           // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // surrogate
      {"\xE5\xBC", "\\xE5\\xBC"},           // cut short
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeText(c.in), c.out) << c.in;
}

// What came from the line or the file cannot split a capture line or reach
// the terminal raw: a reply holding a line feed stays one line, a link
// column with an escape sequence is shown escaped, and a file that is not
// a capture (no line end in 64 KB, a FIFO, a device) is refused.
TEST_F(Capture, HostileRepliesAndFiles) {
  FrameCapture capture([this] { return now_ += 1000; });
  ASSERT_TRUE(capture.Open(path_));
  capture.TraceRawReply(std::string("~1001\n00\x1B[2J\r"));
  capture.Close();
  {
    std::ofstream out(path_, std::ios::app);
    out << "1765830896000000\tNR\ttcp:\x1B]0;x\x07\t\t\n";
  }
  // The header, the reply and the line appended by hand; a raw line feed in the reply would make
  // four.
  EXPECT_EQ(Lines(path_).size(), 3u);
  std::ostringstream shown;
  int bad = -1;
  std::string error;
  ASSERT_TRUE(ShowCaptureFile(path_, shown, bad, error)) << error;
  EXPECT_EQ(bad, 0) << shown.str();
  EXPECT_EQ(shown.str().find('\x1B'), std::string::npos) << shown.str();
  EXPECT_NE(shown.str().find("tcp:\\x1B]0;x\\x07  no reply"), std::string::npos) << shown.str();

  {
    std::ofstream out(path_, std::ios::trunc);
    out << std::string(kMaxCaptureLine + 1, '0');
  }
  shown.str("");
  // An over-long line does not fail the call: it returns true with one bad line, whereas the FIFO
  // and the device below return false.
  ASSERT_TRUE(ShowCaptureFile(path_, shown, bad, error));
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(shown.str(), "line 1: longer than 65536 bytes, not a capture; reading stops\n");

  ::unlink(path_.c_str());
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_FALSE(ShowCaptureFile(path_, shown, bad, error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_FALSE(ShowCaptureFile("/dev/zero", shown, bad, error));
  // (Without a reader the FIFO does not even open; with one it is refused.)
  FrameCapture onto_fifo;
  EXPECT_FALSE(onto_fifo.Open(path_));
}

}  // namespace
}  // namespace rt8100
