// A radio group as the forms have it: a titled frame of items laid out in a
// number of columns, with one item index selected. The frame carries the
// control's name; item i is named <name>Item<i> so that tests can press it.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QRadioButton;

namespace rt8100::console {

class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  RadioGroup(QWidget* parent, const char* name, const QString& caption, const QStringList& items,
             int columns, int selected);

  // The selected item, or -1 when none is.
  int ItemIndex() const;
  void SetItemIndex(int index);
  // The selected item's text, or the empty text when none is.
  QString SelectedText() const;
  // The index of the item with this text, or -1.
  int IndexOf(const QString& text) const;
  // Of a two-item group: the item `text` when `on`, else the other one.
  void SelectEither(const QString& text, bool on);

 private:
  std::vector<QRadioButton*> items_;
};

}  // namespace rt8100::console
