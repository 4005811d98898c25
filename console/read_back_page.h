// The tab "门禁读取": read-back of parameters and segments, monitoring, and the
// read-all and initialisation windows.
#pragma once

#include <QWidget>

#include "console/console_host.h"

namespace rt8100::console {

class ReadBackPage : public QWidget {
  Q_OBJECT

 public:
  explicit ReadBackPage(ConsoleHost& host, QWidget* parent = nullptr);

 private:
  ConsoleHost& host_;
};

}  // namespace rt8100::console
