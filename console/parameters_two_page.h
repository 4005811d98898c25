// The tab "控制参数二": the second control word, the reader output format and card method,
// and remote door opening.
#pragma once

#include <QWidget>

#include "console/console_host.h"

namespace rt8100::console {

class ParametersTwoPage : public QWidget {
  Q_OBJECT

 public:
  explicit ParametersTwoPage(ConsoleHost& host, QWidget* parent = nullptr);

 private:
  ConsoleHost& host_;
};

}  // namespace rt8100::console
