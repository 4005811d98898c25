// Status monitoring and remote control.
#include "sim/bytes.h"
#include "sim/controller.h"

namespace rt8100::sim {

namespace {

Reply ReadMonitorStatus(Controller& c, const CommandArgs& a) {
  bool with_event = false;
  // The setting decides the reply form. With kBoth the argument chooses: 0x00 gives two status
  // bytes, 0x03 adds the last event as a third, and other values are refused. The other two forms
  // ignore the argument.
  switch (c.settings.status_form) {
    case StatusForm::kOld:
      with_event = false;
      break;
    case StatusForm::kNew:
      with_event = true;
      break;
    case StatusForm::kBoth:
      if (a.bytes[0] != 0x00 && a.bytes[0] != 0x03) return Reply::Code(rtn::kData);
      with_event = a.bytes[0] == 0x03;
      break;
  }
  Reply r{rtn::kOk, {c.WorkStatus(a.now), c.LineStatus(a.now)}};
  if (with_event) r.info.push_back(c.door.last_event);
  return r;
}

// The first argument must be 1. The next five bytes are handed to OpenDoor together with the
// remote record kind and event, which accounts for the table length of 8.
Reply RemoteOpenDoor(Controller& c, const CommandArgs& a) {
  if (a.bytes[0] != 0x01) return Reply::Code(rtn::kData);
  c.OpenDoor(RecordKind::kRemote, Take<5>(a.bytes, 1), event::kRemoteOpen, a.now);
  return {};
}

// Clears the duress flag and succeeds even if it was not set. The argument is not read, and no
// change record is written.
Reply ReleaseDuress(Controller& c, const CommandArgs&) {
  c.door.duress = false;
  return {};
}

constexpr CommandEntry kStatusCommands[] = {
    {0xF2, 0xE7, 3, Access::kFree, "ReadMonitorStatus/ReadMonitorStatusWithEvent",
     ReadMonitorStatus},
    {0xF1, 0xED, 8, Access::kLogOn, "RemoteOpenDoor", RemoteOpenDoor},
    {0xF1, 0xDE, 3, Access::kLogOn, "ReleaseDuress", ReleaseDuress},
};

}  // namespace

std::span<const CommandEntry> StatusCommands() {
  return kStatusCommands;
}

}  // namespace rt8100::sim
