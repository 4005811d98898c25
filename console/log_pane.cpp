#include "console/log_pane.h"

#include <QTextBlock>
#include <QTextCursor>

namespace rt8100::console {

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setUndoRedoEnabled(false);
}

void LogPane::AppendLine(const QString& text) {
  // The document of an empty pane already holds one empty block: the first
  // line goes into it, every later one into a block of its own.
  const bool first = lines_ == 0;
  lines_ += 1 + static_cast<int>(text.count(QLatin1Char('\n')));
  if (first) {
    setPlainText(text);
    moveCursor(QTextCursor::End);
  } else {
    appendPlainText(text);
  }
}

void LogPane::ClearLines() {
  lines_ = 0;
  clear();
}

void LogPane::RemoveFirstLines(int count) {
  if (count <= 0) return;
  if (count >= lines_) {
    ClearLines();
    return;
  }
  // One line is one block of the document.
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
  cursor.removeSelectedText();
  lines_ -= count;
}

QStringList LogPane::Lines() const {
  if (lines_ == 0) return {};
  return toPlainText().split(QLatin1Char('\n'));
}

}  // namespace rt8100::console
