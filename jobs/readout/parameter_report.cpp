/*
 * Turns a controller's access settings into readable log lines and supplies small text helpers for
 * other logs. AccessParameterReport makes up to two exchanges, the access parameters and then
 * control words two and three, and passes each line to the caller's sink as it goes. The helpers
 * for seconds and holidays only build text and touch neither link nor log.
 */
#include "jobs/readout/parameter_report.h"

#include "commands/door_params.h"

namespace rt8100::jobs {

namespace {

// A label and a bit's text as the report's "%-s" lines show them.
std::string BitLine(const ControlBit& bit, int word) {
  return std::string("    ") + bit.label + "：" + bit.Text(word);
}

}  // namespace

std::string SecondsText(int tenths) {
  // The mask also keeps the digits from going negative: 260 is taken as 4 and gives "0.4", -1 as
  // 255 and gives "25.5".
  const int v = tenths & 0xFF;
  std::string text = std::to_string(v / 10);
  if (v % 10 != 0) text += "." + std::to_string(v % 10);
  return text;
}

std::string SecondsFixed(int tenths) {
  const int v = tenths & 0xFF;
  return std::to_string(v / 10) + "." + std::to_string(v % 10);
}

CommandResult AccessParameterReport(Link& link, ControllerAddress address, const LineSink& log,
                                    CommandResult* control_words_result,
                                    const std::function<bool()>& may_go_on) {
  // Set before anything can return, so the caller finds a defined value on every path.
  if (control_words_result != nullptr) *control_words_result = 0;
  AccessParameters p;
  const CommandResult result = ReadAccessParameters(link, address, p);
  if (result != 0) {
    log("  读取门禁参数失败");
    log(" ");
    return result;
  }
  log("  读取门禁参数：");
  log("    继电器执行时间：" + SecondsText(p.RelayDelay) + "秒");
  log("    开门等待进入时间：" + SecondsText(p.OpenDelay) + "秒");
  log("    报警确认时间：" + SecondsText(p.AlarmConfirm) + "秒");
  log(" ");

  // The report's order pairs each monitoring with its sensor level; its
  // password label reads "刷卡后输入用户密码", unlike the set log's.
  const int w1 = p.ControlWord1;
  log("  控制字一：" + std::to_string(w1));
  for (const ControlBit& bit :
       {ControlWord1::SwitchWatch, ControlWord1::SwitchOpen, ControlWord1::RayWatch,
        ControlWord1::RayAlarm, ControlWord1::AutoLock, ControlWord1::NeedPwd,
        ControlWord1::KeyOpen, ControlWord1::EnterOpen}) {
    log(BitLine(bit, w1));
  }
  log(" ");
  // An empty std::function tests false, so without a callback the report simply goes on; calling
  // an empty one would throw.
  if (may_go_on && !may_go_on()) return 0;

  int w2 = 0, w3 = 0;
  const CommandResult words = ReadControlWords(link, address, w2, w3);
  if (control_words_result != nullptr) *control_words_result = words;
  if (words == 0) {
    log("  控制字二：" + std::to_string(w2));
    for (const ControlBit& bit : ControlWord2::kBits) log(BitLine(bit, w2));
    log(" ");
    log("  控制字三：" + std::to_string(w3));
    for (const ControlBit& bit : ControlWord3::kBits) log(BitLine(bit, w3));
    log(" ");
  }

  // The reader format came with the first read, so this line appears even when the control words
  // failed.
  log(std::string("  感应卡的种类:") +
      ReaderFormat::CardTypeText(ReaderFormat::CardTypeOf(p.ReaderFormat)) +
      "；卡片编号的获取方法:" +
      ReaderFormat::CodeTypeReportText(ReaderFormat::CodeTypeOf(p.ReaderFormat)));
  log(" ");
  // Zero covers only the first read. A caller that cares about words two and three must look at
  // control_words_result.
  return 0;
}

std::string HolidayLine(int count, const std::string& holidays) {
  // Characters of the text from `at`, as many of `n` as it holds.
  auto cut = [&holidays](std::size_t at, std::size_t n) {
    // substr throws when the start lies past the end, which a count larger than the text would
    // cause. A count of 2 with "0501" gives "05月01日；月日；" after the heading.
    return at < holidays.size() ? holidays.substr(at, n) : std::string();
  };
  std::string line = "  节假日：";
  for (int i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * 4;
    line += cut(at, 2) + "月" + cut(at + 2, 2) + "日；";
  }
  return line;
}

}  // namespace rt8100::jobs
