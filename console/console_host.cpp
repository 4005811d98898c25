/*
 * Closes an operation by handing its result to the window and logging the line that fits it.
 */
#include "console/console_host.h"

namespace rt8100::console {

QString ControllerText(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

void LogOutcome(ConsoleHost& host, CommandResult result, const OutcomeWords& words) {
  if (words.keep == KeepResult::kLastResult) {
    host.SetLastResult(result);
  } else {
    host.ShowResult(result);
  }
  if (result == 0) {
    host.AddLog(Pane::kMessages, words.success);
  } else {
    // The general failure line stands unless an answer has this code; the search stops at the
    // first match, so a later duplicate has no effect.
    const QString* line = &words.failure;
    for (const auto& [code, text] : words.answers) {
      if (code == result) {
        line = &text;
        break;
      }
    }
    host.AddLog(words.failure_pane, *line);
  }
  if (words.closing_blank) host.AddLog(Pane::kMessages);
}

}  // namespace rt8100::console
