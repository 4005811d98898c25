/*
 * Builds the two tabbed log panes and routes log lines to them. An accepted line goes to the
 * all-messages pane, and an error line is copied to the exceptions pane as well. After each append
 * the first pane's line count is checked against a limit; the exceptions pane has none and keeps
 * its lines. The status bar label is also made here, but the panel holds no pointer to it.
 */
#include "console/log_panel.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/log_pane.h"

namespace rt8100::console {

namespace {

// edMsg is emptied when it passes this many lines.
constexpr int kMaxMsgLines = 400;

}  // namespace

LogPanel::LogPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Panel3"));
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("PageControl3"));
  tabs->setTabPosition(QTabWidget::South);
  // The page owns its pane and the tab widget owns the page, so the returned pointer stays good
  // while the panel lives.
  auto sheet = [tabs](const char* name, const char* memo, const QString& caption) {
    auto* page = new QWidget(tabs);
    page->setObjectName(QLatin1String(name));
    auto* pane = new LogPane(page);
    pane->setObjectName(QLatin1String(memo));
    auto* fill = new QVBoxLayout(page);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(pane);
    tabs->addTab(page, caption);
    return pane;
  };
  edMsg = sheet("TabSheet31", "edMsg", QStringLiteral("所有信息"));
  edErrMsg = sheet("TabSheet32", "edErrMsg", QStringLiteral("异常信息"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 0, 2, 2);
  layout->addWidget(tabs);
}

void LogPanel::AddLog(Pane pane, const QString& text) {
  if (pane != Pane::kMessages && pane != Pane::kMessagesAndErrors) return;
  edMsg->AppendLine(text);
  if (pane == Pane::kMessagesAndErrors) edErrMsg->AppendLine(text);
  edMsgChange();
}

void LogPanel::ClearMessages() {
  edMsg->ClearLines();
}

void LogPanel::edMsgChange() {
  // With 400 lines the pane stays as it is; the 401st empties it, that newest line included. A
  // text with line breaks counts once for each line it holds.
  if (edMsg->LineCount() > kMaxMsgLines) edMsg->ClearLines();
}

QLabel* NewStatusBar(QWidget* parent) {
  auto* status = new QLabel(parent);
  status->setObjectName(QStringLiteral("StatusBar1"));
  status->setContentsMargins(6, 1, 6, 1);
  status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long outcome is cut at the window's edge rather than widening the
  // window; the tip shows it whole.
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return status;
}

}  // namespace rt8100::console
