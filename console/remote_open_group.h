// The group "远程开门" of the tab "控制参数二": opens the door in the name of
// an operator, which the controller records with the opening.
#pragma once

#include <QGroupBox>

#include "console/console_host.h"

class QLineEdit;

namespace rt8100::console {

class RemoteOpenGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit RemoteOpenGroup(ConsoleHost& host, QWidget* parent = nullptr);

 private slots:
  void OnRemoteOpen();

 private:
  ConsoleHost& host_;
  QLineEdit* edOperator = nullptr;
};

}  // namespace rt8100::console
