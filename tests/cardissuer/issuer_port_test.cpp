// The issuer port over a pseudo-terminal driven by the emulated issuer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cardissuer/card_issuer.h"
#include "sim/issuer_emulator.h"
#include "support/temp_dir.h"

namespace rt8100 {
namespace {

using test::TempDir;

using sim::IssuerEmulator;
using namespace std::chrono_literals;

// Each line is 17 bytes: "~", 14 hex digits, CR and LF. The last two digits are the XOR of the six
// bytes before them: 30^00^00^12^34^56 = 40.
const std::string kLineA = "~30000012345640\r\n";  // 26-bit method 0: 00002468AC
const std::string kLineB = "~300089ABCDEF30\r\n";  // 44-bit method 4: 0089ABCDEF

class IssuerPortTest : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests can rely on an open
  // port with the emulator at its other end.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    link_path = dir.path() + "/issuer";
    std::string error;
    ASSERT_TRUE(emulator.Open(link_path, error)) << error;
    ASSERT_GE(OpenCardIssuer(issuer, link_path, 9600), 1);
  }

  // Waits until the port's input queue holds at least count bytes. Pseudo-
  // terminal writes reach the reader a little later, not within the write.
  void WaitForInput(int count) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (issuer.serial_port().InputWaiting() < count) {
      // A time-out fails the test but returns only from this helper; the lines after the call
      // still run.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "only " << issuer.serial_port().InputWaiting() << " of " << count << " bytes arrived";
      std::this_thread::sleep_for(2ms);
    }
  }

  // One press of "read card".
  int Press(CardType format, CodeType method) {
    return DecodeCardNumber(issuer, format, method, number);
  }

  // Members are destroyed in reverse order: the port, then the emulator, then the folder in which
  // their link lies.
  TempDir dir;
  std::string link_path;
  IssuerEmulator emulator;
  CardIssuerPort issuer;
  std::string number = "unchanged";
};

TEST_F(IssuerPortTest, NothingReceivedLeavesTheNumber) {
  EXPECT_EQ(Press(kCardType44Bit, 3), -1);
  EXPECT_EQ(number, "unchanged");
  EXPECT_TRUE(issuer.line().empty());
  EXPECT_TRUE(issuer.carry_over().empty());
}

TEST_F(IssuerPortTest, CardsPresentedTogetherComeOutOnePerPressOldestFirst) {
  // A line with a wrong check byte first: it is used up, the next press goes on.
  ASSERT_TRUE(emulator.PresentLine("~30000012345641\r\n" + kLineA + kLineB));
  // All three lines have to be in the queue before the first press, so that the results depend on
  // the order of the lines and not on when the bytes arrive.
  WaitForInput(3 * 17);
  EXPECT_EQ(Press(kCardType26Bit, 0), -1);
  EXPECT_EQ(number, "unchanged");
  EXPECT_EQ(Press(kCardType26Bit, 0), 0);
  EXPECT_EQ(number, "00002468AC");
  EXPECT_EQ(Press(kCardType44Bit, 4), 0);
  EXPECT_EQ(number, "0089ABCDEF");
  EXPECT_EQ(Press(kCardType44Bit, 4), -1);
  // A press that finds no line keeps the last card's number, so only the return value tells a new
  // card from none.
  EXPECT_EQ(number, "0089ABCDEF");
}

TEST_F(IssuerPortTest, LineSplitAcrossReadsIsDecodedOnceComplete) {
  // Nine bytes, "~30000012", hold no line end: the press takes them out of the port and can only
  // carry them over.
  ASSERT_TRUE(emulator.PresentLine(kLineA.substr(0, 9)));
  WaitForInput(9);
  EXPECT_EQ(Press(kCardType34Bit, 0), -1);
  EXPECT_EQ(issuer.carry_over(), kLineA.substr(0, 9));
  ASSERT_TRUE(emulator.PresentLine(kLineA.substr(9)));
  // The first nine bytes have been read already and no longer count as waiting; only the other
  // eight do.
  WaitForInput(static_cast<int>(kLineA.size()) - 9);
  EXPECT_EQ(Press(kCardType34Bit, 0), 0);
  EXPECT_EQ(number, "00002468AC");
  // The line is kept with its CR but without the LF: 16 of the 17 bytes.
  EXPECT_EQ(issuer.line(), kLineA.substr(0, 16));
  EXPECT_TRUE(issuer.carry_over().empty());
}

TEST_F(IssuerPortTest, InputBeyondOneReadWaitsForTheNextPresses) {
  std::vector<std::string> numbers;
  std::string burst;
  // The card's index is its last data byte, so the number shows which line was decoded: card 39
  // gives 0000000027. The 40 lines make 680 bytes, more than one read takes.
  for (int i = 0; i < 40; ++i) {
    std::array<std::uint8_t, 5> d{0, 0, 0, 0, static_cast<std::uint8_t>(i)};
    burst += IssuerEmulator::CardLine(0x30, d);
  }
  ASSERT_TRUE(emulator.PresentLine(burst));
  WaitForInput(static_cast<int>(burst.size()));
  ASSERT_EQ(Press(kCardType44Bit, 1), 0);
  EXPECT_EQ(number, "0000000000");
  // One read takes 500 bytes: one line cut, the rest of them carried over.
  EXPECT_EQ(issuer.carry_over().size(), CardIssuerPort::kMaxReadBytes - 17);
  // The first read ends inside a line: 29 lines are 493 bytes, and the last 7 of the 500 begin the
  // thirtieth. Card 29 comes out right only when that piece is joined to the input read later.
  for (int i = 1; i < 40; ++i) {
    ASSERT_EQ(Press(kCardType44Bit, 1), 0) << "card " << i;
    char expected[11];
    std::snprintf(expected, sizeof expected, "00000000%02X", i);
    EXPECT_EQ(number, expected);
  }
  EXPECT_EQ(Press(kCardType44Bit, 1), -1);
}

// Unlike a wrong check byte, which uses its line up, a format or method out of range must be
// refused before a line is taken. Both counts are the first values past the end of their range.
TEST_F(IssuerPortTest, OutOfRangeSettingsLeaveTheLineForTheNextPress) {
  ASSERT_TRUE(emulator.PresentLine(kLineA));
  WaitForInput(17);
  EXPECT_EQ(Press(kCardTypeCount, 0), -1);
  EXPECT_EQ(Press(kCardType26Bit, kCodeTypeCount), -1);
  // Method 2 keeps only the two lowest data bytes, 34 56, so the result also shows that line A is
  // still whole.
  EXPECT_EQ(Press(kCardType26Bit, 2), 0);
  EXPECT_EQ(number, "0000003456");
}

TEST_F(IssuerPortTest, ReopeningEmptiesTheCarryOver) {
  ASSERT_TRUE(emulator.PresentLine(kLineA.substr(0, 5)));
  WaitForInput(5);
  // The result does not matter: this press is only there to move the five bytes from the port into
  // the carry-over.
  Press(kCardType26Bit, 0);
  ASSERT_FALSE(issuer.carry_over().empty());
  // Closed and opened again, as "断开端口" then "连接端口" do: the port is free
  // to be opened again and the half line is forgotten.
  ASSERT_EQ(CloseCardIssuer(issuer), 0);
  EXPECT_FALSE(issuer.IsOpen());
  ASSERT_GE(OpenCardIssuer(issuer, link_path, 19200), 1);
  EXPECT_TRUE(issuer.carry_over().empty());
  // Were "~3000" still held, it would stand before this line, and since decoding starts at the
  // first "~" the press would fail.
  ASSERT_TRUE(emulator.PresentLine(kLineB));
  WaitForInput(17);
  EXPECT_EQ(Press(kCardType44Bit, 4), 0);
  EXPECT_EQ(number, "0089ABCDEF");
}

TEST(OpenCardIssuer, FailuresGiveMinusOne) {
  CardIssuerPort issuer;
  EXPECT_EQ(OpenCardIssuer(issuer, "/nonexistent/issuer", 9600), -1);
  EXPECT_FALSE(issuer.IsOpen());
  EXPECT_EQ(CloseCardIssuer(issuer), -1);  // nothing held, nothing closed

  TempDir dir;
  IssuerEmulator emulator;
  std::string error;
  ASSERT_TRUE(emulator.Open(dir.path() + "/issuer", error)) << error;
  EXPECT_EQ(OpenCardIssuer(issuer, dir.path() + "/issuer", 12345), -1);
  // Opened before the baud rate was refused: held until closed.
  EXPECT_EQ(CloseCardIssuer(issuer), 0);
  EXPECT_FALSE(issuer.IsOpen());
  // After a refused open and a close, the same object must be able to open the same port with a
  // valid rate.
  EXPECT_GE(OpenCardIssuer(issuer, dir.path() + "/issuer", 4800), 1);
}

TEST(IssuerEmulator, TypedTextBecomesIssuerLines) {
  struct Case {
    const char* text;
    const char* line;  // without CR LF; nullptr: refused
  };
  // Six bytes get their check byte appended, as 30^00^89^AB^CD^EF = 30; with seven the last is
  // sent as typed, right or wrong. Five or eight bytes, a lone digit and a non-hex character are
  // refused, and lowercase digits come out as uppercase.
  const Case cases[] = {
      {"30 00 00 12 34 56", "~30000012345640"},
      {"30000012345640", "~30000012345640"},
      {"300089abcdef", "~300089ABCDEF30"},
      {"~30000012345641", "~30000012345641"},  // a wrong check byte stays wrong
      {"  30 00 89 AB CD EF  ", "~300089ABCDEF30"},
      {"30 00 00 12 34", nullptr},
      {"30 00 00 12 34 56 40 00", nullptr},
      {"30 00 00 12 34 5G", nullptr},
      {"3 00 00 12 34 56", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string line, error;
    bool ok = IssuerEmulator::LineFromText(c.text, line, error);
    EXPECT_EQ(ok, c.line != nullptr);
    // The second condition keeps a null pointer out of std::string if a text that should be
    // refused is accepted.
    if (ok && c.line) {
      EXPECT_EQ(line, std::string(c.line) + "\r\n");
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(IssuerEmulator, CardNumberInAFormat) {
  const struct {
    int format;
    const char* data;    // type and D1..D5 of the line
    // The line carries only the low bytes its format has room for: three for 26 bits, four for 34
    // and 36, all five for 44. Method 1 takes just three bytes from a 36-bit card, so there the 34
    // is in the data but not in the number.
    const char* number;  // decoded with method 1
  } cases[] = {
      {kCardType26Bit, "30000056789A", "000056789A"},
      {kCardType36Bit, "30003456789A", "000056789A"},
      {kCardType44Bit, "30123456789A", "123456789A"},
      {kCardType34Bit, "30003456789A", "003456789A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string line, error, number;
    ASSERT_TRUE(IssuerEmulator::CardNumberLine("123456789A", c.format, 0x30, line, error));
    // Skips the "~" and stops before the check byte: the type and the five data bytes.
    EXPECT_EQ(line.substr(1, 12), c.data);
    ASSERT_EQ(DecodeIssuerLine(line, c.format, 1, number), 0);
    EXPECT_EQ(number, c.number);
  }
  std::string line, error;
  // Refused are a number shorter than ten digits and, below, format 4, one past the last.
  EXPECT_FALSE(IssuerEmulator::CardNumberLine("12345", 0, 0x30, line, error));
  EXPECT_FALSE(IssuerEmulator::CardNumberLine("123456789A", 4, 0x30, line, error));
}

TEST_F(IssuerPortTest, ListPresentsOneCardPerInterval) {
  // The list runs on the times passed to it, so the test steps through the intervals without
  // sleeping.
  const auto t0 = IssuerEmulator::Clock::time_point{} + 1h;
  std::string error;
  // One unreadable entry refuses the whole list: the good card before it is not presented either,
  // and the error names the bad text.
  EXPECT_FALSE(emulator.StartList({"30 00 00 12 34 56", "zz"}, 100ms, t0, false, error));
  EXPECT_NE(error.find("zz"), std::string::npos);
  EXPECT_FALSE(emulator.ListRunning());
  ASSERT_TRUE(emulator.StartList({"30 00 00 12 34 56", "300089ABCDEF30"}, 100ms, t0, false, error));
  // The first card is due one interval after the start, not at the start.
  EXPECT_EQ(emulator.NextDue(), t0 + 100ms);
  EXPECT_EQ(emulator.Poll(t0 + 99ms), 0);
  EXPECT_EQ(emulator.Poll(t0 + 100ms), 1);
  EXPECT_EQ(emulator.NextDue(), t0 + 200ms);
  // A loop that fell far behind gets the next card, not a burst.
  EXPECT_EQ(emulator.Poll(t0 + 950ms), 1);
  EXPECT_FALSE(emulator.NextDue().has_value());
  EXPECT_EQ(emulator.Poll(t0 + 2s), 0);
  // Only the list's clock is made up; the two lines still travel through the pseudo-terminal and
  // have to be waited for.
  WaitForInput(2 * 17);
  EXPECT_EQ(Press(kCardType26Bit, 0), 0);
  EXPECT_EQ(number, "00002468AC");
  EXPECT_EQ(Press(kCardType44Bit, 4), 0);
  EXPECT_EQ(number, "0089ABCDEF");
  EXPECT_EQ(emulator.lines_presented(), 2u);
}

TEST_F(IssuerPortTest, RepeatedListStartsOverAndStops) {
  const auto t0 = IssuerEmulator::Clock::time_point{} + 1h;
  std::string error;
  ASSERT_TRUE(emulator.StartList({"30 00 00 12 34 56"}, 50ms, t0, true, error));
  EXPECT_EQ(emulator.Poll(t0 + 50ms), 1);
  EXPECT_EQ(emulator.Poll(t0 + 100ms), 1);
  // With repeat on, a list of one card is due again an interval after its last card; without it
  // NextDue would be empty here.
  EXPECT_EQ(emulator.NextDue(), t0 + 150ms);
  emulator.StopList();
  // Polled at the very time the next card was due, to show that the stop cancelled it.
  EXPECT_EQ(emulator.Poll(t0 + 150ms), 0);
  EXPECT_FALSE(emulator.NextDue().has_value());
}

TEST(IssuerEmulator, SymbolicLinkIsItsOwn) {
  TempDir dir;
  const std::string file = dir.path() + "/plain";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // Open looks at it.
  std::ofstream(file) << "keep me";
  IssuerEmulator emulator;
  std::string error;
  EXPECT_FALSE(emulator.Open(file, error));
  EXPECT_NE(error.find("not a symbolic link"), std::string::npos);
  EXPECT_FALSE(emulator.IsOpen());
  std::string content;
  std::getline(std::ifstream(file), content);
  EXPECT_EQ(content, "keep me");

  // A stale link from an earlier run is replaced, and removed on close.
  const std::string link = dir.path() + "/issuer";
  // The target does not exist, so a check that follows the link would report nothing at this path
  // although the link is in the way.
  ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);
  ASSERT_TRUE(emulator.Open(link, error)) << error;
  char target[256] = {};
  // readlink writes no terminating zero; the zeroed array and the byte held back supply it.
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), emulator.device_path());
  emulator.Close();
  struct stat st {};
  // lstat examines the link itself; stat would also fail on a link left behind whose device is
  // gone, and so would not prove the removal.
  EXPECT_NE(::lstat(link.c_str(), &st), 0);
}

}  // namespace
}  // namespace rt8100
