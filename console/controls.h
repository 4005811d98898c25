// Small constructors of named controls: every control of the console carries
// its form name as object name, which is how tests and pages find it.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

#include "console/console_text.h"
#include "console/key_filter.h"

namespace rt8100::console {

inline QPushButton* NamedButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  return button;
}

inline QComboBox* NamedDropDown(QWidget* parent, const char* name, const QStringList& items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QLatin1String(name));
  combo->addItems(items);
  return combo;
}

inline QGroupBox* NamedGroup(QWidget* parent, const char* name, const QString& caption) {
  auto* group = new QGroupBox(caption, parent);
  group->setObjectName(QLatin1String(name));
  return group;
}

// An edit field with its key filter and the normaliser it runs on leaving.
inline QLineEdit* FilteredEdit(QWidget* parent, const char* name, int max_length, CharFilter filter,
                               FieldNormaliser on_leave, const QString& text) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QLatin1String(name));
  edit->setMaxLength(max_length);
  new KeyFilter(edit, filter, on_leave);
  return edit;
}

// The normaliser of a zero-filled field of kWidth characters.
template <int kWidth>
QString PadTo(const QString& text) {
  return LeftPadField(text, kWidth);
}

}  // namespace rt8100::console
