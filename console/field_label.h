// A label whose caption keeps a run of blanks for a field that sits over it
// ("门锁继电器执行时间         0.1秒(0.1-25.5秒)", "月       日"). The caption
// stays the text as written; only the painting widens the run to the field's
// width, which in a proportional font is wider than the blanks. The field
// becomes a child of the label.
#pragma once

#include <QLabel>

namespace rt8100::console {

class FieldLabel : public QLabel {
 public:
  FieldLabel(const QString& caption, QWidget* field, QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Gap() const;

  QWidget* field_;
  QString prefix_;
  QString suffix_;
};

}  // namespace rt8100::console
