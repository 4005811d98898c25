#include "commands/door_params.h"

#include "commands/payload.h"

namespace rt8100 {

using detail::Payload;

namespace {

// Command types, set group unless named Read.
constexpr std::uint8_t kRelayDelayType = 0xE6;
constexpr std::uint8_t kOpenDelayType = 0xE7;
constexpr std::uint8_t kAlarmConfirmType = 0xE8;
constexpr std::uint8_t kAlarmDelayType = 0xE9;
constexpr std::uint8_t kLeaveDelayType = 0xEF;
constexpr std::uint8_t kOpenDelayExType = 0xDD;  // set and read alike
// SetControlWord1 (3 bytes) and SetAllControlParameters (7 bytes) share it.
constexpr std::uint8_t kControlWord1Type = 0xE5;
constexpr std::uint8_t kControlWord2Type = 0xFC;
constexpr std::uint8_t kControlWord3Type = 0xFD;
constexpr std::uint8_t kSwitchWatchType = 0xFB;
constexpr std::uint8_t kRayWatchType = 0xFA;
constexpr std::uint8_t kAutoLockType = 0xF9;
constexpr std::uint8_t kSwitchOpenType = 0xF7;
constexpr std::uint8_t kRayAlarmType = 0xF6;
constexpr std::uint8_t kNeedPwdType = 0xF5;
constexpr std::uint8_t kReaderFormatType = 0xEE;
constexpr std::uint8_t kReaderBitsType = 0xF2;
constexpr std::uint8_t kCodeTypeType = 0xF3;
constexpr std::uint8_t kReadAccessParametersType = 0xE8;
constexpr std::uint8_t kReadControlWordsType = 0xEC;

// Most set commands carry one plain byte after the type.
CommandResult SetOneByte(Link& link, ControllerAddress address, std::uint8_t type, int value) {
  return Payload(link, kSetGroup, type).Byte(value).Send(address);
}

struct Text {
  const char* card_type;
  int bits;
};
constexpr Text kCardTypes[] = {{"26BIT", 26}, {"36BIT", 36}, {"44BIT", 44}, {"34BIT", 34}};

struct CodeTexts {
  const char* report;
  const char* brief;
};
constexpr CodeTexts kCodeTypes[] = {
    {"全部BIT作为卡片编号,不足5字节,高位补0   ,TYPE=0X", "全部BIT作为卡片编号,不足5字节,高位补0"},
    {"除去校验位,取其全部BIT,不足5字节,高位补0,TYPE=1X", "除去校验位,取其全部BIT,不足5字节,高位补0"},
    {"除去校验位,取低位2字节,高位补0          ,TYPE=2X", "除去校验位,取低位2字节,高位补0"},
    {"除去校验位,取低位3字节,高位补0          ,TYPE=3X", "除去校验位,取低位3字节,高位补0"},
    {"除去校验位,取低位4字节,高位补0          ,TYPE=4X", "除去校验位,取低位4字节,高位补0"},
    {"除去校验位,取低位5字节                  ,TYPE=5X", "除去校验位,取低位5字节"},
};

constexpr bool InRange(int value, int count) { return value >= 0 && value < count; }

}  // namespace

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

CommandResult SetRelayDelay(Link& link, ControllerAddress address, int RelayDelay) {
  return SetOneByte(link, address, kRelayDelayType, RelayDelay);
}

CommandResult SetOpenDelay(Link& link, ControllerAddress address, int OpenDelay) {
  return SetOneByte(link, address, kOpenDelayType, OpenDelay);
}

CommandResult SetAlarmConfirm(Link& link, ControllerAddress address, int AlarmConfirm) {
  return SetOneByte(link, address, kAlarmConfirmType, AlarmConfirm);
}

CommandResult SetAlarmDelay(Link& link, ControllerAddress address, int AlarmDelay) {
  return SetOneByte(link, address, kAlarmDelayType, AlarmDelay);
}

CommandResult SetLeaveDelay(Link& link, ControllerAddress address, int LeaveDelay) {
  return Payload(link, kSetGroup, kLeaveDelayType).Zeros(1).Byte(LeaveDelay).Send(address);
}

CommandResult SetOpenDelayEx(Link& link, ControllerAddress address, int OpenDelayEx) {
  return SetOneByte(link, address, kOpenDelayExType, OpenDelayEx);
}

CommandResult ReadOpenDelayEx(Link& link, ControllerAddress address, int& OpenDelayEx) {
  const Outcome reply =
      Payload(link, kReadGroup, kOpenDelayExType).Fetch(address);
  if (!reply.ok()) return reply.result;
  if (reply.data.size() != 2) return kResultCheckFailed;
  OpenDelayEx = detail::ReplyCursor(reply.data).Byte();
  return 0;
}

CommandResult SetControlWord1(Link& link, ControllerAddress address, int word) {
  return SetOneByte(link, address, kControlWord1Type, word);
}

CommandResult SetAllControlParameters(Link& link, ControllerAddress address, int word,
                                      int RelayDelay, int OpenDelay, int AlarmConfirm,
                                      int AlarmDelay) {
  return Payload(link, kSetGroup, kControlWord1Type)
      .Byte(word)
      .Byte(RelayDelay)
      .Byte(OpenDelay)
      .Byte(AlarmConfirm)
      .Byte(AlarmDelay)
      .Send(address);
}

CommandResult SetControlWord2(Link& link, ControllerAddress address, int word) {
  return SetOneByte(link, address, kControlWord2Type, word);
}

CommandResult SetControlWord3(Link& link, ControllerAddress address, int word) {
  return SetOneByte(link, address, kControlWord3Type, word);
}

CommandResult SetSwitchWatch(Link& link, ControllerAddress address, int SwitchWatch) {
  return SetOneByte(link, address, kSwitchWatchType, SwitchWatch);
}

CommandResult SetRayWatch(Link& link, ControllerAddress address, int RayWatch) {
  return SetOneByte(link, address, kRayWatchType, RayWatch);
}

CommandResult SetAutoLock(Link& link, ControllerAddress address, int AutoLock) {
  return SetOneByte(link, address, kAutoLockType, AutoLock);
}

CommandResult SetSwitchOpen(Link& link, ControllerAddress address, int SwitchOpen) {
  return SetOneByte(link, address, kSwitchOpenType, SwitchOpen);
}

CommandResult SetRayAlarm(Link& link, ControllerAddress address, int RayAlarm) {
  return SetOneByte(link, address, kRayAlarmType, RayAlarm);
}

CommandResult SetNeedPwd(Link& link, ControllerAddress address, int NeedPwd) {
  return SetOneByte(link, address, kNeedPwdType, NeedPwd);
}

CommandResult ReadAccessParameters(Link& link, ControllerAddress address,
                                   AccessParameters& parameters) {
  const Outcome reply =
      Payload(link, kReadGroup, kReadAccessParametersType).Zeros(1).Fetch(address);
  if (!reply.ok()) return reply.result;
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
  const Outcome reply =
      Payload(link, kReadGroup, kReadControlWordsType).Fetch(address);
  if (!reply.ok()) return reply.result;
  if (reply.data.size() < 4) return kResultCheckFailed;
  detail::ReplyCursor in(reply.data);
  ControlWord2 = in.Byte();
  ControlWord3 = in.Byte();
  return 0;
}

CommandResult SetReaderFormat(Link& link, ControllerAddress address, int ReaderFormat) {
  return SetOneByte(link, address, kReaderFormatType, ReaderFormat);
}

CommandResult SetReaderBits(Link& link, ControllerAddress address, int bits) {
  return SetOneByte(link, address, kReaderBitsType, bits);
}

CommandResult SetCodeType(Link& link, ControllerAddress address, int CodeType) {
  return SetOneByte(link, address, kCodeTypeType, CodeType);
}

}  // namespace rt8100
