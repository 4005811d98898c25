// The tab "门禁读取": read-back of the calendar and the door parameters, live
// monitoring of the door, releasing the duress alarm, and the read-all and
// initialisation windows.
#pragma once

#include <QWidget>

#include "console/console_host.h"
#include "link/link.h"

class QGroupBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace rt8100::jobs {
class JobHost;
}

namespace rt8100::console {

class ReadBackPage : public QWidget {
  Q_OBJECT

 public:
  explicit ReadBackPage(ConsoleHost& host, QWidget* parent = nullptr);

  // Monitoring and the segment readers end before their next transaction;
  // called when the link closes and when the window goes away.
  void StopLoops();
  bool MonitoringRunning() const { return monitor_loop_running_; }

 private slots:
  void OnReadHolidays();
  void OnReadRestDays();
  void OnReadWeekSegments();
  void OnReadWorkdaySegments();
  void OnReadNonWorkdaySegments();
  void OnReadAccessParameters();
  // The read-all and initialisation windows, shown modally.
  void OnShowReadAll();
  void OnShowInitialisation();
  void OnStartMonitoring();
  void OnStopMonitoring();
  void OnReadMonitorStatus();
  void OnReleaseDuress();

 private:
  QGroupBox* BuildCalendarReadGroup();
  QGroupBox* BuildMonitorGroup();
  using SegmentReader = CommandResult (*)(Link&, jobs::JobHost&);
  void RunSegmentReader(SegmentReader reader);

  ConsoleHost& host_;
  bool monitoring_ = false;            // the monitoring flag: cleared to stop the loop
  bool monitor_loop_running_ = false;  // a monitoring loop is on the stack
  bool stopped_by_button_ = false;     // "停止" ended the loop under way
  bool reading_ = false;               // a segment reader runs; cleared to stop it

  // The column of read buttons; the parameter reads join it.
  QVBoxLayout* read_buttons_ = nullptr;
  QRadioButton* form_two_byte_ = nullptr;
  QRadioButton* form_three_byte_ = nullptr;
  QListWidget* WatchBox = nullptr;
};

}  // namespace rt8100::console
