// The tab "记录处理": record operations and the record collection window.
#pragma once

#include <QWidget>

#include "console/console_host.h"

namespace rt8100::console {

class RecordsPage : public QWidget {
  Q_OBJECT

 public:
  explicit RecordsPage(ConsoleHost& host, QWidget* parent = nullptr);

 private:
  ConsoleHost& host_;
};

}  // namespace rt8100::console
