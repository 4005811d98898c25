/*
 * Turns door settings into command payloads and decodes the replies of the read commands. Most
 * one-byte set commands come from a single macro list, expanded once into functions and once into
 * a table that points at them, so the two stay in step. A read checks the link result first, then
 * the reply length, and only then writes to the caller's variables. The reader-format texts are
 * plain lookups by index and use no link.
 */
#include "commands/door_params.h"

#include "commands/payload.h"

namespace rt8100 {

using detail::Payload;

namespace {

// Command types, set group unless named Read.
constexpr std::uint8_t kLeaveDelayType = 0xEF;
// Set and read alike.
constexpr std::uint8_t kOpenDelayExType = 0xDD;
// SetControlWord1 (3 bytes) and SetAllControlParameters (7 bytes) share it.
constexpr std::uint8_t kControlWord1Type = 0xE5;
constexpr std::uint8_t kReaderBitsType = 0xF2;
constexpr std::uint8_t kReadAccessParametersType = 0xE8;
constexpr std::uint8_t kReadControlWordsType = 0xEC;

// Most set commands carry one plain byte after the type.
CommandResult SetOneByte(Link& link, ControllerAddress address, std::uint8_t type, int value) {
  // Only the low 8 bits go out, so a value of 300 is sent as 44.
  return Payload(link, kSetGroup, type).Byte(value).Send(address);
}

struct Text {
  const char* card_type;
  int bits;
};
// The index is the card type, so the order must stay: 34BIT is type 3 although it has fewer bits
// than types 1 and 2.
constexpr Text kCardTypes[] = {{"26BIT", 26}, {"36BIT", 36}, {"44BIT", 44}, {"34BIT", 34}};

struct CodeTexts {
  const char* report;
  const char* brief;
};
// The index is the code type, 0 to 5. The spaces before ",TYPE=" are padding that lines the report
// texts up.
constexpr CodeTexts kCodeTypes[] = {
    {"全部BIT作为卡片编号,不足5字节,高位补0   ,TYPE=0X", "全部BIT作为卡片编号,不足5字节,高位补0"},
    {"除去校验位,取其全部BIT,不足5字节,高位补0,TYPE=1X",
     "除去校验位,取其全部BIT,不足5字节,高位补0"},
    {"除去校验位,取低位2字节,高位补0          ,TYPE=2X", "除去校验位,取低位2字节,高位补0"},
    {"除去校验位,取低位3字节,高位补0          ,TYPE=3X", "除去校验位,取低位3字节,高位补0"},
    {"除去校验位,取低位4字节,高位补0          ,TYPE=4X", "除去校验位,取低位4字节,高位补0"},
    {"除去校验位,取低位5字节                  ,TYPE=5X", "除去校验位,取低位5字节"},
};

constexpr bool InRange(int value, int count) {
  return value >= 0 && value < count;
}

}  // namespace

// lo and hi go unused here: a setter sends whatever it gets, and the range is only data for users
// of the table.
#define RT8100_DEFINE_SETTER(name, type, lo, hi, arg, summary)                \
  CommandResult Set##name(Link& link, ControllerAddress address, int value) { \
    return SetOneByte(link, address, type, value);                            \
  }
RT8100_ONE_BYTE_SETTERS(RT8100_DEFINE_SETTER)
#undef RT8100_DEFINE_SETTER

std::span<const OneByteSetter> OneByteSetters() {
#define RT8100_SETTER_ENTRY(name, type, lo, hi, arg, summary) \
  OneByteSetter{#name, type, lo, hi, arg, summary, &Set##name},
  // Static storage keeps the returned span valid after the call.
  static constexpr OneByteSetter kSetters[] = {RT8100_ONE_BYTE_SETTERS(RT8100_SETTER_ENTRY)};
#undef RT8100_SETTER_ENTRY
  return kSetters;
}

// A format byte's low half can hold 0 to 15, but only 0 to 3 have an entry; the rest give ""
// instead of reading past the array.
const char* ReaderFormat::CardTypeText(int card_type) {
  return InRange(card_type, 4) ? kCardTypes[card_type].card_type : "";
}

int ReaderFormat::CardTypeBits(int card_type) {
  return InRange(card_type, 4) ? kCardTypes[card_type].bits : 0;
}

const char* ReaderFormat::CodeTypeReportText(int code_type) {
  return InRange(code_type, 6) ? kCodeTypes[code_type].report : "";
}

const char* ReaderFormat::CodeTypeShortText(int code_type) {
  return InRange(code_type, 6) ? kCodeTypes[code_type].brief : "";
}

CommandResult SetLeaveDelay(Link& link, ControllerAddress address, int LeaveDelay) {
  // A zero byte goes ahead of the value, so SetOneByte cannot build this payload.
  return Payload(link, kSetGroup, kLeaveDelayType).Zeros(1).Byte(LeaveDelay).Send(address);
}

CommandResult ReadOpenDelayEx(Link& link, ControllerAddress address, int& OpenDelayEx) {
  const Outcome reply = Payload(link, kReadGroup, kOpenDelayExType).Fetch(address);
  if (!reply.ok()) return reply.result;
  if (reply.data.size() != 2) return kResultCheckFailed;
  OpenDelayEx = detail::ReplyCursor(reply.data).Byte();
  return 0;
}

CommandResult SetAllControlParameters(Link& link, ControllerAddress address, int word,
                                      int RelayDelay, int OpenDelay, int AlarmConfirm,
                                      int AlarmDelay) {
  // All five values go out together, so changing one means supplying the other four.
  // ReadAccessParameters returns no AlarmDelay, so that one must come from elsewhere.
  return Payload(link, kSetGroup, kControlWord1Type)
      .Byte(word)
      .Byte(RelayDelay)
      .Byte(OpenDelay)
      .Byte(AlarmConfirm)
      .Byte(AlarmDelay)
      .Send(address);
}

CommandResult ReadAccessParameters(Link& link, ControllerAddress address,
                                   AccessParameters& parameters) {
  const Outcome reply =
      Payload(link, kReadGroup, kReadAccessParametersType).Zeros(1).Fetch(address);
  if (!reply.ok()) return reply.result;
  // Five bytes at two characters each, taken below in the order they arrive.
  if (reply.data.size() != 10) return kResultCheckFailed;
  detail::ReplyCursor in(reply.data);
  parameters.ControlWord1 = in.Byte();
  parameters.RelayDelay = in.Byte();
  parameters.OpenDelay = in.Byte();
  parameters.AlarmConfirm = in.Byte();
  parameters.ReaderFormat = in.Byte();
  return 0;
}

CommandResult ReadControlWords(Link& link, ControllerAddress address, int& ControlWord2,
                               int& ControlWord3) {
  const Outcome reply = Payload(link, kReadGroup, kReadControlWordsType).Fetch(address);
  if (!reply.ok()) return reply.result;
  if (reply.data.size() < 4) return kResultCheckFailed;
  detail::ReplyCursor in(reply.data);
  ControlWord2 = in.Byte();
  ControlWord3 = in.Byte();
  return 0;
}

CommandResult SetReaderBits(Link& link, ControllerAddress address, int bits) {
  return SetOneByte(link, address, kReaderBitsType, bits);
}

}  // namespace rt8100
