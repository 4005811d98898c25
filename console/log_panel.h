// The main window's lower area: the two log panes (所有信息, 异常信息) on
// tabs, and the status bar beneath them.
#pragma once

#include <QWidget>

#include "console/console_host.h"

class QLabel;

namespace rt8100::console {

class LogPane;

class LogPanel : public QWidget {
  Q_OBJECT

 public:
  explicit LogPanel(QWidget* parent);

  // The line to its panes, nowhere for a value outside Pane; an empty text
  // is an empty line.
  void AddLog(Pane pane, const QString& text);
  // "清除屏幕" empties the all-messages pane; the exceptions stay.
  void ClearMessages();

 private:
  void edMsgChange();

  LogPane* edMsg = nullptr;
  LogPane* edErrMsg = nullptr;
};

// The status bar: the last operation's name and result, or the wait for a
// reply.
QLabel* NewStatusBar(QWidget* parent);

}  // namespace rt8100::console
