// Card numbers from the desktop card issuer: "decode-card" turns one issuer
// line given as text into a card number, "read-card" waits on the issuer's own
// serial port for one presented card. Neither talks to a controller.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "cardissuer/card_issuer.h"
#include "cardissuer/card_number.h"
#include "cli/cli_command.h"
#include "cli/port_release.h"
#include "link/codec.h"
#include "link/serial_port.h"

namespace rt8100::cli {

namespace {

constexpr int kDefaultIssuerBaud = 9600;
constexpr int kDefaultWaitMs = 10000;
constexpr int kMaxWaitMs = 600000;

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Why DecodeIssuerLine refused a line, for the operator. It reads the line the
// same way (the up to 16 characters after the first "~", or the whole line
// when it holds none) and only tells the refusals apart.
std::string RefusalReason(std::string_view line) {
  std::string_view text = line;
  if (const auto tilde = line.find('~'); tilde != std::string_view::npos) {
    text = line.substr(tilde + 1, 16);
  }
  if (text.size() < 14) return "it holds fewer than 14 characters of card data";
  for (char c : text.substr(0, 14)) {
    if (!IsUpperHex(c)) return "its card data are not 14 uppercase hexadecimal digits";
  }
  IssuerData data;
  data.type = HexPairToByte(text[0], text[1]);
  for (std::size_t i = 0; i < data.d.size(); ++i) {
    data.d[i] = HexPairToByte(text[2 + 2 * i], text[3 + 2 * i]);
  }
  return "wrong check byte " + std::string(text.substr(12, 2)) + ", the data give " +
         HexByte(IssuerCheckByte(data));
}

// A line from a device, safe to put on a terminal: the carriage return that
// ends it dropped, other control and non-ASCII bytes shown as \xNN.
std::string Printable(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string text;
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += "\\x" + HexByte(byte);
    }
  }
  return text;
}

void PrintCard(std::ostream& out, const std::string& number) {
  PrintValue(out, "card", number);
}

// ------------------------------------------------------------ decode-card ---

CliCommand DecodeCardCommand() {
  return {"decode-card",
          "CARDTYPE CODETYPE LINE",
          "decode one card issuer line, e.g. ~30000012345640, into its card number; "
          "CARDTYPE 0-3 (26, 36, 44, 34 bits), CODETYPE 0-5 (card-number method)",
          3,
          3,
          [](Args& a) -> Action {
            const CardType card_type = a.Number(0, "CARDTYPE", 0, kCardTypeCount - 1);
            const CodeType code_type = a.Number(1, "CODETYPE", 0, kCodeTypeCount - 1);
            const std::string line = a.Text(2);
            return [=](CliContext& c) {
              std::string number;
              if (DecodeIssuerLine(line, card_type, code_type, number) != 0) {
                c.err << "rt8100ctl: decode-card: the line does not decode: " << RefusalReason(line)
                      << '\n';
                return 1;
              }
              PrintCard(c.out, number);
              return 0;
            };
          },
          false};
}

// -------------------------------------------------------------- read-card ---

struct ReadCardOptions {
  std::string port;
  int baud = kDefaultIssuerBaud;
  CardType card_type = kInitialCardType;
  CodeType code_type = kInitialCodeType;
  int wait_ms = kDefaultWaitMs;
};

ReadCardOptions ParseReadCardOptions(Args& a) {
  ReadCardOptions o;
  if (a.Has("--issuer")) {
    o.port = a.Option("--issuer");
    if (o.port.empty()) a.Fail("--issuer needs a port");
  }
  if (a.Has("--baud")) {
    o.baud = a.OptionNumber("--baud", 1, 4000000);
    if (a.ok() && !IsSupportedBaud(o.baud)) {
      a.Fail("unsupported baud rate \"" + a.Option("--baud") + "\"");
    }
  }
  if (a.Has("--card-type")) o.card_type = a.OptionNumber("--card-type", 0, kCardTypeCount - 1);
  if (a.Has("--code-type")) o.code_type = a.OptionNumber("--code-type", 0, kCodeTypeCount - 1);
  if (a.Has("--wait")) o.wait_ms = a.OptionNumber("--wait", 0, kMaxWaitMs);
  if (a.ok() && o.port.empty()) a.Fail("--issuer PORT is required");
  return o;
}

// Waits for the first line that decodes. Lines that do not decode are used up
// and named on err, so that a reader set to another format shows up at once
// instead of as a silent time-out.
int ReadCard(const ReadCardOptions& o, CliContext& c) {
  using Clock = std::chrono::steady_clock;
  CardIssuerPort issuer;
  {
    const SignalsHeldWhileOpening held;
    errno = 0;
    if (OpenCardIssuer(issuer, o.port, o.baud) < 1) {
      const int error = errno;
      c.err << "rt8100ctl: read-card: cannot open the card issuer port " << o.port
            << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
      CloseCardIssuer(issuer);
      return 1;
    }
    if (c.watch_port) c.watch_port(issuer.serial_port());
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(o.wait_ms);
  int result = 1;
  for (;;) {
    std::string number;
    if (DecodeCardNumber(issuer, o.card_type, o.code_type, number) == 0) {
      PrintCard(c.out, number);
      result = 0;
      break;
    }
    const bool refused_line = !issuer.line().empty();
    if (refused_line) {
      c.err << "rt8100ctl: read-card: skipped a line that does not decode ("
            << RefusalReason(issuer.line()) << "): " << Printable(issuer.line()) << '\n';
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      c.err << "rt8100ctl: read-card: no card read within " << o.wait_ms << " ms\n";
      break;
    }
    // More lines may already wait in the carry-over behind a refused one.
    if (refused_line) continue;
    const int ready = WaitCardIssuerInput(issuer, static_cast<int>(left.count()));
    if (ready < 0) {
      c.err << "rt8100ctl: read-card: the card issuer port failed while waiting\n";
      break;
    }
    // Ready with nothing to read is a hang-up (device unplugged, emulator gone):
    // nothing more will come, and waiting on would only spin until the deadline.
    if (ready > 0 && issuer.serial_port().InputWaiting() <= 0) {
      c.err << "rt8100ctl: read-card: the card issuer port hung up before a card was read\n";
      break;
    }
  }
  CloseCardIssuer(issuer);
  return result;
}

CliCommand ReadCardCommand() {
  CliCommand command{
      "read-card",
      "",
      "wait on the card issuer's port (/dev/ttyUSB0, COMn, the simulator's issuer) for one "
      "card and print its number; defaults: " +
          std::to_string(kDefaultIssuerBaud) + " baud, card type " +
          std::to_string(kInitialCardType) + ", code type " + std::to_string(kInitialCodeType) +
          ", " + std::to_string(kDefaultWaitMs) + " ms",
      0,
      0,
      [](Args& a) -> Action {
        const ReadCardOptions o = ParseReadCardOptions(a);
        return [o](CliContext& c) { return ReadCard(o, c); };
      },
      false};
  command.options = [](CommandOptions& o) {
    o.Value("--issuer", "PORT", "the card issuer's serial port", true);
    o.Value("--baud", "N", "the issuer's baud rate");
    o.Value("--card-type", "N", "0 to 3 (26, 36, 44, 34 bits)");
    o.Value("--code-type", "M", "0 to 5 (card-number method)");
    o.Value("--wait", "MS", "how long to wait for a card, in ms");
  };
  command.example = "read-card --issuer /dev/ttyUSB1";
  return command;
}

}  // namespace

void AddCardCommands(CommandTable& table) {
  table.Add(DecodeCardCommand());
  table.Add(ReadCardCommand());
}

}  // namespace rt8100::cli
