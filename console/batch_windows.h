// The worker windows of the long jobs (collection, read-all,
// initialisation), created once at start-up after the main window, each
// given its job routine.
#pragma once

#include "console/batch_window.h"
#include "console/console_settings.h"

class QWidget;

namespace rt8100::console {

class BatchWindows {
 public:
  void Create(ConsoleHost& host, const ConsoleSettings& settings, QWidget* parent);
  // Null before Create.
  BatchWindow* Get(BatchKind kind) const { return windows_[static_cast<int>(kind)]; }
  // Every worker ends before the link closes under it.
  void StopAndWait();
  // "清除屏幕".
  void ClearReports();

 private:
  // In BatchKind order.
  BatchWindow* windows_[3] = {};
};

}  // namespace rt8100::console
