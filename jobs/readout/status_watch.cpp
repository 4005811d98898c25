/*
 * Polls a door controller for two or three status bytes and turns them into Chinese text.
 * WatchStatus repeats WatchStatusPass while the host runs; a pass reads the bytes, hands the raw
 * values to the host as a JobItem and then fills the view with the decoded lines.
 * StatusReportLines builds a similar text from bytes the caller already has, with two infrared
 * lines more, and touches neither link nor view.
 */
#include "jobs/readout/status_watch.h"

#include "commands/monitor.h"

namespace rt8100::jobs {

namespace {

bool Bit(std::uint8_t value, std::uint8_t mask) {
  return (value & mask) != 0;
}

std::string Word(bool set, const char* when_set, const char* when_clear) {
  return set ? when_set : when_clear;
}

}  // namespace

StatusWatchView::~StatusWatchView() = default;

std::string StatusByteText(std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The high four bits pick the first digit and the low four the second, so 0xA5 gives "A5H".
  return {kDigits[value >> 4], kDigits[value & 0x0F], 'H'};
}

std::string EventLine(std::uint8_t event_code) {
  // A code that matches no case leaves the switch for the empty return, which WatchStatusPass
  // tests before it adds a line.
  switch (static_cast<EventCode>(event_code)) {
    case EventCode::kValidCard:
      return "事件:合法卡";
    case EventCode::kExitButton:
      return "事件:出门按钮";
    case EventCode::kRemoteOpen:
      return "事件:远程开门";
    case EventCode::kKeyOpen:
      return "事件:钥匙开门";
    case EventCode::kAbnormalOpen:
      return "事件:门非正常打开";
    case EventCode::kInvalidCard:
      return "事件:非法卡";
    case EventCode::kNotOpenedInTime:
      return "事件:超时未开门";
    case EventCode::kNotClosedInTime:
      return "事件:超时未关门";
  }
  return {};
}

CommandResult WatchStatusPass(Link& link, JobHost& host, StatusWatchView& view, StatusForm form) {
  view.ClearStatus();
  // The two-byte read never fills event, so each later use of it stands behind the same test on
  // form.
  std::uint8_t work = 0, line = 0, event = 0;
  const CommandResult result =
      form == StatusForm::kThreeByte
          ? ReadMonitorStatusWithEvent(link, host.Address(), work, line, event)
          : ReadMonitorStatus(link, host.Address(), work, line);
  if (result != 0) {
    host.AddLine("读取监控状态失败");
    return result;
  }
  JobItem item;
  item.Add("work-status", work).Add("line-status", line);
  if (form == StatusForm::kThreeByte) item.Add("event-code", event);
  host.AddItem(item);
  view.AddStatusLine("工作状态字:" + StatusByteText(work));
  view.AddStatusLine("线路状态字:" + StatusByteText(line));
  if (form == StatusForm::kThreeByte) {
    host.AddLine("事件状态字:" + StatusByteText(event));
    if (std::string text = EventLine(event); !text.empty()) view.AddStatusLine(text);
  }
  view.AddStatusLine("");
  view.AddStatusLine("工作状态：" + Word(Bit(work, WorkStatus::kAlarm), "报警", "正常"));
  view.AddStatusLine("门锁继电器状态：" +
                     Word(Bit(work, WorkStatus::kRelayPowered), "加电", "断电"));
  view.AddStatusLine("门开关监视：" + Word(Bit(work, WorkStatus::kSwitchWatch), "开", "关"));
  view.AddStatusLine("手动开门键：" + Word(Bit(line, LineStatus::kKeyPressed), "按下", "松开"));
  view.AddStatusLine("门状态：" + Word(Bit(line, LineStatus::kDoorOpen), "开启", "关闭"));
  // The duress line has no counterpart for a clear bit: the list simply ends one line earlier.
  if (Bit(line, LineStatus::kDuress)) view.AddStatusLine("胁迫报警：开启");
  return result;
}

CommandResult WatchStatus(Link& link, JobHost& host, StatusWatchView& view, int max_passes) {
  CommandResult result = 0;
  // A limit of 3 runs passes 0, 1 and 2. Failed passes count too, and a failure does not itself
  // end the loop; only the host or the limit does.
  for (int pass = 0; host.Running() && (max_passes <= 0 || pass < max_passes); ++pass) {
    host.ProcessEvents();
    if (!host.Running()) break;
    result = WatchStatusPass(link, host, view, view.Form());
    view.PassEnded(result);
  }
  return result;
}

std::vector<std::string> StatusReportLines(std::uint8_t work, std::uint8_t line) {
  std::vector<std::string> lines = {
      "读取监控状态:",
      "工作状态字:" + StatusByteText(work),
      "线路状态字:" + StatusByteText(line),
      "  工作状态：" + Word(Bit(work, WorkStatus::kAlarm), "报警", "正常"),
      "  门锁继电器状态：" + Word(Bit(work, WorkStatus::kRelayPowered), "加电", "断电"),
      "  门开关监视：" + Word(Bit(work, WorkStatus::kSwitchWatch), "开", "关"),
      "  红外监视：" + Word(Bit(work, WorkStatus::kRayWatch), "开", "关"),
      "  手动开门键：" + Word(Bit(line, LineStatus::kKeyPressed), "按下", "松开"),
      "  红外监视器：" + Word(Bit(line, LineStatus::kRayAlarm), "报警", "正常"),
      "  门状态：" + Word(Bit(line, LineStatus::kDoorOpen), "开启", "关闭"),
  };
  if (Bit(line, LineStatus::kDuress)) lines.push_back("  胁迫报警：开启");
  return lines;
}

}  // namespace rt8100::jobs
