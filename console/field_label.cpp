/*
 * Splits a caption at its first run of two or more blanks and paints both parts itself, with a gap
 * between them for the child field. sizeHint, paintEvent and resizeEvent add up the same widths
 * and must change together.
 */
#include "console/field_label.h"

#include <QPainter>
#include <QRegularExpression>
#include <algorithm>

namespace rt8100::console {

FieldLabel::FieldLabel(const QString& caption, QWidget* field, QWidget* parent)
    : QLabel(caption, parent), field_(field) {
  // For "On   s" the run starts at 2 and ends at 5, giving "On" and "s". Without a run the whole
  // caption is the prefix; if the run reaches the end, the suffix is empty.
  const qsizetype at = caption.indexOf(QStringLiteral("  "));
  const qsizetype end =
      at < 0 ? caption.size() : caption.indexOf(QRegularExpression(QStringLiteral("[^ ]")), at);
  prefix_ = at < 0 ? caption : caption.left(at);
  suffix_ = end < 0 ? QString() : caption.mid(end);
  field_->setParent(this);
  setMinimumHeight(field_->sizeHint().height());
}

QSize FieldLabel::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(prefix_) + Gap() + fm.horizontalAdvance(suffix_),
          std::max(fm.height(), field_->sizeHint().height())};
}

void FieldLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics fm(font());
  const int x_field = fm.horizontalAdvance(prefix_);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(QRect(0, 0, x_field, height()), Qt::AlignLeft | Qt::AlignVCenter, prefix_);
  painter.drawText(QRect(x_field + Gap(), 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   suffix_);
}

void FieldLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  const QFontMetrics fm(font());
  const QSize hint = field_->sizeHint();
  field_->setGeometry(fm.horizontalAdvance(prefix_) + 3, (height() - hint.height()) / 2, Gap() - 6,
                      hint.height());
}

// A field hint of 40 gives a gap of 62: resizeEvent makes the field 56 wide and leaves 3 pixels on
// each side.
int FieldLabel::Gap() const {
  return std::max(field_->sizeHint().width(), 56) + 6;
}

}  // namespace rt8100::console
