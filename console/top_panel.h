// The main window's top panel: the controller address (网络分组, 网络ID) that
// every command of the console goes to, log-on and log-off, and "清除屏幕".
#pragma once

#include <QFrame>
#include <functional>
#include <string>
#include <utility>

#include "console/console_host.h"

class QPushButton;

namespace rt8100::console {

class SpinEdit;

class TopPanel : public QFrame {
  Q_OBJECT

 public:
  // The log-on passwords as the operator has typed them on the common page:
  // system password, keyboard password.
  using Passwords = std::function<std::pair<std::string, std::string>()>;

  TopPanel(ConsoleHost& host, Passwords passwords, QWidget* parent);

  ControllerAddress Address() const { return address_; }
  // Puts back the address of the connection remembered last.
  void SetAddress(int group, int id);
  // Log-on and log-off need an open link.
  void SetLinkButtonsEnabled(bool enabled);

 signals:
  // "清除屏幕" was pressed.
  void ClearScreen();

 private slots:
  void edNetGrpChange();
  void edNetIDChange();
  void OnLogOn();
  void OnLogOff();

 private:
  void UpdateAddress();

  ConsoleHost& host_;
  Passwords passwords_;
  ControllerAddress address_{0, 1};
  SpinEdit* edNetGrp = nullptr;
  SpinEdit* edNetID = nullptr;
  QPushButton* btnLinkOn = nullptr;
  QPushButton* btnLinkOff = nullptr;
};

}  // namespace rt8100::console
