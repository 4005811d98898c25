// The tab "控制参数二": the second control word, the reader output format and
// card method, and remote door opening.
#pragma once

#include <QWidget>

class QComboBox;

#include "console/console_host.h"

namespace rt8100::console {

class ChangedMarks;
class RadioGroup;

class ParametersTwoPage : public QWidget {
  Q_OBJECT

 public:
  // `code_type` is the card method field of the port tab (`edCodeType`),
  // which "设置取卡方法" sends and "读取当前设置" fills.
  ParametersTwoPage(ConsoleHost& host, QComboBox* code_type, QWidget* parent = nullptr);

 private slots:
  void OnSetControlWord2();
  void OnSetReaderBits();
  void OnSetCodeType();
  // "读取当前设置": the second control word and the card method, from the
  // controller.
  void OnReadCurrentSettings();

 private:
  ConsoleHost& host_;
  QComboBox* code_type_;
  ChangedMarks* marks_ = nullptr;
  RadioGroup* edEmergency = nullptr;
  RadioGroup* edUserIDOpen = nullptr;
  RadioGroup* edAlarmOut = nullptr;
};

}  // namespace rt8100::console
