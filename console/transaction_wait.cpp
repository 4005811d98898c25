#include "console/transaction_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <thread>
#include <utility>

namespace rt8100::console {

namespace {

// A reply within this time shows no wait line, so that the status bar does not
// flicker on every quick command.
constexpr int kShowLineAfterMs = 150;
constexpr int kTickMs = 100;

bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

bool Within(const QWidget* area, const QWidget* widget) {
  return area != nullptr && (area == widget || area->isAncestorOf(widget));
}

}  // namespace

TransactionWait::TransactionWait(QLabel* status, std::function<QString()> operation,
                                 QObject* parent)
    : QObject(parent), status_(status), operation_(std::move(operation)) {}

TransactionWait::~TransactionWait() = default;

void TransactionWait::SetGuarded(std::vector<QWidget*> areas) {
  guarded_.assign(areas.begin(), areas.end());
}

void TransactionWait::Exempt(QWidget* widget, bool exempt) {
  std::erase_if(exempt_,
                [widget](const QPointer<QWidget>& w) { return w.isNull() || w == widget; });
  if (exempt && widget != nullptr) exempt_.emplace_back(widget);
}

void TransactionWait::AfterWait(std::function<void()> action) {
  if (!waiting_) {
    action();
    return;
  }
  after_wait_.push_back(std::move(action));
}

QString TransactionWait::WaitLine(const QString& operation, double seconds_left) {
  const QString line = QStringLiteral("等待控制器应答，剩余 ") +
                       QString::number(std::max(seconds_left, 0.0), 'f', 1) + QStringLiteral(" 秒");
  return operation.isEmpty() ? line : operation + QStringLiteral("：") + line;
}

QString TransactionWait::JobWaitLine(const QString& operation, const QString& progress,
                                     double seconds_used) {
  const QString line = QStringLiteral("进度 ") + progress + QStringLiteral("，已用 ") +
                       QString::number(std::max(seconds_used, 0.0), 'f', 1) +
                       QStringLiteral(" 秒，等待控制器应答");
  return operation.isEmpty() ? line : operation + QStringLiteral("：") + line;
}

void TransactionWait::SetJobProgress(const QString& progress) {
  if (progress.isEmpty()) {
    job_progress_.clear();
    job_clock_.invalidate();
    return;
  }
  if (!job_clock_.isValid()) job_clock_.start();
  job_progress_ = progress;
}

bool TransactionWait::Run(const std::function<bool()>& exchange, int timeout_ms) {
  if (QThread::currentThread() != thread()) return exchange();
  // A second transaction started from the event loop of the first (a timer,
  // or input that slipped past the guard) would share the line with the
  // exchange still under way: it is refused as a link failure instead.
  if (waiting_) return false;
  waiting_ = true;

  QEventLoop loop;
  bool ok = false;
  std::thread worker([&] {
    ok = exchange();
    // Queued: delivered once the loop runs, even if the exchange ended first.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });

  QApplication::setOverrideCursor(Qt::BusyCursor);
  qApp->installEventFilter(this);
  const QString operation = operation_ ? operation_() : QString();
  const QString status_before = status_ ? status_->text() : QString();
  bool line_shown = false;
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.setInterval(kTickMs);
  connect(&tick, &QTimer::timeout, this, [&] {
    const qint64 elapsed = clock.elapsed();
    if (elapsed < kShowLineAfterMs || !status_) return;
    status_->setText(job_progress_.isEmpty()
                         ? WaitLine(operation, (timeout_ms - elapsed) / 1000.0)
                         : JobWaitLine(operation, job_progress_, job_clock_.elapsed() / 1000.0));
    line_shown = true;
  });
  tick.start();

  loop.exec();
  // The loop also ends when the program quits; the exchange still owns the
  // line and the link until it returns.
  worker.join();

  tick.stop();
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
  if (line_shown && status_) status_->setText(status_before);
  waiting_ = false;
  pressed_.clear();
  if (QPointer<QWidget> button = std::exchange(deferred_click_, nullptr)) {
    after_wait_.push_back([button] {
      auto* b = qobject_cast<QAbstractButton*>(button.data());
      if (b != nullptr && b->isEnabled() && b->isVisible()) b->click();
    });
  }
  for (auto& action : std::exchange(after_wait_, {})) {
    QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
  }
  return ok;
}

bool TransactionWait::eventFilter(QObject* watched, QEvent* event) {
  if (!waiting_ || !IsInput(event->type()) || !watched->isWidgetType()) return false;
  const auto* widget = static_cast<QWidget*>(watched);
  for (const QPointer<QWidget>& keep : exempt_) {
    if (Within(keep, widget)) return false;
  }
  for (const QPointer<QWidget>& area : guarded_) {
    if (!Within(area, widget)) continue;
    if (LoopRunning()) NoteClick(widget, event);
    return true;
  }
  return false;
}

bool TransactionWait::LoopRunning() const {
  return std::any_of(exempt_.begin(), exempt_.end(),
                     [](const QPointer<QWidget>& w) { return !w.isNull(); });
}

void TransactionWait::NoteClick(const QWidget* widget, const QEvent* event) {
  auto* button = qobject_cast<QAbstractButton*>(const_cast<QWidget*>(widget));
  if (button == nullptr || !button->isEnabled()) return;
  // A click is a press and a release on the same button, as the button
  // itself would take it; a double-click counts once.
  if (event->type() == QEvent::MouseButtonPress) {
    pressed_ = button;
  } else if (event->type() == QEvent::MouseButtonRelease &&
             (pressed_ == button || button->isDown())) {
    // isDown: the press got in before the wait began.
    button->setDown(false);
    deferred_click_ = button;
    pressed_.clear();
  }
}

}  // namespace rt8100::console
