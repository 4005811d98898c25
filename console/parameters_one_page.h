// The tab "控制参数一": the door control parameters.
#pragma once

#include <QWidget>

#include "console/console_host.h"

namespace rt8100::console {

class ParametersOnePage : public QWidget {
  Q_OBJECT

 public:
  explicit ParametersOnePage(ConsoleHost& host, QWidget* parent = nullptr);

 private:
  ConsoleHost& host_;
};

}  // namespace rt8100::console
