#include "console/read_back_page.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <vector>

#include "commands/monitor.h"
#include "commands/time_segments.h"
#include "console/batch_window.h"
#include "console/calendar_text.h"
#include "console/console_text.h"
#include "console/controls.h"
#include "console/window_job_host.h"
#include "jobs/readout/parameter_report.h"
#include "jobs/readout/segment_reads.h"
#include "jobs/readout/status_watch.h"

namespace rt8100::console {

namespace {

// How many recent passes the status bar's pass rate is taken over.
constexpr std::size_t kRatePasses = 20;

// The monitoring loop's view of the window: WatchBox, the form chosen in
// RadioGroup1 at each pass, and LastResult after each pass. The status bar
// names the monitoring (not whatever button was pressed between two passes)
// with the pass rate and the time the door's state last changed, so that the
// operator sees the loop is alive although the list looks the same.
class WatchBoxView final : public jobs::StatusWatchView {
 public:
  WatchBoxView(ConsoleHost& host, QListWidget* list, QRadioButton* three_byte,
               const QString& operation, const bool& running)
      : host_(host),
        list_(list),
        three_byte_(three_byte),
        operation_(operation),
        running_(running) {
    clock_.start();
  }

  // A pass's lines are collected and shown together when the pass ends:
  // the list lays its items out lazily, so lines added just before the next
  // pass cleared them would never be painted and WatchBox would look empty
  // for as long as monitoring runs.
  void ClearStatus() override { pending_.clear(); }
  void AddStatusLine(const std::string& text) override {
    pending_.append(QString::fromStdString(text));
  }
  jobs::StatusForm Form() const override {
    return three_byte_ && three_byte_->isChecked() ? jobs::StatusForm::kThreeByte
                                                   : jobs::StatusForm::kTwoByte;
  }
  void PassEnded(CommandResult result) override {
    if (!list_) return;
    list_->clear();
    list_->addItems(pending_);
    list_->doItemsLayout();
    list_->viewport()->update();
    host_.SetLastResult(result);
    pass_ends_.push_back(clock_.elapsed());
    if (pass_ends_.size() > kRatePasses) pass_ends_.pop_front();
    if (result == 0 && pending_ != last_status_) {
      last_status_ = pending_;
      last_change_ = QTime::currentTime();
    }
    // The pass that ends after "停止" leaves the stop's outcome in place.
    if (running_) host_.ShowStatusOf(operation_, StatusText(result));
  }

 private:
  QString StatusText(CommandResult result) const {
    QString text = ResultStatusText(result);
    if (pass_ends_.size() >= 2) {
      const double seconds = (pass_ends_.back() - pass_ends_.front()) / 1000.0;
      if (seconds > 0) {
        text += QStringLiteral("，每秒 %1 次")
                    .arg(static_cast<double>(pass_ends_.size() - 1) / seconds, 0, 'f', 1);
      }
    }
    if (last_change_.isValid()) {
      text += QStringLiteral("，最近变化 ") + LogTimeText(last_change_);
    }
    return text;
  }

  ConsoleHost& host_;
  QPointer<QListWidget> list_;
  QStringList pending_;
  QPointer<QRadioButton> three_byte_;
  QString operation_;
  const bool& running_;
  QElapsedTimer clock_;
  std::deque<qint64> pass_ends_;  // ms since the start, the latest kRatePasses
  QStringList last_status_;
  QTime last_change_;
};

// The loops of this page end as soon as the link is gone: between
// transactions the host first takes in a peer's close that the last command
// met, so a closed link costs one failed transaction, not one per poll tick.
class LinkWatchingJobHost final : public WindowJobHost {
 public:
  LinkWatchingJobHost(ConsoleHost& host, QWidget* page, const bool& running)
      : WindowJobHost(host, page, running), host_(host), page_(page) {}
  void ProcessEvents() override {
    if (page_) host_.RefreshLinkState();
    WindowJobHost::ProcessEvents();
  }

 private:
  ConsoleHost& host_;
  QPointer<QWidget> page_;
};

}  // namespace

ReadBackPage::ReadBackPage(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet7"));
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(BuildCalendarReadGroup(), 0, Qt::AlignTop);
  layout->addWidget(BuildMonitorGroup(), 1);
  connect(&host.events(), &ConsoleEvents::StopRequested, this, &ReadBackPage::StopLoops);
}

QGroupBox* ReadBackPage::BuildCalendarReadGroup() {
  auto* group = new QGroupBox(this);
  group->setObjectName(QStringLiteral("ReadGroup"));
  read_buttons_ = new QVBoxLayout(group);
  const struct {
    const char* name;
    const char* caption;
    void (ReadBackPage::*handler)();
  } kButtons[] = {
      {"Button15", "读取节假日", &ReadBackPage::OnReadHolidays},
      {"Button16", "读取休息日", &ReadBackPage::OnReadRestDays},
      {"Button21", "读取星期时段", &ReadBackPage::OnReadWeekSegments},
      {"Button22", "读取工作日时段", &ReadBackPage::OnReadWorkdaySegments},
      {"Button23", "读取非工作日时段", &ReadBackPage::OnReadNonWorkdaySegments},
      {"Button24", "读取门禁参数", &ReadBackPage::OnReadAccessParameters},
      {"Button38", "读取所有参数", &ReadBackPage::OnShowReadAll},
      {"Button73", "设备初始化", &ReadBackPage::OnShowInitialisation},
  };
  std::vector<QPushButton*> buttons;
  int widest = 0;
  for (const auto& b : kButtons) {
    auto* button = NamedButton(group, b.name, QString::fromUtf8(b.caption));
    connect(button, &QPushButton::clicked, this, b.handler);
    read_buttons_->addWidget(button);
    buttons.push_back(button);
    widest = std::max(widest, button->sizeHint().width());
  }
  read_buttons_->addStretch(1);
  // The column is as wide as its longest caption, and the style leaves a
  // caption only a pixel or two from its border: without room of its own
  // "读取非工作日时段" runs into its button's frame.
  const int room = group->fontMetrics().height();
  for (QPushButton* button : buttons) button->setMinimumWidth(widest + room);
  return group;
}

QGroupBox* ReadBackPage::BuildMonitorGroup() {
  auto* group = new QGroupBox(this);
  group->setObjectName(QStringLiteral("MonitorGroup"));
  auto* start = NamedButton(group, "Button14", QStringLiteral("开始监控状态"));
  auto* stop = NamedButton(group, "Button18", QStringLiteral("停止"));
  auto* report = NamedButton(group, "Button75", QStringLiteral("监控状态"));
  report->setVisible(false);
  auto* duress = NamedButton(group, "Button97", QStringLiteral("解除胁迫状态"));
  connect(start, &QPushButton::clicked, this, &ReadBackPage::OnStartMonitoring);
  connect(stop, &QPushButton::clicked, this, &ReadBackPage::OnStopMonitoring);
  connect(report, &QPushButton::clicked, this, &ReadBackPage::OnReadMonitorStatus);
  connect(duress, &QPushButton::clicked, this, &ReadBackPage::OnReleaseDuress);

  auto* radio = NamedGroup(group, "RadioGroup1", QStringLiteral("协议"));
  form_two_byte_ = new QRadioButton(QStringLiteral("旧(两字节)"), radio);
  form_two_byte_->setObjectName(QStringLiteral("RadioGroup1Item0"));
  form_three_byte_ = new QRadioButton(QStringLiteral("新(三字节)"), radio);
  form_three_byte_->setObjectName(QStringLiteral("RadioGroup1Item1"));
  form_three_byte_->setChecked(true);
  auto* radio_layout = new QVBoxLayout(radio);
  radio_layout->addWidget(form_two_byte_);
  radio_layout->addWidget(form_three_byte_);

  WatchBox = new QListWidget(group);
  WatchBox->setObjectName(QStringLiteral("WatchBox"));

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(start);
  buttons->addWidget(stop);
  buttons->addWidget(radio);
  buttons->addWidget(report);
  buttons->addWidget(duress);
  buttons->addStretch(1);
  auto* watch = new QVBoxLayout;
  watch->addWidget(new QLabel(QStringLiteral("监控状态："), group));
  watch->addWidget(WatchBox, 1);
  auto* layout = new QHBoxLayout(group);
  layout->addLayout(buttons);
  layout->addLayout(watch, 1);
  return group;
}

void ReadBackPage::StopLoops() {
  monitoring_ = false;
  reading_ = false;
}

void ReadBackPage::OnReadHolidays() {
  int count = 0;
  std::string holidays;
  const CommandResult result = ReadHolidays(host_.link(), host_.CurrentAddress(), count, holidays);
  host_.SetLastResult(result);
  if (result != 0) {
    host_.AddLog(Pane::kMessagesAndErrors, QStringLiteral(" 读取节假日失败！"));
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral(" 读取  节假日数量：") + QString::number(count));
    host_.AddLog(Pane::kMessages, QStringLiteral("  节假日：") +
                                      HolidayListText(count, QString::fromStdString(holidays)));
  }
  host_.AddLog(Pane::kMessages);
}

void ReadBackPage::OnReadRestDays() {
  int day1 = 0, day2 = 0;
  const CommandResult result = ReadRestDays(host_.link(), host_.CurrentAddress(), day1, day2);
  // Unlike the holiday read, its failure stays in the all-messages pane.
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 读取  每周休息日：%1 ;%2").arg(day1).arg(day2),
              .failure = QStringLiteral(" 读取每周休息日失败！")});
}

void ReadBackPage::OnReadWeekSegments() {
  RunSegmentReader(&jobs::ReadAllWeekSegments);
}
void ReadBackPage::OnReadWorkdaySegments() {
  RunSegmentReader(&jobs::ReadAllWorkdaySegments);
}
void ReadBackPage::OnReadNonWorkdaySegments() {
  RunSegmentReader(&jobs::ReadAllNonWorkdaySegments);
}

void ReadBackPage::RunSegmentReader(SegmentReader reader) {
  // Up to 112 transactions: waiting events run between them so that a
  // controller that does not answer can be left by closing the link; nothing
  // but the port tab takes input meanwhile.
  if (reading_) return;
  reading_ = true;
  LinkWatchingJobHost job_host(host_, this, reading_);
  CommandResult result = 0;
  {
    LongOperationLock lock(host_, this, nullptr);
    setEnabled(false);
    result = reader(host_.link(), job_host);
  }
  if (!job_host.PageAlive()) return;
  setEnabled(true);
  reading_ = false;
  host_.SetLastResult(result);
}

// The report's lines go to the all-messages pane only, failures included.
void ReadBackPage::OnReadAccessParameters() {
  const CommandResult result = jobs::AccessParameterReport(
      host_.link(), host_.CurrentAddress(), [this](const std::string& line) {
        host_.AddLog(Pane::kMessages, QString::fromStdString(line));
      });
  host_.ShowResult(result);
}

void ReadBackPage::OnShowReadAll() {
  if (BatchWindow* window = host_.Batch(BatchKind::kReadAll)) {
    const QString operation = QStringLiteral("读取所有参数");
    window->ShowModal(operation);
    host_.ShowStatusOf(operation, window->ClosingStatus());
  }
}

void ReadBackPage::OnShowInitialisation() {
  if (BatchWindow* window = host_.Batch(BatchKind::kInit)) {
    const QString operation = QStringLiteral("设备初始化");
    window->ShowModal(operation);
    host_.ShowStatusOf(operation, window->ClosingStatus());
  }
}

void ReadBackPage::OnStartMonitoring() {
  // One loop at a time: a second press while monitoring runs (even right
  // after a stop it has not yet seen) would nest a loop in this one's events.
  if (monitor_loop_running_) return;
  monitoring_ = true;
  monitor_loop_running_ = true;
  stopped_by_button_ = false;
  LinkWatchingJobHost job_host(host_, this, monitoring_);
  auto* start = findChild<QPushButton*>(QStringLiteral("Button14"));
  WatchBoxView view(host_, WatchBox, form_three_byte_, start->text(), monitoring_);
  // "停止" stays pressable while a pass waits for a controller that does not
  // answer, which is nearly all of the time.
  QPointer<QPushButton> stop = findChild<QPushButton*>(QStringLiteral("Button18"));
  host_.ExemptFromWaitGuard(stop, true);
  jobs::WatchStatus(host_.link(), job_host, view);
  if (!job_host.PageAlive()) return;
  host_.ExemptFromWaitGuard(stop, false);
  monitoring_ = false;
  monitor_loop_running_ = false;
  // Told once the loop has really ended, not when the button was pressed:
  // a pass may still have been waiting for its reply.
  if (stopped_by_button_) {
    host_.ShowStatusOf(stop->text(), ResultStatusText(0));
  } else {
    host_.ShowStatusOf(start->text(), QStringLiteral("监控已结束"));
  }
}

void ReadBackPage::OnStopMonitoring() {
  if (!monitor_loop_running_) host_.ShowStatus(QStringLiteral("没有正在进行的监控"));
  stopped_by_button_ = monitor_loop_running_;
  monitoring_ = false;
}

void ReadBackPage::OnReadMonitorStatus() {
  std::uint8_t work = 0, line = 0;
  const CommandResult result = ReadMonitorStatus(host_.link(), host_.CurrentAddress(), work, line);
  host_.SetLastResult(result);
  if (result != 0) {
    host_.AddLog(Pane::kMessages, QStringLiteral("读取监控状态失败"));
    return;
  }
  for (const std::string& text : jobs::StatusReportLines(work, line)) {
    host_.AddLog(Pane::kMessages, QString::fromStdString(text));
  }
}

void ReadBackPage::OnReleaseDuress() {
  const CommandResult result = ReleaseDuress(host_.link(), host_.CurrentAddress());
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 解除报警状态成功"),
              .failure = QStringLiteral(" 解除报警状态失败"),
              .failure_pane = Pane::kMessagesAndErrors});
}

}  // namespace rt8100::console
