// What an operation page of the main window needs from the window: the link,
// the controller address, the result of the last operation and the log.
#pragma once

#include <QString>

#include "link/link.h"

namespace rt8100::console {

// The application's title, on the message boxes of the console.
inline const QString kApplicationTitle = QStringLiteral("RT8100测试程序");

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;
  virtual Link& link() = 0;
  // `CurrentAddress`: where every command of the console is sent.
  virtual ControllerAddress CurrentAddress() const = 0;
  // `LastResult`.
  virtual void SetLastResult(CommandResult result) = 0;
  // `AddLog`: level 1 the all-messages pane, level 2 both panes, any other
  // level nothing; an empty text is an empty line. Lines that a page writes
  // "to edMsg only" are level 1.
  virtual void AddLog(int level, const QString& text = QString()) = 0;
};

// Text received from the controller (version, names): GB2312 bytes, or one
// character per byte where they are not valid GB2312.
QString ControllerText(const std::string& bytes);

}  // namespace rt8100::console
