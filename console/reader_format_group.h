// The reader format group of the tab "通讯端口": how the card issuer's data
// become card numbers, and the controller's reader format (set and read).
#pragma once

#include <QGroupBox>

#include "console/console_host.h"

class QComboBox;

namespace rt8100::console {

class ReaderFormatGroup : public QGroupBox {
  Q_OBJECT

 public:
  ReaderFormatGroup(ConsoleHost& host, QWidget* parent);

  // The item indexes of `edCardType` and `edCodeType`.
  int CardTypeIndex() const;
  int CodeTypeIndex() const;

 private slots:
  void OnSetReaderFormat();
  void OnReadReaderFormat();

 private:
  // True while another command waits for its reply: a controller command of
  // this tab is then dropped.
  bool CommandWouldShareTheLine() const;

  ConsoleHost& host_;
  QComboBox* edCardType = nullptr;
  QComboBox* edCodeType = nullptr;
};

}  // namespace rt8100::console
