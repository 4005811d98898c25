/*
 * Turns an event record into the Chinese texts shown to the operator. RenderEventRecord takes the
 * kind from the remark byte, builds the main line from title and detail, and picks detail lines
 * from the status byte or the source code; ShowEventRecord sends the result to the host with the
 * indent added. RecordReadLine is separate and prints the fields without interpreting the kind.
 * The text tables are indexed by kind, code or bit number, so the order of their entries carries
 * meaning.
 */
#include "jobs/records/record_text.h"

#include "jobs/job_host.h"
#include "link/codec.h"

namespace rt8100::jobs {

namespace {

// The operator name is the controller's bytes: a line feed would split the
// record's line and an escape would reach a terminal.
std::string WithoutControls(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 Chinese, would be
    // negative there and turn into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

bool Bit(std::uint8_t value, int bit) {
  return ((value >> bit) & 1) != 0;
}

// Door openings (kinds 0-4). Bits 7 and 1 have texts too ("用户个人密码确认",
// "内置主体刷卡" and their opposites), but no rule says for which records
// they apply, so no record shows them.
void DoorOpeningLines(std::uint8_t status, std::vector<std::string>& out) {
  struct Line {
    int bit;
    const char* set;
    const char* clear;
  };
  // Each entry yields one line whether its bit is set or not. Status 0x41 gives the `set` text for
  // bits 6 and 0 and the `clear` text for 5, 4 and 3.
  static constexpr Line kLines[] = {
      {6, "原来门处于开状态", "原来门处于关状态"},
      {5, "在规定时间内未开门进入", "在规定时间内开门进入"},
      {4, "在开门等待进入延时后,门仍然开的", "在开门等待进入延时后,门已正常关闭"},
      {3, "开门进入后,关闭红外监控", "开门进入后,红外监控保持原状态"},
      {0, "红外监视原来是开的", "红外监视原来是关的"},
  };
  for (const Line& line : kLines) out.emplace_back(Bit(status, line.bit) ? line.set : line.clear);
}

// Indexed by the record's source code, 0 to 10.
const char* const kAlarmSources[] = {
    "报警来源：红外报警开始",
    "报警来源：红外停止报警",
    "报警来源：非正常开门",
    "报警来源：门被关闭（非正常状态的关门记录）",
    "报警来源：联动(I2 )有效",
    "报警来源：联动(I2 ) 无效",
    "报警来源：SM内部存储器发生错误, SM自动进行了初始化操作",
    "报警来源：红外监测被关闭",
    "报警来源：红外监测开启",
    "报警来源：门碰开关监测被关闭",
    "报警来源：门碰开关监测开启",
};

// Indexed by bit number; the loop over a source code's eight bits needs all eight entries.
const char* const kChanges[] = {
    "修改了SM的密码",   "修改了门的特性控制参数",
    "增加了新用户",     "删除了用户资料",
    "修改了实时钟",     "修改了控制准进的时段设置",
    "修改了节假日列表", "修改了红外开启（关闭）的设置控制字",
};

// Alarms, power failures and refused cards (kinds 5, 6, 8-11).
void DoorStateLines(std::uint8_t status, std::vector<std::string>& out) {
  out.emplace_back(Bit(status, 1) ? "手动按键按下" : "手动按键松开");
  out.emplace_back(Bit(status, 2) ? "红外输入报警状态" : "红外输入无效");
  out.emplace_back(Bit(status, 3) ? "门处于开状态" : "门处于关状态");
}

const char* const kTitles[] = {
    " 刷卡开门记录 ",
    " 键入用户ID开门的记录 ",
    " 远程开门记录 ",
    " 手动开门记录 ",
    " 联动开门记录 ",
    " 报警记录 ",
    " SM掉电记录 ",
    " 内部控制参数被修改记录 ",
    " 无效用户刷卡记录 ",
    " 刷卡用户卡的有效期已过 ",
    " 当前时间该用户卡无进入权限 ",
    " 用户在个人密码确认时，三次全部不正确 ",
};

}  // namespace

std::string RecordTitle(int kind) {
  // The single blank for other kinds still separates the status word from the detail in the main
  // line.
  return kind >= 0 && kind < static_cast<int>(std::size(kTitles)) ? kTitles[kind] : " ";
}

RenderedRecord RenderEventRecord(const EventRecord& record, const std::string& date_text,
                                 const std::string& time_text) {
  const int kind = record.Remark & 0x7F;
  const std::uint8_t code = RecordSourceCode(record);
  std::string detail;
  switch (static_cast<RecordKind>(kind)) {
    case RecordKind::kCardOpen:
    case RecordKind::kUnregisteredCard:
    case RecordKind::kExpiredCard:
    case RecordKind::kOutsideTime:
    case RecordKind::kWrongPassword:
      detail = " 卡号：" + record.Source;
      break;
    case RecordKind::kUserIdOpen:
      detail = " 用户ID：" + RecordUserId(record);
      break;
    case RecordKind::kRemoteOpen:
      // Has no label or blank of its own: the title's trailing blank sets the name apart.
      detail = WithoutControls(RecordOperatorName(record));
      break;
    case RecordKind::kAlarm:
      detail = " 报警源：" + std::to_string(code);
      break;
    case RecordKind::kParametersChanged:
      detail = " 修改标记：" + std::to_string(code);
      break;
    case RecordKind::kManualKeyOpen:
    case RecordKind::kLinkageOpen:
    case RecordKind::kPowerFailure:
      break;
    default:
      detail = record.Source;
      break;
  }

  RenderedRecord out;
  // Shows the kind, not the whole remark: 0x85 appears as 05 here, but as 133 in RecordReadLine.
  out.main_line = "日期：" + date_text + " 时间：" + time_text +
                  " 备注字:" + HexByte(static_cast<std::uint8_t>(kind)) + "H" +
                  " 状态字:" + HexByte(record.Status) + "H" + RecordTitle(kind) + detail;
  constexpr auto K = [](RecordKind k) { return static_cast<int>(k); };
  // These range tests rely on the numeric order of RecordKind, so a new kind in between would
  // change which detail lines its neighbours get.
  if (kind <= K(RecordKind::kLinkageOpen)) {
    DoorOpeningLines(record.Status, out.details);
  } else if (kind == K(RecordKind::kAlarm) || kind == K(RecordKind::kPowerFailure) ||
             (kind >= K(RecordKind::kUnregisteredCard) && kind <= K(RecordKind::kWrongPassword))) {
    // A code past the table gets no source line, though the main line still shows its number.
    if (kind == K(RecordKind::kAlarm) && code < std::size(kAlarmSources)) {
      out.details.emplace_back(kAlarmSources[code]);
    }
    DoorStateLines(record.Status, out.details);
  } else if (kind == K(RecordKind::kParametersChanged)) {
    // Several changes can share one record: code 0x05 has bits 0 and 2 set and gives the password
    // line and the new user line.
    for (int bit = 0; bit < 8; ++bit) {
      if (Bit(code, bit)) out.details.emplace_back(kChanges[bit]);
    }
  }
  return out;
}

void ShowEventRecord(const EventRecord& record, JobHost& host) {
  const RenderedRecord rendered =
      RenderEventRecord(record, host.DateText(record.EventDate), host.TimeText(record.EventTime));
  host.AddLine(rendered.main_line);
  const std::string indent(kDetailIndent, ' ');
  for (const std::string& line : rendered.details) host.AddLine(indent + line);
}

std::string RecordReadLine(const EventRecord& record, const std::string& date_text,
                           const std::string& time_text) {
  return " 读取记录 事件来源：" + record.Source + " 日期:" + date_text + " 时间:" + time_text +
         " 状态字:" + HexByte(record.Status) + "H" + " 备注字:" + std::to_string(record.Remark);
}

}  // namespace rt8100::jobs
