/*
 * Looks up the operator's words for a result code in one table and builds the log suffix from
 * them. A code without an entry is still reported by its number.
 */
#include "link/result_codes.h"

namespace rt8100 {

namespace {

struct CodeWords {
  CommandResult code;
  std::string_view words;
};

// The controller's return codes, and the one code of our own that has words.
constexpr CodeWords kCodeWords[] = {
    {kRtnVersionMismatch, "VER不符"},
    {kRtnFrameChecksum, "命令帧累加和错误"},
    {kRtnInfoChecksum, "命令帧参数部份累加和错误"},
    {kRtnInvalidCid2, "无效的CID2"},
    {kRtnUnknownCommand, "不能识别的命令格式"},
    {kRtnInvalidData, "命令帧有无效数据"},
    {kRtnNotLoggedOn, "命令无权限"},
    {kRtnWrongPassword, "密码确认不正确"},
    {kRtnPasswordNotChanged, "密码修改不成功"},
    {kRtnStorageFull, "设置项的存储空间已满"},
    {kRtnChangeFailed, "参数修改/删除不成功"},
    {kRtnStorageEmpty, "设置项的存储空间已空"},
    {kRtnNoSuchItem, "无相应信息项"},
    {kRtnUserIdPresent, "用户ID重复"},
    {kRtnCardPresent, "卡号重复"},
    {kResultLinkBusy, "上一命令尚未完成"},
};

}  // namespace

// The views point at string literals, so callers may keep them. Codes such as 0 and -1 have no
// entry and give an empty view.
std::string_view ResultCodeWords(CommandResult code) {
  for (const auto& entry : kCodeWords) {
    if (entry.code == code) return entry.words;
  }
  return {};
}

// 229 gives ",错误号:229,无相应信息项"; -1 gives just ",错误号:-1".
std::string ResultCodeText(CommandResult code) {
  std::string text = ",错误号:" + std::to_string(code);
  if (const std::string_view words = ResultCodeWords(code); !words.empty()) {
    text += ',';
    text += words;
  }
  return text;
}

}  // namespace rt8100
