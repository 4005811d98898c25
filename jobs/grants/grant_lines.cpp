/*
 * Builds the grant jobs' log texts as returned strings and writes nothing to a host itself. Right
 * and Left pad a value to its column, PositionText applies the four-column case, and the line
 * builders join these pieces with the fixed wording. Nothing here keeps state, so the calls can
 * come in any order.
 */
#include "jobs/grants/grant_lines.h"

#include "link/gb2312.h"

namespace rt8100::jobs::grant_lines {

// "%Ns" and "%-Ns" with N counted in GB2312 bytes.
std::string Right(std::string_view text, std::size_t width) {
  const std::size_t used = Gb2312Width(text);
  // The test comes before the subtraction because the sizes are unsigned and would wrap. Text
  // wider than its column is returned whole, never cut: "12" in 4 columns gets two spaces, "12345"
  // gets none.
  return std::string(used < width ? width - used : 0, ' ') + std::string(text);
}
std::string Left(std::string_view text, std::size_t width) {
  const std::size_t used = Gb2312Width(text);
  return std::string(text) + std::string(used < width ? width - used : 0, ' ');
}

std::string PositionText(int position) {
  return Right(std::to_string(position), 4);
}

std::string ReadLine(int position, const UserGrant& user) {
  return "  读取第 " + PositionText(position) + " 位用户,卡号：" + Right(user.card_number, 10) +
         " 用户ID：" + Left(user.user_id, 8) + " ";
}

std::string ReadFailureLine(int position, CommandResult result) {
  return "  读取第 " + PositionText(position) + " 位用户,失败,错误信息：" + std::to_string(result);
}

std::string AddLine(const std::string& user_id, const std::string& card, CommandResult result) {
  std::string line = "  增加 用户ID:" + Left(user_id, 8) + " 卡号:" + Left(card, 10) + " ";
  // Zero is success; a code without its own wording still shows as its number.
  switch (result) {
    case 0:
      return line + "成功";
    case kRtnStorageFull:
      return line + "失败，数量已满";
    case kRtnUserIdPresent:
      return line + "失败，用户号重复";
    case kRtnCardPresent:
      return line + "失败，卡号重复";
    case kRtnUserIdAndCardPresent:
      return line + "失败，用户号卡号重复";
    default:
      return line + "失败,错误信息：" + std::to_string(result);
  }
}

std::string FileFailureLine(const char* what, const std::string& path, const std::string& reason) {
  return std::string("  ") + what + "授权文件失败：" + path + "，" + reason;
}
std::string FailedInARow(int position, int failures) {
  return "position " + std::to_string(position) + " failed " + std::to_string(failures) +
         (failures == 1 ? " time" : " times") + " in a row";
}

}  // namespace rt8100::jobs::grant_lines
