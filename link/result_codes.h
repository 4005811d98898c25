// The result vocabulary shared by the link, the commands, the jobs, the CLI
// and the console, and the protocol's command groups with their CID2.
//
// A CommandResult is one of three things:
// - 0: the controller accepted the command;
// - 1..255: the controller's return code RTN (the names below are the ones
//   callers tell apart; ResultCodeText words each of them);
// - a negative code of our own: nothing usable came back, or nothing was
//   sent. These are never on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rt8100 {

using CommandResult = int;

inline constexpr CommandResult kResultOk = 0;

// Controller return codes.
inline constexpr CommandResult kRtnVersionMismatch = 1;  // VER不符
inline constexpr CommandResult kRtnFrameChecksum = 2;    // 命令帧累加和错误
inline constexpr CommandResult kRtnInfoChecksum = 3;     // 命令帧参数部份累加和错误
inline constexpr CommandResult kRtnInvalidCid2 = 4;      // 无效的CID2
inline constexpr CommandResult kRtnUnknownCommand =
    5;  // 不能识别的命令格式 (a firmware without it)
inline constexpr CommandResult kRtnInvalidData = 6;             // 命令帧有无效数据
inline constexpr CommandResult kRtnNotLoggedOn = 7;             // 命令无权限
inline constexpr CommandResult kRtnWrongPassword = 224;         // 密码确认不正确
inline constexpr CommandResult kRtnPasswordNotChanged = 225;    // 密码修改不成功
inline constexpr CommandResult kRtnStorageFull = 226;           // 设置项的存储空间已满
inline constexpr CommandResult kRtnChangeFailed = 227;          // 参数修改/删除不成功
inline constexpr CommandResult kRtnStorageEmpty = 228;          // 设置项的存储空间已空
inline constexpr CommandResult kRtnNoSuchItem = 229;            // 无相应信息项
inline constexpr CommandResult kRtnUserIdPresent = 230;         // 用户ID重复
inline constexpr CommandResult kRtnCardPresent = 231;           // 卡号重复
inline constexpr CommandResult kRtnUserIdAndCardPresent = 232;  // both already stored

// Our own codes.
inline constexpr CommandResult kResultLinkFailure = -1;     // nothing sent, or no reply in time
inline constexpr CommandResult kResultRestoreFailure = -2;  // record pointers not read or written
inline constexpr CommandResult kResultCheckFailed = -3;     // argument, reply or length check
inline constexpr CommandResult kResultLinkBusy = -4;        // another transaction under way

// The words for a result ("无相应信息项" for 229), empty for a code that has
// none. Callers that word a result their own way (the CLI, the status bar)
// read these rather than taking ResultCodeText apart.
std::string_view ResultCodeWords(CommandResult code);

// ",错误号:<code>" followed by "," and the code's words when it has them.
std::string ResultCodeText(CommandResult code);

// Command groups (the first payload byte) and the CID2 each travels under:
// a command's CID2 follows from its group, so none can pair them wrongly.
inline constexpr std::uint8_t kLogOnGroup = 0xF0;
inline constexpr std::uint8_t kSetGroup = 0xF1;
inline constexpr std::uint8_t kReadGroup = 0xF2;

inline constexpr std::uint8_t kCid2LogOn = 0x48;
inline constexpr std::uint8_t kCid2Set = 0x49;
inline constexpr std::uint8_t kCid2Read = 0x4A;

constexpr std::uint8_t Cid2OfGroup(std::uint8_t group) {
  return group == kLogOnGroup ? kCid2LogOn : group == kSetGroup ? kCid2Set : kCid2Read;
}

}  // namespace rt8100
