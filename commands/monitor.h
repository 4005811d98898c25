// Live status of the door and the two remote control commands.
#pragma once

#include <cstdint>
#include <string>

#include "link/link.h"

namespace rt8100 {

// `WorkStatus` (工作状态字): bit masks; a clear bit means the opposite.
struct WorkStatus {
  static constexpr std::uint8_t kAlarm = 0x01;         // work state alarm (clear: normal)
  static constexpr std::uint8_t kRelayPowered = 0x02;  // door-lock relay powered
  static constexpr std::uint8_t kSwitchWatch = 0x04;   // door-switch monitoring on
  static constexpr std::uint8_t kRayWatch = 0x08;      // infrared monitoring on
};

// `LineStatus` (线路状态字): bit masks.
struct LineStatus {
  static constexpr std::uint8_t kKeyPressed = 0x02;  // manual open key pressed
  static constexpr std::uint8_t kRayAlarm = 0x04;    // infrared monitor in alarm
  static constexpr std::uint8_t kDoorOpen = 0x08;    // door open
  static constexpr std::uint8_t kDuress = 0x10;      // duress alarm active
};

// `EventCode` (事件状态字), three-byte status form only; other values name
// no event.
enum class EventCode : std::uint8_t {
  kValidCard = 1,
  kExitButton = 2,
  kRemoteOpen = 3,
  kKeyOpen = 8,
  kAbnormalOpen = 9,
  kInvalidCard = 10,
  kNotOpenedInTime = 11,
  kNotClosedInTime = 12,
};

// The operator name of a remote opening: 5 characters, space padded.
inline constexpr int kOperatorNameLength = 5;
inline constexpr const char* kDefaultOperatorName = "SYS";

// `ReadMonitorStatus`: two-byte form; a reply other than 4 characters gives -3.
CommandResult ReadMonitorStatus(Link& link, ControllerAddress address, std::uint8_t& work_status,
                                std::uint8_t& line_status);

// `ReadMonitorStatusWithEvent`: three-byte form; other than 6 characters gives -3.
CommandResult ReadMonitorStatusWithEvent(Link& link, ControllerAddress address,
                                         std::uint8_t& work_status, std::uint8_t& line_status,
                                         std::uint8_t& event_code);

// `RemoteOpenDoor`: the first five characters of the name as character
// codes, padded with spaces (an empty name sends five spaces; the rest of a
// longer name is dropped).
CommandResult RemoteOpenDoor(Link& link, ControllerAddress address,
                             const std::string& operator_name);

// `ReleaseDuress`: releases the duress alarm state.
CommandResult ReleaseDuress(Link& link, ControllerAddress address);

}  // namespace rt8100
