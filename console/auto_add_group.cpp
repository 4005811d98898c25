#include "console/auto_add_group.h"

#include <QGridLayout>
#include <QLabel>

#include "console/controls.h"
#include "console/spin_edit.h"
#include "console/user_group.h"
#include "console/window_job_host.h"
#include "jobs/grants/auto_add_users.h"

namespace rt8100::console {

AutoAddGroup::AutoAddGroup(ConsoleHost& host, const UserGroup& user_group, QWidget* parent)
    : QGroupBox(QStringLiteral("自动连续增加"), parent), host_(host), user_group_(user_group) {
  setObjectName(QStringLiteral("GroupBox2"));
  // "No range limit" short of negative numbers, which make no card number.
  edBeginUserID = new SpinEdit(0, 2147483647, 1, this);
  edBeginUserID->setObjectName(QStringLiteral("edBeginUserID"));
  edEndUserID = new SpinEdit(0, 2147483647, 2000, this);
  edEndUserID->setObjectName(QStringLiteral("edEndUserID"));
  auto* start = NamedButton(this, "Button86", QStringLiteral("开始增加用户"));
  start_caption_ = start->text();
  stop_button_ = NamedButton(this, "Button87", QStringLiteral("停止增加用户"));
  connect(start, &QPushButton::clicked, this, &AutoAddGroup::OnStartAutoAdd);
  connect(stop_button_, &QPushButton::clicked, this, &AutoAddGroup::OnStopAutoAdd);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("开始编号"), this), 0, 0);
  grid->addWidget(edBeginUserID, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("结束编号"), this), 1, 0);
  grid->addWidget(edEndUserID, 1, 1);
  grid->addWidget(start, 2, 0);
  grid->addWidget(stop_button_, 2, 1);
}

void AutoAddGroup::OnStartAutoAdd() {
  // One loop at a time: a second press while it runs (even right after a stop
  // it has not yet seen) would nest another loop inside this one's events.
  if (loop_running_) return;
  jobs::AutoAddRange range;
  range.first = edBeginUserID->value();
  range.last = edEndUserID->value();
  range.password = user_group_.UserPasswordText().toStdString();
  range.expiry = user_group_.Expiry();
  range.user_type = user_group_.UserTypeFromSelections();
  auto_adding_ = true;
  loop_running_ = true;
  WindowJobHost job_host(host_, this, auto_adding_);
  jobs::AutoAddOutcome outcome;
  {
    // The tab is the page the lock keeps, with only this group's stop button.
    LongOperationLock lock(host_, parentWidget(), stop_button_);
    outcome = jobs::AutoAddUsers(host_.link(), job_host, range);
  }
  // The window went away while the loop let its events run.
  if (!job_host.PageAlive()) return;
  if (outcome.sent > 0) {
    host_.SetLastResult(outcome.last_result);
  } else {
    host_.ShowStatusOf(start_caption_, QStringLiteral("没有发送用户"));
  }
  auto_adding_ = false;
  loop_running_ = false;
}

// While the loop runs, its end names the outcome; pressed without a loop,
// the status bar says so rather than keeping an earlier operation.
void AutoAddGroup::OnStopAutoAdd() {
  if (!loop_running_) host_.ShowStatus(QStringLiteral("没有正在增加的用户"));
  auto_adding_ = false;
}

}  // namespace rt8100::console
