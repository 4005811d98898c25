// What the job windows share: their font, the tool bar of clear / start /
// stop / close in its band, and the progress bar, each named as the forms
// name them (tests and pages find them by those names).
#pragma once

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

namespace rt8100::console {

// Child widgets inherit this font unless they set their own. Qt tries the families in order, so a
// machine without the first falls through to a later one.
inline void SetJobWindowFont(QWidget* window) {
  QFont font;
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
  // Pixels rather than points, so the text keeps its proportion to the fixed 75-pixel buttons
  // whatever the screen's logical DPI.
  font.setPixelSize(12);
  window->setFont(font);
}

// Borrowed pointers for wiring up the buttons; the widgets belong to their Qt parents, so a holder
// must not delete them.
struct JobToolBar {
  QFrame* band = nullptr;
  QToolButton* clear = nullptr;
  QToolButton* start = nullptr;
  QToolButton* stop = nullptr;
  QToolButton* exit = nullptr;
};

inline QToolButton* JobToolButton(QToolBar* bar, const char* name, const QString& caption) {
  auto* button = new QToolButton(bar);
  button->setObjectName(QLatin1String(name));
  button->setText(caption);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setFixedWidth(75);
  bar->addWidget(button);
  return button;
}

// Connects no signals and leaves every button enabled: the window that calls this places the band
// in its own layout, wires the buttons and switches them as its job starts and ends.
inline JobToolBar MakeJobToolBar(QWidget* window) {
  JobToolBar bar;
  bar.band = new QFrame(window);
  // TfrmGrantImport finds the band by this name to add its check box, so the two must change
  // together.
  bar.band->setObjectName(QStringLiteral("CoolBar1"));
  bar.band->setFrameShape(QFrame::StyledPanel);
  auto* tool_bar = new QToolBar(bar.band);
  tool_bar->setObjectName(QStringLiteral("tbChild"));
  tool_bar->setMovable(false);
  bar.clear = JobToolButton(tool_bar, "ToolButton1", QStringLiteral("清除屏幕"));
  bar.start = JobToolButton(tool_bar, "btnStart", QStringLiteral("开始"));
  bar.stop = JobToolButton(tool_bar, "btnStop", QStringLiteral("停止"));
  tool_bar->addSeparator()->setObjectName(QStringLiteral("ToolButton2"));
  bar.exit = JobToolButton(tool_bar, "btnExit", QStringLiteral("关闭"));
  // Becomes the band's own layout; a widget added to it later, such as the import window's check
  // box, lands to the right of the tool bar.
  auto* layout = new QHBoxLayout(bar.band);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(tool_bar);
  return bar;
}

inline QProgressBar* MakeJobProgressBar(QWidget* parent) {
  auto* progress = new QProgressBar(parent);
  progress->setObjectName(QStringLiteral("ProgressBar1"));
  // A starting range only: a job may set another maximum through its host.
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setTextVisible(false);
  return progress;
}

}  // namespace rt8100::console
