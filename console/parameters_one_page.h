// The tab "控制参数一": the door control parameters, one at a time or the
// first control word and the four main delays at once, and the minutes part
// of the open-wait time.
#pragma once

#include <QWidget>
#include <vector>

#include "commands/door_params.h"
#include "console/console_host.h"

class QGroupBox;
class QLabel;

namespace rt8100::console {

class ChangedMarks;
class RadioGroup;
class SpinEdit;

class ParametersOnePage : public QWidget {
  Q_OBJECT

 public:
  explicit ParametersOnePage(ConsoleHost& host, QWidget* parent = nullptr);

 private slots:
  void OnSetRelayDelay();
  void OnSetOpenDelay();
  void OnSetAlarmConfirm();
  void OnSetAlarmDelay();
  void OnSetLeaveDelay();
  void OnSetSwitchWatch();
  void OnSetRayWatch();
  void OnSetAutoLock();
  void OnSetSwitchOpen();
  void OnSetRayAlarm();
  void OnSetNeedPwd();
  void OnSetAllParameters();
  void OnSetOpenDelayMinutes();
  void OnReadOpenDelayMinutes();
  // "读取当前设置": every field the controller can tell, from the controller.
  void OnReadCurrentSettings();

 private:
  QGroupBox* BuildParameterGroup();
  QGroupBox* BuildOpenDelayExGroup(QWidget* parent);
  // A spin edit laid over the blanks of its label's caption.
  SpinEdit* LabelledSpin(QWidget* parent, const char* label_name, const QString& caption,
                         const char* spin_name, int value, QLabel** label);
  // The single-switch handlers.
  using SwitchSetter = CommandResult (*)(Link&, ControllerAddress, int);
  void SetSwitch(SwitchSetter setter, const RadioGroup* group, const QString& one_item,
                 const ControlBit& bit, const QString& what);
  using DelaySetter = CommandResult (*)(Link&, ControllerAddress, int);
  // Stores LastResult when `store_result`.
  void SetDelay(DelaySetter setter, const SpinEdit* field, const QString& what, bool store_result);

  // The radio groups of the first control word with the item that stands
  // for a set bit, in the order of the word's bits.
  struct WordSwitch {
    RadioGroup* group;
    const char* one_item;
    const ControlBit& bit;
  };
  std::vector<WordSwitch> WordOneSwitches() const;

  ConsoleHost& host_;
  ChangedMarks* marks_ = nullptr;
  SpinEdit* edRelayDelay = nullptr;
  SpinEdit* edOpenDelay = nullptr;
  SpinEdit* edAlarmConfirm = nullptr;
  SpinEdit* edAlarmDelay = nullptr;
  SpinEdit* edLeaveDelay = nullptr;
  SpinEdit* edOpenDelayEx = nullptr;
  RadioGroup* edSwitchWatch = nullptr;
  RadioGroup* edRayWatch = nullptr;
  RadioGroup* edAutoLock = nullptr;
  RadioGroup* edSwitchOpen = nullptr;
  RadioGroup* edRayAlarm = nullptr;
  RadioGroup* edNeedPwd = nullptr;
  RadioGroup* edEnterOpen = nullptr;
  RadioGroup* edKeyOpen = nullptr;
};

}  // namespace rt8100::console
