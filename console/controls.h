// Small constructors of named controls: every control of the console carries
// its form name as object name, which is how tests and pages find it.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QStringList>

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

}  // namespace rt8100::console
