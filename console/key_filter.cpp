#include "console/key_filter.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QValidator>

namespace rt8100::console {

QChar TypedCharacter(const QKeyEvent& event) {
  const int key = event.key();
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Delete ||
      key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    return QChar();
  }
  if (key == Qt::Key_Backspace) return QChar(char16_t{8});
  // Ctrl+letter types its control code, whatever text the platform attaches.
  if ((event.modifiers() & Qt::ControlModifier) && !(event.modifiers() & Qt::AltModifier) &&
      key >= Qt::Key_A && key <= Qt::Key_Z) {
    return QChar(static_cast<char16_t>(key - Qt::Key_A + 1));
  }
  const QString text = event.text();
  if (text.size() != 1) return text.isEmpty() ? QChar() : QChar(char16_t{0xFFFF});
  return text[0];
}

QString FilterText(const QString& text, CharFilter filter) {
  QString kept;
  kept.reserve(text.size());
  for (QChar c : text) {
    if (c.unicode() < 0x20) continue;
    const QChar accepted = filter(c);
    if (!accepted.isNull() && accepted.unicode() >= 0x20) kept += accepted;
  }
  return kept;
}

namespace {

// Whatever changes the text, the result holds only what the filter accepts;
// the cursor keeps its place among the characters that stay.
class FilterValidator : public QValidator {
 public:
  FilterValidator(CharFilter filter, QObject* parent) : QValidator(parent), filter_(filter) {}

  State validate(QString& input, int& pos) const override {
    const QString before = FilterText(input.left(pos), filter_);
    const QString kept = before + FilterText(input.mid(pos), filter_);
    input = kept;
    pos = static_cast<int>(before.size());
    return Acceptable;
  }

 private:
  CharFilter filter_;
};

bool IsEditingShortcut(const QKeyEvent& event) {
  static const QKeySequence::StandardKey kShortcuts[] = {
      QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut,
      QKeySequence::Paste,     QKeySequence::Undo, QKeySequence::Redo,
  };
  for (QKeySequence::StandardKey key : kShortcuts) {
    if (event.matches(key)) return true;
  }
  return false;
}

}  // namespace

KeyFilter::KeyFilter(QLineEdit* edit, CharFilter filter, FieldNormaliser on_leave)
    : QObject(edit), edit_(edit), filter_(filter), on_leave_(on_leave) {
  edit->installEventFilter(this);
  // A spin box's editor has the box's own validator, which already refuses
  // what is not a number.
  if (filter_ && edit->validator() == nullptr)
    edit->setValidator(new FilterValidator(filter_, edit));
}

void KeyFilter::Normalise() {
  if (!on_leave_) return;
  const QString normalised = on_leave_(edit_->text());
  if (normalised != edit_->text()) edit_->setText(normalised);
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edit_) return false;
  if (event->type() == QEvent::FocusOut) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) Normalise();
    return false;
  }
  if (!filter_) return false;
  // The field cuts what comes in to its length before the validator sees it;
  // text brought in whole (a paste, an input method's commit) is filtered
  // first, so the cut falls on what the field keeps: "00 A1 B2 C3 D4" pasted
  // into a ten-digit field gives 00A1B2C3D4, as typing it would.
  if (event->type() == QEvent::InputMethod && !reentered_) {
    auto* im = static_cast<QInputMethodEvent*>(event);
    if (im->commitString().isEmpty()) return false;
    QInputMethodEvent filtered(im->preeditString(), im->attributes());
    filtered.setCommitString(FilterText(im->commitString(), filter_), im->replacementStart(),
                             im->replacementLength());
    reentered_ = true;
    QCoreApplication::sendEvent(edit_, &filtered);
    reentered_ = false;
    return true;
  }
  if (event->type() != QEvent::KeyPress) return false;
  auto* key_event = static_cast<QKeyEvent*>(event);
  if (key_event->matches(QKeySequence::Paste) && !edit_->isReadOnly()) {
    edit_->insert(FilterText(QGuiApplication::clipboard()->text(), filter_));
    return true;
  }
  if (IsEditingShortcut(*key_event)) return false;
  const QChar typed = TypedCharacter(*key_event);
  if (typed.isNull()) return false;
  const QChar accepted = filter_(typed);
  if (accepted.isNull()) return true;
  if (accepted == typed || typed.unicode() < 0x20) return false;
  // The key is accepted with another character: deliver that one instead.
  QKeyEvent replacement(QEvent::KeyPress, key_event->key(), key_event->modifiers(),
                        QString(accepted), key_event->isAutoRepeat());
  QCoreApplication::sendEvent(edit_, &replacement);
  return true;
}

}  // namespace rt8100::console
