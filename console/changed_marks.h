// Marks the fields that the operator has changed since they were read from
// the controller: such a field is shown in bold until it is set or read
// again. Fields never read are never marked.
#pragma once

#include <QObject>
#include <QString>
#include <map>

class QWidget;

namespace rt8100::console {

class ChangedMarks : public QObject {
 public:
  explicit ChangedMarks(QObject* parent) : QObject(parent) {}

  // The field now holds the controller's value (read, or just set): it is
  // shown plainly and watched from here on. Spin edits, line edits, combo
  // boxes and radio groups.
  void Take(QWidget* field);
  // Like Take for a field that was read (or marked unreadable); a field
  // never read has nothing to compare with.
  void TakeIfRead(QWidget* field);
  bool Changed(const QWidget* field) const;
  // The controller has no read for the field: what it shows is not the
  // controller's value. Its text is greyed, with a tooltip that says so,
  // until the operator changes it or it is set.
  void Unreadable(QWidget* field);
  bool IsUnreadable(const QWidget* field) const { return unreadable_.count(field) != 0; }

 private:
  static QString ValueOf(const QWidget* field);
  void Watch(QWidget* field);
  void Update(QWidget* field);

  std::map<const QWidget*, QString> read_;
  // Unreadable fields: the value they showed then, and their own tooltip.
  struct Unread {
    QString value;
    QString tooltip;
  };
  std::map<const QWidget*, Unread> unreadable_;
};

}  // namespace rt8100::console
