#include "console/window_job_host.h"

#include <QCoreApplication>
#include <QDate>
#include <QTime>

#include "console/console_text.h"

namespace rt8100::console {

void WindowJobHost::AddLine(const std::string& text) {
  if (page_) host_.AddLog(Pane::kMessages, QString::fromStdString(text));
}

void WindowJobHost::AddErrorLine(const std::string& text) {
  if (page_) host_.AddLog(Pane::kMessagesAndErrors, QString::fromStdString(text));
}

void WindowJobHost::ProcessEvents() {
  if (page_) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

ControllerAddress WindowJobHost::Address() const {
  return page_ ? host_.CurrentAddress() : ControllerAddress{};
}

std::string WindowJobHost::DateText(const Date& date) const {
  return LogDateText(date).toStdString();
}

std::string WindowJobHost::TimeText(const TimeOfDay& time) const {
  return LogTimeText(time).toStdString();
}

LongOperationLock::LongOperationLock(ConsoleHost& host, QWidget* page, QWidget* stop_button)
    : host_(host), page_(page) {
  host_.SetOperationTabsEnabled(false, page);
  // Walk from the stop button up to the page, disabling the siblings at each
  // level, so that the button's own ancestors stay enabled.
  for (QWidget* w = stop_button; w != nullptr && w != page; w = w->parentWidget()) {
    QWidget* parent = w->parentWidget();
    if (parent == nullptr) break;
    for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (sibling == w || !sibling->isEnabled()) continue;
      sibling->setEnabled(false);
      disabled_.emplace_back(sibling);
    }
  }
}

LongOperationLock::~LongOperationLock() {
  // The window may have gone while the loop let events run.
  if (!page_) return;
  for (const QPointer<QWidget>& w : disabled_) {
    if (w) w->setEnabled(true);
  }
  host_.SetOperationTabsEnabled(true, page_);
}

}  // namespace rt8100::console
