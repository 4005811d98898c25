// "raw": any command typed as hex texts, sent as the direct command, with
// both frames printed field by field.
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "cli/frame_text.h"
#include "link/codec.h"

namespace rt8100::cli {

namespace {

// 4095 INFO characters less the command group and type, kept even.
constexpr std::size_t kMaxRawDataChars = 4090;

std::string HexField(Args& a, std::size_t i, const char* what, bool exactly_two) {
  if (i >= a.size()) return {};
  const std::string text = a.HexText(i, what);
  if (exactly_two && text.size() != 2) a.Fail(std::string(what) + " must be two hex characters");
  if (!exactly_two && text.size() % 2 != 0) {
    a.Fail(std::string(what) + " must hold an even number of hex characters");
  }
  return text;
}

}  // namespace

void AddRawCommand(CommandTable& table) {
  CliCommand raw{
      "raw",
      "CID2 GROUP TYPE [DATA]",
      "send any command (hex texts) and print both frames field by field",
      3,
      4,
      [](Args& a) -> Action {
        const std::string cid2 = HexField(a, 0, "CID2", true);
        const std::string group = HexField(a, 1, "GROUP", true);
        const std::string type = HexField(a, 2, "TYPE", true);
        const std::string data = HexField(a, 3, "DATA", false);
        // LENID counts INFO characters in 12 bits: anything longer would
        // wrap it and frame a different command.
        if (data.size() > kMaxRawDataChars) {
          a.Fail("DATA must hold at most " + std::to_string(kMaxRawDataChars) + " hex characters");
        }
        return [=](CliContext& c) {
          const std::string body =
              HexByte(c.address.group) + HexByte(c.address.id) + cid2 + group + type + data;
          const DirectResult r = c.link.DirectCommand(body);
          PrintFrameFields(c.out, "request", r.frame, false);
          // A reply that failed its checks is still shown: it is what the
          // operator needs to see. Its data is not, being a stale one.
          if (!r.reply.empty()) PrintFrameFields(c.out, "reply", r.reply, true);
          if (r.result >= 0) PrintValue(c.out, "reply-data", PairSplit(r.reply_data));
          return r.result;
        };
      }};
  raw.argument_rules = {{"CID2", "the command code, 2 hexadecimal digits"},
                        {"GROUP", "the command group, 2 hexadecimal digits"},
                        {"TYPE", "the command type, 2 hexadecimal digits"},
                        {"DATA",
                         "the command's data, an even number of hexadecimal digits, at "
                         "most " +
                             std::to_string(kMaxRawDataChars)}};
  raw.example = "--tcp 192.168.1.50 raw 4A F2 E0 00";
  table.Add(std::move(raw));
}

}  // namespace rt8100::cli
