// Door control parameters: timing parameters, the three control words and the
// reader format, with the labels and texts in which reports and logs show them.
//
// Set commands (group 0xF1) send each value argument as its low 8 bits and do
// no argument checks. Read commands (group 0xF2) write their out-parameters
// only when the result is 0. Times are tenths of a second (0..255 = 0.0..25.5 s)
// except `OpenDelayEx`, which counts minutes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/link.h"

namespace rt8100 {

// One switch of a control word: its bit (0 = least significant), its field
// name, the label of the parameter report and the texts for 1 and for 0.
// The texts are the meaning of the bit.
struct ControlBit {
  int bit;
  const char* name;
  const char* label;
  const char* text_one;
  const char* text_zero;

  constexpr std::uint8_t Mask() const { return static_cast<std::uint8_t>(1u << bit); }
  constexpr bool IsSet(int word) const { return ((word >> bit) & 1) != 0; }
  // The text for this bit's value in `word`.
  constexpr const char* Text(int word) const { return IsSet(word) ? text_one : text_zero; }
};

// `ControlWord1` (第一控制字). `KeyOpen` is 1 when the key is refused,
// `EnterOpen` 1 when the key is allowed.
struct ControlWord1 {
  static constexpr ControlBit SwitchWatch{7, "SwitchWatch", "门开关监控", "打开", "关闭"};
  static constexpr ControlBit RayWatch{6, "RayWatch", "红外线监控", "打开", "关闭"};
  static constexpr ControlBit AutoLock{5, "AutoLock", "门锁关闭方式", "手动锁上", "自动锁上"};
  static constexpr ControlBit KeyOpen{4, "KeyOpen", "手动按键开门", "禁止", "允许"};
  static constexpr ControlBit SwitchOpen{3, "SwitchOpen", "开门状态门开关感应器为", "开路", "闭路"};
  static constexpr ControlBit RayAlarm{2, "RayAlarm", "报警状态红外感应器为", "开路", "闭路"};
  static constexpr ControlBit NeedPwd{1, "NeedPwd", "刷卡后输入用户密码", "需要", "不需要"};
  static constexpr ControlBit EnterOpen{0, "EnterOpen", "<ENT>键开门", "允许", "禁止"};
  // Bit 7 down to bit 0.
  static constexpr std::array<ControlBit, 8> kBits{SwitchWatch, RayWatch, AutoLock, KeyOpen,
                                                   SwitchOpen,  RayAlarm, NeedPwd,  EnterOpen};
};

// `ControlWord2` (第二控制字); bits 2 and 4-7 are unused and written as 0.
struct ControlWord2 {
  static constexpr ControlBit AlarmOut{3, "AlarmOut", "ALARM输出在报警时", "开路", "闭路"};
  static constexpr ControlBit Emergency{1, "Emergency", "“紧急事件”输入MDIN与GND闭合时",
                                        "闭门，任何卡不响应", "门常开"};
  static constexpr ControlBit UserIDOpen{0, "UserIDOpen", "个人ID号＋密码开门", "允许", "禁止"};
  // In the order of the reports: bit 3, 1, 0.
  static constexpr std::array<ControlBit, 3> kBits{AlarmOut, Emergency, UserIDOpen};
};

// `ControlWord3` (第三控制字).
struct ControlWord3 {
  static constexpr ControlBit MainReaderPwd{0, "MainReaderPwd", "主体（第一头）密码检验", "需要",
                                            "不需要"};
  static constexpr ControlBit SubReaderPwd{1, "SubReaderPwd", "分体（第二头）密码检验", "需要",
                                           "不需要"};
  static constexpr ControlBit PwdBySegment{2, "PwdBySegment", "刷卡后加密码的时间限制",
                                           "按时段限制", "始终需要"};
  static constexpr ControlBit DuressAlarm{3, "DuressAlarm", "反胁迫密码输入时", "报警", "不报警"};
  static constexpr ControlBit NoExpiryCheck{4, "NoExpiryCheck", "有效期", "不检查", "检查"};
  static constexpr ControlBit NoSegmentCheck{5, "NoSegmentCheck", "准进时段", "不检查", "检查"};
  static constexpr ControlBit OpenSegments{6, "OpenSegments", "门常开时段限制", "有效", "无效"};
  static constexpr ControlBit ClosedSegments{7, "ClosedSegments", "门常闭时段限制", "有效", "无效"};
  // Bit 0 up to bit 7, the order of the reports.
  static constexpr std::array<ControlBit, 8> kBits{MainReaderPwd, SubReaderPwd,  PwdBySegment,
                                                   DuressAlarm,   NoExpiryCheck, NoSegmentCheck,
                                                   OpenSegments,  ClosedSegments};
};

// `ReaderFormat`: one byte, `CodeType` * 16 + `CardType`.
// `CardType` 0 26-bit, 1 36-bit, 2 44-bit, 3 34-bit; `CodeType` 0..5 the
// card-number method. Values without a text give the empty text "".
struct ReaderFormat {
  static constexpr std::uint8_t Make(int code_type, int card_type) {
    return static_cast<std::uint8_t>(((code_type & 0x0F) << 4) | (card_type & 0x0F));
  }
  static constexpr int CardTypeOf(std::uint8_t format) { return format & 0x0F; }
  static constexpr int CodeTypeOf(std::uint8_t format) { return format >> 4; }

  // "26BIT", "36BIT", "44BIT", "34BIT".
  static const char* CardTypeText(int card_type);
  // Reader output bit count, the argument of SetReaderBits: 26, 36, 44, 34; 0 otherwise.
  static int CardTypeBits(int card_type);
  // The read-back text, padded before ",TYPE=" to 48 GB2312 bytes.
  static const char* CodeTypeReportText(int code_type);
  // The short text of set logs.
  static const char* CodeTypeShortText(int code_type);
};

// `AccessParameters` (门禁参数): the reply of ReadAccessParameters.
struct AccessParameters {
  std::uint8_t ControlWord1 = 0;
  std::uint8_t RelayDelay = 0;    // 0.1 s
  std::uint8_t OpenDelay = 0;     // 0.1 s
  std::uint8_t AlarmConfirm = 0;  // 0.1 s
  std::uint8_t ReaderFormat = 0;
};

// The door parameters set by one plain byte after their command type, listed
// once: each entry declares Set<Name>(link, address, value) here, defines it
// in door_params.cpp and is offered by rt8100ctl as set-<name>. Columns: name,
// command type, the values rt8100ctl accepts (lo, hi), the argument's name
// and what it sets. Timing parameters count 0.1 s. Single switches of
// ControlWord1: 1 means the switch's text for 1, 0 its text for 0 (KeyOpen
// and EnterOpen have no single setter). SetControlWord1 shares its command
// type with SetAllControlParameters; the controller tells them apart by the
// payload length.
#define RT8100_ONE_BYTE_SETTERS(X)                                                       \
  X(RelayDelay, 0xE6, 0, 255, "N", "lock relay time, 0.1 s")                             \
  X(OpenDelay, 0xE7, 0, 255, "N", "open-wait time, 0.1 s")                               \
  X(AlarmConfirm, 0xE8, 0, 255, "N", "infrared alarm confirm time, 0.1 s")               \
  X(AlarmDelay, 0xE9, 0, 255, "N", "security alarm drive delay, 0.1 s")                  \
  X(OpenDelayEx, 0xDD, 0, 255, "N", "minutes part of the open-wait time")                \
  X(ControlWord1, 0xE5, 0, 255, "WORD", "first control word")                            \
  X(ControlWord2, 0xFC, 0, 255, "WORD", "second control word")                           \
  X(ControlWord3, 0xFD, 0, 255, "WORD", "third control word")                            \
  X(SwitchWatch, 0xFB, 0, 1, "0|1", "door-switch monitoring (1 on)")                     \
  X(RayWatch, 0xFA, 0, 1, "0|1", "infrared monitoring (1 on)")                           \
  X(AutoLock, 0xF9, 0, 1, "0|1", "lock closing (1 by hand, 0 automatic)")                \
  X(SwitchOpen, 0xF7, 0, 1, "0|1", "door switch open-door level (1 open circuit)")       \
  X(RayAlarm, 0xF6, 0, 1, "0|1", "infrared alarm level (1 open circuit)")                \
  X(NeedPwd, 0xF5, 0, 1, "0|1", "user password after a card (1 needed)")                 \
  X(ReaderFormat, 0xEE, 0, 255, "FORMAT", "reader format byte (CodeType*16 + CardType)") \
  X(CodeType, 0xF3, 0, 5, "0-5", "card-number method")

#define RT8100_DECLARE_SETTER(name, type, lo, hi, arg, summary) \
  CommandResult Set##name(Link& link, ControllerAddress address, int value);
RT8100_ONE_BYTE_SETTERS(RT8100_DECLARE_SETTER)
#undef RT8100_DECLARE_SETTER

// One entry of the list above as data, for tables of commands.
struct OneByteSetter {
  const char* name;  // "RelayDelay"
  std::uint8_t type;
  int lo, hi;
  const char* arg;
  const char* summary;
  CommandResult (*set)(Link& link, ControllerAddress address, int value);
};
std::span<const OneByteSetter> OneByteSetters();

CommandResult SetLeaveDelay(Link& link, ControllerAddress address, int LeaveDelay);
// Reply of exactly 2 characters, else -3.
CommandResult ReadOpenDelayEx(Link& link, ControllerAddress address, int& OpenDelayEx);

CommandResult SetAllControlParameters(Link& link, ControllerAddress address, int word,
                                      int RelayDelay, int OpenDelay, int AlarmConfirm,
                                      int AlarmDelay);

// Reply of exactly 10 characters, else -3.
CommandResult ReadAccessParameters(Link& link, ControllerAddress address,
                                   AccessParameters& parameters);
// Reply of at least 4 characters (the rest ignored), else -3.
CommandResult ReadControlWords(Link& link, ControllerAddress address, int& ControlWord2,
                               int& ControlWord3);

// Reader format: SetReaderFormat and SetCodeType are in the list above.
// Bit count 26, 36, 44 or 34 (sent unchecked).
CommandResult SetReaderBits(Link& link, ControllerAddress address, int bits);

}  // namespace rt8100
