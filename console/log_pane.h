// A read-only memo of log lines that keeps count of its lines, so that an
// empty line is a line (the panes tell it apart from one holding a blank)
// even as the first line of an empty pane.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

namespace rt8100::console {

class LogPane : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogPane(QWidget* parent = nullptr);

  void AppendLine(const QString& text);
  // Empties the pane in one update.
  void ClearLines();
  // Deletes the `count` oldest lines (all of them when there are fewer).
  void RemoveFirstLines(int count);
  int LineCount() const { return lines_; }
  QStringList Lines() const;

 private:
  int lines_ = 0;
};

}  // namespace rt8100::console
