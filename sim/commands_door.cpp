// Door control parameters, control words and the reader format.
#include "sim/bytes.h"
#include "sim/controller.h"

namespace rt8100::sim {

namespace {

using Field = std::uint8_t DoorParameters::*;

// Stores one argument byte in a parameter and records the change.
template <Field F>
Reply SetByte(Controller& c, const CommandArgs& a) {
  // The member is fixed at compile time, so each parameter gets a plain handler of its own for the
  // table. The byte is stored as sent, with no range check.
  c.parameters.*F = a.bytes[0];
  c.AddChangeRecord(change::kDoorParameters, a.now);
  return {};
}

// Needs its own handler because SetByte would store the first argument, which here is the filler.
Reply SetLeaveDelay(Controller& c, const CommandArgs& a) {
  c.parameters.leave_delay = a.bytes[1];  // after a filler byte
  c.AddChangeRecord(change::kDoorParameters, a.now);
  return {};
}

// Writes five parameters in the order of the argument bytes and records one change for them all.
// The leave delay, the extended open delay, control words 2 and 3 and the reader format keep their
// values.
Reply SetAllControlParameters(Controller& c, const CommandArgs& a) {
  auto& p = c.parameters;
  p.control_word1 = a.bytes[0];
  p.relay_delay = a.bytes[1];
  p.open_delay = a.bytes[2];
  p.alarm_confirm = a.bytes[3];
  p.alarm_delay = a.bytes[4];
  c.AddChangeRecord(change::kDoorParameters, a.now);
  return {};
}

// One switch of control word 1; the argument is 1 or 0.
template <int Bit>
Reply SetSwitch(Controller& c, const CommandArgs& a) {
  const std::uint8_t v = a.bytes[0];
  // Refuses other values before the word is touched, so that 2 or 0xFF is not taken as "on".
  if (v > 1) return Reply::Code(rtn::kData);
  auto& word = c.parameters.control_word1;
  // Changes one bit and keeps the other seven. With Bit 5 the mask is 0x20: a word of 0x81 becomes
  // 0xA1 for 1, and goes back to 0x81 for 0. The cast is needed because the operators widen the
  // byte.
  word = static_cast<std::uint8_t>(v ? word | (1u << Bit) : word & ~(1u << Bit));
  // Switching infrared monitoring has a mask bit of its own.
  c.AddChangeRecord(Bit == 6 ? change::kInfraredSwitch : change::kDoorParameters, a.now);
  return {};
}

Reply SetReaderBits(Controller& c, const CommandArgs& a) {
  // The argument is the number of bits, but the stored type is a code that does not follow their
  // size: 34 is stored as 3, after 44 as 2. Any other number returns from the switch, so -1 is
  // never stored.
  int card_type = -1;
  switch (a.bytes[0]) {
    case 26:
      card_type = 0;
      break;
    case 36:
      card_type = 1;
      break;
    case 44:
      card_type = 2;
      break;
    case 34:
      card_type = 3;
      break;
    default:
      return Reply::Code(rtn::kData);
  }
  auto& f = c.parameters.reader_format;
  // The card type fills the low nibble and the code type in the high nibble stays: 0x21 with 34
  // bits becomes 0x23.
  f = static_cast<std::uint8_t>((f & 0xF0) | card_type);
  c.AddChangeRecord(change::kDoorParameters, a.now);
  return {};
}

Reply SetCodeType(Controller& c, const CommandArgs& a) {
  // The counterpart of SetReaderBits for the high nibble: code type 5 turns 0x23 into 0x53. The
  // limit is checked first, because the shift would drop the upper bits of a larger value and
  // store a wrong type.
  if (a.bytes[0] > 5) return Reply::Code(rtn::kData);
  auto& f = c.parameters.reader_format;
  f = static_cast<std::uint8_t>((a.bytes[0] << 4) | (f & 0x0F));
  c.AddChangeRecord(change::kDoorParameters, a.now);
  return {};
}

// The reply does not mirror SetAllControlParameters. Its first four bytes match, but the fifth is
// the reader format, where the set command carries the alarm delay. Sending a reply back as
// arguments would therefore write the wrong parameter.
Reply ReadAccessParameters(Controller& c, const CommandArgs&) {
  const auto& p = c.parameters;
  return {rtn::kOk,
          {p.control_word1, p.relay_delay, p.open_delay, p.alarm_confirm, p.reader_format}};
}

Reply ReadOpenDelayEx(Controller& c, const CommandArgs&) {
  return {rtn::kOk, {c.parameters.open_delay_ex}};
}

Reply ReadControlWords(Controller& c, const CommandArgs&) {
  return {rtn::kOk, {c.parameters.control_word2, c.parameters.control_word3}};
}

// Two rows share 0xF1, 0xE5 and differ only in length: 3 sets control word 1 alone, 7 sets five
// parameters. A lookup therefore has to compare the length as well as both command bytes. The
// switch rows cover bits 7, 6, 5, 3, 2 and 1; bits 4 and 0 can be changed only by writing the
// whole word.
constexpr CommandEntry kDoorCommands[] = {
    {0xF1, 0xE6, 3, Access::kLogOn, "SetRelayDelay", SetByte<&DoorParameters::relay_delay>},
    {0xF1, 0xE7, 3, Access::kLogOn, "SetOpenDelay", SetByte<&DoorParameters::open_delay>},
    {0xF1, 0xE8, 3, Access::kLogOn, "SetAlarmConfirm", SetByte<&DoorParameters::alarm_confirm>},
    {0xF1, 0xE9, 3, Access::kLogOn, "SetAlarmDelay", SetByte<&DoorParameters::alarm_delay>},
    {0xF1, 0xEF, 4, Access::kLogOn, "SetLeaveDelay", SetLeaveDelay},
    {0xF1, 0xDD, 3, Access::kLogOn, "SetOpenDelayEx", SetByte<&DoorParameters::open_delay_ex>},
    {0xF2, 0xDD, 2, Access::kFree, "ReadOpenDelayEx", ReadOpenDelayEx},
    {0xF1, 0xE5, 3, Access::kLogOn, "SetControlWord1", SetByte<&DoorParameters::control_word1>},
    {0xF1, 0xE5, 7, Access::kLogOn, "SetAllControlParameters", SetAllControlParameters},
    {0xF1, 0xFC, 3, Access::kLogOn, "SetControlWord2", SetByte<&DoorParameters::control_word2>},
    {0xF1, 0xFD, 3, Access::kLogOn, "SetControlWord3", SetByte<&DoorParameters::control_word3>},
    {0xF1, 0xFB, 3, Access::kLogOn, "SetSwitchWatch", SetSwitch<7>},
    {0xF1, 0xFA, 3, Access::kLogOn, "SetRayWatch", SetSwitch<6>},
    {0xF1, 0xF9, 3, Access::kLogOn, "SetAutoLock", SetSwitch<5>},
    {0xF1, 0xF7, 3, Access::kLogOn, "SetSwitchOpen", SetSwitch<3>},
    {0xF1, 0xF6, 3, Access::kLogOn, "SetRayAlarm", SetSwitch<2>},
    {0xF1, 0xF5, 3, Access::kLogOn, "SetNeedPwd", SetSwitch<1>},
    {0xF2, 0xE8, 3, Access::kFree, "ReadAccessParameters", ReadAccessParameters},
    {0xF2, 0xEC, 2, Access::kFree, "ReadControlWords", ReadControlWords},
    {0xF1, 0xEE, 3, Access::kLogOn, "SetReaderFormat", SetByte<&DoorParameters::reader_format>},
    {0xF1, 0xF2, 3, Access::kLogOn, "SetReaderBits", SetReaderBits},
    {0xF1, 0xF3, 3, Access::kLogOn, "SetCodeType", SetCodeType},
};

}  // namespace

std::span<const CommandEntry> DoorCommands() {
  return kDoorCommands;
}

}  // namespace rt8100::sim
