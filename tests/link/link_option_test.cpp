// The one reading of a link option's text, shared by the command line, the
// environment, rt8100ctl.ini, console.ini and the site file: what each
// option takes, what it refuses, and the words each front end refuses in.
#include <gtest/gtest.h>

#include <string>

#include "link/link_open.h"

namespace rt8100 {
namespace {

constexpr auto kCli = LinkOptionWords::kCommandLine;
constexpr auto kSite = LinkOptionWords::kSiteFile;

// A link already filled in by an earlier source, so that a taken option
// shows what it changes and a refused one that it changed nothing.
LinkSettings Earlier() {
  LinkSettings s;
  s.kind = LinkKind::kSerial;
  s.serial_port = "/dev/ttyUSB0";
  s.host = "127.0.0.1";
  s.tcp_port = 4001;
  s.timeout_ms = 700;
  return s;
}

TEST(LinkOption, EachOptionTakesItsText) {
  const struct {
    const char* name;
    const char* text;
    void (*expect)(LinkSettings&);  // what the option changes on Earlier()
  } cases[] = {
      {"serial", "COM3", [](LinkSettings& s) { s.serial_port = "COM3"; }},
      {"tcp", "127.0.0.2:2002",
       [](LinkSettings& s) {
         s.kind = LinkKind::kTcp;
         s.host = "127.0.0.2";
         s.tcp_port = 2002;
       }},
      // Without a port, the port an earlier source gave stays.
      {"tcp", "localhost",
       [](LinkSettings& s) {
         s.kind = LinkKind::kTcp;
         s.host = "localhost";
       }},
      {"tcp", "[::1]:2003",
       [](LinkSettings& s) {
         s.kind = LinkKind::kTcp;
         s.host = "::1";
         s.tcp_port = 2003;
       }},
      {"host", "::1", [](LinkSettings& s) { s.host = "::1"; }},
      {"tcp-port", "65535", [](LinkSettings& s) { s.tcp_port = 65535; }},
      {"baud", "19200", [](LinkSettings& s) { s.baud = 19200; }},
      {"baud", "019200", [](LinkSettings& s) { s.baud = 19200; }},  // decimal, not octal
      {"parity", "mark", [](LinkSettings& s) { s.parity = Parity::kMark; }},
      {"parity-number", "2", [](LinkSettings& s) { s.parity = Parity::kEven; }},
      {"timeout", "1", [](LinkSettings& s) { s.timeout_ms = 1; }},
      {"timeout", "600000", [](LinkSettings& s) { s.timeout_ms = 600000; }},
      {"trace", "", [](LinkSettings& s) { s.recording.trace = true; }},
      {"capture-secrets", "", [](LinkSettings& s) { s.recording.capture_secrets = true; }},
      {"capture", "frames.cap", [](LinkSettings& s) { s.recording.capture = "frames.cap"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.text);
    LinkSettings want = Earlier();
    c.expect(want);
    for (LinkOptionWords words : {kCli, kSite}) {
      LinkSettings got = Earlier();
      EXPECT_EQ(ApplyLinkOption(c.name, c.text, got, words), "");
      EXPECT_TRUE(got == want);
    }
  }
}

TEST(LinkOption, ARefusedTextChangesNothingAndIsToldInTheFrontEndsWords) {
  const struct {
    const char* name;
    const char* text;
    const char* command_line;  // the words of rt8100ctl's options
    const char* site_file;     // the words of a site file's [[line]]
  } cases[] = {
      {"serial", "", "--serial needs a port", "serial is empty"},
      {"tcp", "", "--tcp needs a host", "--tcp needs a host"},
      {"tcp", "host:0", "bad TCP port in \"host:0\"", "bad TCP port in \"host:0\""},
      {"tcp", "[::1", "bad TCP endpoint \"[::1\"", "bad TCP endpoint \"[::1\""},
      // Several colons are an IPv6 address or nothing.
      {"tcp", "C::1t]:2001", "bad TCP endpoint \"C::1t]:2001\"",
       "bad TCP endpoint \"C::1t]:2001\""},
      {"host", "", "--tcp needs a host", "--tcp needs a host"},
      {"tcp-port", "65536", "bad TCP port \"65536\"", "bad TCP port \"65536\""},
      {"tcp-port", "0", "bad TCP port \"0\"", "bad TCP port \"0\""},
      // A number in range but no rate a port supports, and one out of range.
      {"baud", "19201", "unsupported baud rate \"19201\"", "unsupported baud rate 19201"},
      {"baud", "4000001", "unsupported baud rate \"4000001\"",
       "baud must be a whole number from 1 to 4000000"},
      {"baud", "", "unsupported baud rate \"\"", "baud must be a whole number from 1 to 4000000"},
      {"baud", "+9600", "unsupported baud rate \"+9600\"",
       "baud must be a whole number from 1 to 4000000"},
      {"baud", "9600 ", "unsupported baud rate \"9600 \"",
       "baud must be a whole number from 1 to 4000000"},
      {"parity", "Even", "parity must be none, odd, even, mark or space",
       "parity must be none, odd, even, mark or space"},
      {"parity", "0", "parity must be none, odd, even, mark or space",
       "parity must be none, odd, even, mark or space"},
      {"parity-number", "5", "parity must be 0..4", "parity must be 0..4"},
      {"parity-number", "none", "parity must be 0..4", "parity must be 0..4"},
      {"timeout", "0", "--timeout must be 1..600000 ms",
       "timeout (ms) must be a whole number from 1 to 600000"},
      {"timeout", "600001", "--timeout must be 1..600000 ms",
       "timeout (ms) must be a whole number from 1 to 600000"},
      {"timeout", "-5", "--timeout must be 1..600000 ms",
       "timeout (ms) must be a whole number from 1 to 600000"},
      {"timeout", "0x10", "--timeout must be 1..600000 ms",
       "timeout (ms) must be a whole number from 1 to 600000"},
      {"timeout", "99999999999", "--timeout must be 1..600000 ms",
       "timeout (ms) must be a whole number from 1 to 600000"},
      {"capture", "", "--capture needs a file", "--capture needs a file"},
      {"timout", "500", "unknown link option \"timout\"", "unknown link option \"timout\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " \"" + c.text + "\"");
    LinkSettings s = Earlier();
    EXPECT_EQ(ApplyLinkOption(c.name, c.text, s, kCli), c.command_line);
    EXPECT_EQ(ApplyLinkOption(c.name, c.text, s, kSite), c.site_file);
    EXPECT_TRUE(s == Earlier());
  }
}

TEST(LinkOption, AnUnsetTimeOutIsTheDefault) {
  LinkSettings s;
  EXPECT_FALSE(s.timeout_ms.has_value());
  EXPECT_EQ(s.ReplyTimeoutMs(), kDefaultReplyTimeoutMs);
  ASSERT_EQ(ApplyLinkOption("timeout", "250", s), "");
  EXPECT_EQ(s.ReplyTimeoutMs(), 250);
}

}  // namespace
}  // namespace rt8100
