// A spin edit that lets the operator type any number and brings it into its
// range when the field is left (typing 300 into 1..254 leaves 254), instead
// of refusing the keystrokes that pass through an out-of-range value.
#pragma once

#include <QSpinBox>

namespace rt8100::console {

// The top of a field the controller keeps in one byte.
inline constexpr int kByteMax = 255;

class SpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  SpinEdit(int minimum, int maximum, int value, QWidget* parent = nullptr);

  // The text read as a decimal number, or the minimum when it is not one,
  // brought into the range.
  int TextValue() const;

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
};

}  // namespace rt8100::console
