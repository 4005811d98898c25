/*
 * Lays radio buttons out in a titled grid and handles them by index or by text. The position in
 * items_ is the index throughout, and the checked button is the only record of the selection, so
 * there is no second copy to keep in step.
 */
#include "console/radio_group.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace rt8100::console {

RadioGroup::RadioGroup(QWidget* parent, const char* name, const QString& caption,
                       const QStringList& items, int columns, int selected)
    : QGroupBox(caption, parent) {
  setObjectName(QLatin1String(name));
  auto* buttons = new QButtonGroup(this);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 2, 6, 2);
  grid->setVerticalSpacing(0);
  const int cols = columns < 1 ? 1 : columns;
  for (int i = 0; i < items.size(); ++i) {
    auto* item = new QRadioButton(items[i], this);
    item->setObjectName(QLatin1String(name) + QStringLiteral("Item") + QString::number(i));
    buttons->addButton(item, i);
    // Fills row by row: with 2 columns, item 3 goes to row 1, column 1.
    grid->addWidget(item, i / cols, i % cols);
    items_.push_back(item);
  }
  // An index outside the items, such as -1, leaves the new group with none selected.
  SetItemIndex(selected);
}

int RadioGroup::ItemIndex() const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->isChecked()) return static_cast<int>(i);
  }
  return -1;
}

void RadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < static_cast<int>(items_.size())) items_[index]->setChecked(true);
}

int RadioGroup::IndexOf(const QString& text) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->text() == text) return static_cast<int>(i);
  }
  return -1;
}

void RadioGroup::SelectEither(const QString& text, bool on) {
  const int index = IndexOf(text);
  // For an unknown text, or a group not of two items, the selection stays as it is.
  if (index < 0 || items_.size() != 2) return;
  SetItemIndex(on ? index : 1 - index);
}

QString RadioGroup::SelectedText() const {
  const int index = ItemIndex();
  return index < 0 ? QString() : items_[index]->text();
}

}  // namespace rt8100::console
