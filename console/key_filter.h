// Event filters that give the console's edit fields their key filters and
// their normalisers on leaving the field.
#pragma once

#include <QObject>
#include <QString>

class QKeyEvent;
class QLineEdit;

namespace rt8100::console {

using CharFilter = QChar (*)(QChar);
using FieldNormaliser = QString (*)(const QString&);

// The text with every character run through the filter: refused characters
// and control codes dropped, the rest as the filter returns them.
QString FilterText(const QString& text, CharFilter filter);

// The character a key press enters, as the key filters see it: the typed
// character, or for Ctrl+letter the control code (Ctrl+C 3, Ctrl+V 22). A
// null QChar for keys that enter nothing (arrows, Delete, Tab, Enter, Escape):
// those pass every filter, as they edit or move rather than type.
QChar TypedCharacter(const QKeyEvent& event);

// Applies a key filter to a QLineEdit (or a spin box's editor): a refused key
// is swallowed, an accepted one is delivered as the filter returns it (so a
// lowercase hex digit arrives as uppercase). The editing shortcuts (select
// all, copy, cut, paste, undo, redo) and the keys that move the cursor pass
// whatever the filter says. Text that arrives any other way (a paste, a drop,
// an input method's committed text) goes through the same filter character
// by character: a field that has no validator of its own gets one that drops
// what the filter refuses. A paste by the shortcut and a committed text are
// filtered before the field cuts them to its length.
// Optionally normalises the text when the field is left (focus moving to
// another control of the window, not to a popup or another window).
class KeyFilter : public QObject {
 public:
  KeyFilter(QLineEdit* edit, CharFilter filter, FieldNormaliser on_leave = nullptr);

  // Runs the normaliser now, as leaving the field would.
  void Normalise();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* edit_;
  CharFilter filter_;
  FieldNormaliser on_leave_;
  bool reentered_ = false;  // the filtered input-method event is on its way
};

}  // namespace rt8100::console
