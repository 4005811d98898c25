// The group "时间指令" of the tab "通用指令" (read and set the controller's
// clock) with the "读版本号" button under it.
#pragma once

#include <QWidget>

#include "console/console_host.h"

namespace rt8100::console {

class ClockGroup : public QWidget {
  Q_OBJECT

 public:
  ClockGroup(ConsoleHost& host, QWidget* parent);

 private slots:
  void OnReadClock();
  void OnSetClock();
  void OnReadVersion();

 private:
  ConsoleHost& host_;
};

}  // namespace rt8100::console
