/*
 * Checks and repairs a typed number in three places: validate lets an out-of-range number stand
 * during typing, fixup clamps it when the edit is finished, and TextValue gives the clamped number
 * at any moment before that.
 */
#include "console/spin_edit.h"

#include <QLineEdit>
#include <algorithm>

namespace rt8100::console {

SpinEdit::SpinEdit(int minimum, int maximum, int value, QWidget* parent) : QSpinBox(parent) {
  setRange(minimum, maximum);
  setValue(value);
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  setAccelerated(true);
}

int SpinEdit::TextValue() const {
  bool ok = false;
  // Read as 64 bits, so that 3000000000 is still a number and is clamped to the maximum instead of
  // falling back to the minimum.
  const qlonglong v = lineEdit()->text().trimmed().toLongLong(&ok);
  if (!ok) return minimum();
  return static_cast<int>(std::clamp<qlonglong>(v, minimum(), maximum()));
}

QValidator::State SpinEdit::validate(QString& input, int& /*pos*/) const {
  const QString text = input.trimmed();
  if (text.isEmpty() || (text == QLatin1String("-") && minimum() < 0)) {
    return QValidator::Intermediate;
  }
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok);
  if (!ok || (v < 0 && minimum() >= 0)) return QValidator::Invalid;
  // For 1..254, "300" is Intermediate and may stand until fixup makes it 254.
  return v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

void SpinEdit::fixup(QString& input) const {
  bool ok = false;
  const qlonglong v = input.trimmed().toLongLong(&ok);
  // Text that is no number brings back the last value, where TextValue would give the minimum.
  input = QString::number(ok ? std::clamp<qlonglong>(v, minimum(), maximum()) : value());
}

}  // namespace rt8100::console
