// A main window on the offscreen platform, with its own link and client
// socket, and the few moves a test makes on it.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cardissuer/card_issuer.h"
#include "console/console_settings.h"
#include "console/log_pane.h"
#include "console/main_window.h"
#include "console/spin_edit.h"
#include "link/link.h"
#include "link/tcp_client.h"
#include "support/sim_process.h"

namespace rt8100::console::testing {

// The simulator's arguments for a window test: a free loopback port, its
// pseudo-terminal when a path is given, then `extra`.
inline std::vector<std::string> SimArgs(const QStringList& extra = {},
                                        const QString& pty_path = {}) {
  std::vector<std::string> more;
  for (const auto& a : extra) more.push_back(a.toStdString());
  return test::LoopbackSimArgs(more, pty_path.toStdString());
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<TfrmTestMain>(link_, client_, issuer_, ConsoleSettings{});
    window_->show();
  }
  void TearDown() override { window_.reset(); }

  template <typename T = QWidget>
  T* Find(const char* name) const {
    T* widget = window_->findChild<T*>(QLatin1String(name));
    if (widget == nullptr) ADD_FAILURE() << "no control named " << name;
    return widget;
  }
  void Click(const char* name) { Find<QAbstractButton>(name)->click(); }
  QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
  void SetText(const char* name, const QString& text) { Edit(name)->setText(text); }
  QString Text(const char* name) const { return Edit(name)->text(); }

  QStringList Msg() const { return Find<LogPane>("edMsg")->Lines(); }
  QStringList Err() const { return Find<LogPane>("edErrMsg")->Lines(); }
  // Lines of edMsg from line `mark` on.
  QStringList MsgFrom(qsizetype mark) const { return Msg().mid(mark); }

  bool TabsShown() const { return Find<QTabWidget>("PageControl1")->isTabVisible(1); }

  // Types keys into a field as an operator would, then leaves it.
  void TypeAndLeave(QWidget* field, const QString& keys) {
    QTest::keyClicks(field, keys);
    Leave(field);
  }
  static void Leave(QWidget* field) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(field, &out);
  }

  // "TCP", the simulator's port, "连接端口"; true once the connect
  // notification has shown the operation tabs.
  bool ConnectTcp(int port, int timeout_ms = 500) {
    Find<QComboBox>("cbPortType")->setCurrentText(QStringLiteral("TCP"));
    Find<SpinEdit>("edTcpPort")->setValue(port);
    Find<SpinEdit>("edTimeOut")->setValue(timeout_ms);
    Click("btnOpenPort");
    return QTest::qWaitFor([this] { return TabsShown(); }, 5000);
  }

  // Runs `action` on every pass of the event loop until it returns true:
  // the passes of a loop that lets window events run between its commands.
  // Passes made while a command waits for its reply are not counted.
  void EveryPass(std::function<bool()> action) {
    auto* timer = new QTimer(window_.get());
    timer->setInterval(0);
    TfrmTestMain* window = window_.get();
    QObject::connect(timer, &QTimer::timeout, [timer, action, window] {
      if (window->TransactionWaiting()) return;
      if (action()) timer->stop();
    });
    timer->start();
  }

  // Answers the next modal message box with OK and gives back its text.
  // The box is found on the first event-loop pass after it opens.
  void CloseNextMessageBox(QString* text) {
    auto* timer = new QTimer(window_.get());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, text] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      *text = box->text();
      timer->stop();
      box->accept();
    });
    timer->start();
  }

  Link link_;
  TcpClient client_;
  CardIssuerPort issuer_;
  std::unique_ptr<TfrmTestMain> window_;
};

// A test against a simulator started for it.
class SimConsoleTest : public ConsoleTest {
 protected:
  // Starts the simulator with these arguments and connects over TCP.
  void StartAndConnect(const QStringList& sim_args = {}, int timeout_ms = 500) {
    sim_ = std::make_unique<test::SimProcess>(SimArgs(sim_args));
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    ASSERT_TRUE(ConnectTcp(sim_->port(), timeout_ms));
  }
  std::unique_ptr<test::SimProcess> sim_;
};

}  // namespace rt8100::console::testing
