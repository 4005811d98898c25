/*
 * Compares what a field shows with a value stored for it earlier, and sets the field's font,
 * palette and tooltip to match. Take and Unreadable store the value and hook up the change signals
 * once; from then on each signal leads to Update, which works out the marks afresh from the two
 * maps.
 */
#include "console/changed_marks.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QRadioButton>
#include <QSpinBox>

#include "console/radio_group.h"

namespace rt8100::console {

QString ChangedMarks::ValueOf(const QWidget* field) {
  if (auto* spin = qobject_cast<const QSpinBox*>(field)) return spin->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(field)) return edit->text();
  if (auto* combo = qobject_cast<const QComboBox*>(field)) {
    // Combo boxes compare by index, so text typed into an editable one does not count while the
    // index stays the same.
    return QString::number(combo->currentIndex());
  }
  if (auto* radio = qobject_cast<const RadioGroup*>(field)) {
    return QString::number(radio->ItemIndex());
  }
  return QString();
}

void ChangedMarks::Take(QWidget* field) {
  // A field in either map is already connected; watching it again would run Update twice per
  // change.
  if (!read_.count(field) && !unreadable_.count(field)) Watch(field);
  read_[field] = ValueOf(field);
  Update(field);
}

void ChangedMarks::Unreadable(QWidget* field) {
  if (!read_.count(field) && !unreadable_.count(field)) Watch(field);
  // On a second marking the field already carries the grey tooltip, so its own one is taken from
  // the stored entry.
  const QString tooltip = unreadable_.count(field) ? unreadable_[field].tooltip : field->toolTip();
  read_.erase(field);
  unreadable_[field] = {ValueOf(field), tooltip};
  QPalette palette = field->palette();
  palette.setColor(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Text));
  field->setPalette(palette);
  field->setToolTip(QStringLiteral("控制器不能读出此项"));
}

void ChangedMarks::TakeIfRead(QWidget* field) {
  if (read_.count(field) || unreadable_.count(field)) Take(field);
}

bool ChangedMarks::Changed(const QWidget* field) const {
  const auto it = read_.find(field);
  return it != read_.end() && it->second != ValueOf(field);
}

void ChangedMarks::Watch(QWidget* field) {
  auto update = [this, field] { Update(field); };
  if (auto* spin = qobject_cast<QSpinBox*>(field)) {
    connect(spin, &QSpinBox::textChanged, this, update);
  } else if (auto* edit = qobject_cast<QLineEdit*>(field)) {
    connect(edit, &QLineEdit::textChanged, this, update);
  } else if (auto* combo = qobject_cast<QComboBox*>(field)) {
    connect(combo, &QComboBox::currentIndexChanged, this, update);
  } else if (qobject_cast<RadioGroup*>(field) != nullptr) {
    for (QRadioButton* item : field->findChildren<QRadioButton*>()) {
      connect(item, &QRadioButton::toggled, this, update);
    }
  }
  // Only the address is used here, as a key. Without the erase, a new widget at the same address
  // would inherit the old entries.
  connect(field, &QObject::destroyed, this, [this, field] {
    read_.erase(field);
    unreadable_.erase(field);
  });
}

void ChangedMarks::Update(QWidget* field) {
  // Take fills read_ first, which lifts the grey here. A combo box marked at index 0 and moved to
  // 2 also loses it ("0" against "2"), but stays plain because read_ has no value for it.
  if (const auto it = unreadable_.find(field);
      it != unreadable_.end() && (read_.count(field) || it->second.value != ValueOf(field))) {
    // Set since, or changed by the operator: no longer a value of unknown origin.
    field->setPalette(QPalette());
    field->setToolTip(it->second.tooltip);
    unreadable_.erase(it);
  }
  QFont font = field->font();
  const bool changed = Changed(field);
  if (font.bold() == changed) return;
  font.setBold(changed);
  field->setFont(font);
}

}  // namespace rt8100::console
