// The tab "控制参数二": the second control word, the reader output format and
// card method, and remote door opening.
#pragma once

#include <QWidget>
#include <functional>

#include "console/console_host.h"

namespace rt8100::console {

class RadioGroup;

class ParametersTwoPage : public QWidget {
  Q_OBJECT

 public:
  // `code_type_index` gives the card method chosen on the port tab
  // (`edCodeType`), which "设置取卡方法" sends.
  ParametersTwoPage(ConsoleHost& host, std::function<int()> code_type_index,
                    QWidget* parent = nullptr);

 private slots:
  void BitBtn2Click();
  void Button40Click();
  void Button39Click();

 private:
  ConsoleHost& host_;
  std::function<int()> code_type_index_;
  RadioGroup* edEmergency = nullptr;
  RadioGroup* edUserIDOpen = nullptr;
  RadioGroup* edAlarmOut = nullptr;
};

}  // namespace rt8100::console
