// Hosts a job routine on the main window's thread: its lines go to the
// window's log (error lines to both panes), ProcessEvents lets waiting window
// events run, and the routine stops when the page's running flag clears or
// the page goes away while events run.
//
// While a routine runs, LongOperationLock keeps the operator's input to what
// may act between transactions: every other operation tab, the top panel and
// the page's own controls are disabled, all but the stop button.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

#include "console/console_host.h"
#include "jobs/job_host.h"

namespace rt8100::console {

class WindowJobHost : public jobs::JobHost {
 public:
  // `running` belongs to `page`; it is read only while the page exists.
  WindowJobHost(ConsoleHost& host, QWidget* page, const bool& running)
      : host_(host), page_(page), running_(running) {}

  void AddLine(const std::string& text) override;
  void AddErrorLine(const std::string& text) override;
  bool Running() const override { return page_ && running_; }
  void ProcessEvents() override;
  ControllerAddress Address() const override;
  std::string DateText(const Date& date) const override;
  std::string TimeText(const TimeOfDay& time) const override;

  // Whether the page (and with it the window) still exists.
  bool PageAlive() const { return !page_.isNull(); }

 private:
  ConsoleHost& host_;
  QPointer<QWidget> page_;
  const bool& running_;
};

class LongOperationLock {
 public:
  LongOperationLock(ConsoleHost& host, QWidget* page, QWidget* stop_button);
  ~LongOperationLock();
  LongOperationLock(const LongOperationLock&) = delete;
  LongOperationLock& operator=(const LongOperationLock&) = delete;

 private:
  ConsoleHost& host_;
  QPointer<QWidget> page_;
  // What this lock disabled, to enable again; a control that was disabled
  // before stays so.
  std::vector<QPointer<QWidget>> disabled_;
};

}  // namespace rt8100::console
