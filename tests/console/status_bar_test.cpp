// The status bar names the operation of the button pressed last with its own
// outcome, never an earlier one: every button of every tab, pressed against
// a controller that never answers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <map>

#include "console/capture_control.h"
#include "console_fixture.h"

namespace rt8100::console::testing {
namespace {

class StatusBarTest : public SimConsoleTest {
 protected:
  QString Status() const { return Find<QLabel>("StatusBar1")->text(); }

  // Closes every modal window (worker windows, file choosers, questions)
  // as soon as it shows, as an operator who changed their mind would.
  void CloseModalWindows() {
    auto* timer = new QTimer(window_.get());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else if (modal != nullptr) {
        modal->close();
      }
    });
    timer->start();
  }

  // Presses `stop` once the loop under way has made a few passes, noting the
  // status bar as it stood then.
  void StopAfterPasses(const char* stop, QString* status_while_running) {
    auto passes = std::make_shared<int>(0);
    EveryPass([this, stop, passes, status_while_running] {
      if (++*passes < 4) return false;
      *status_while_running = Status();
      Click(stop);
      return true;
    });
  }
};

TEST_F(StatusBarTest, EveryButtonNamesItsOwnOperation) {
  StartAndConnect({QStringLiteral("--drop-every"), QStringLiteral("1")});
  // Silence costs the reply time-out; a short one keeps the 112 reads of the
  // week segments quick. A time-out is a time-out, whatever its length.
  link_.SetReplyTimeout(20);
  window_->findChild<CaptureControl*>()->choose_file = [] { return QString(); };
  // The card issuer's port is one that cannot exist on any machine.
  Find<QComboBox>("cbCRPort")->setCurrentText(QStringLiteral("/nonexistent/ttyIssuer"));
  CloseModalWindows();

  // The buttons that open or close the controller's link are left out: the
  // walk needs the link. "诊断" is disabled while it is open.
  const QStringList skipped = {QStringLiteral("btnOpenPort"), QStringLiteral("btnClosePort")};
  // Loops run until their stop button is pressed; that press names itself
  // once the loop has ended.
  const std::map<QString, std::pair<const char*, QString>> loops = {
      {QStringLiteral("Button14"), {"Button18", QStringLiteral("停止")}},
      {QStringLiteral("Button86"), {"Button87", QStringLiteral("开始增加用户")}},
  };

  auto* tabs = Find<QTabWidget>("PageControl1");
  std::vector<QWidget*> areas = {Find<QWidget>("Panel2")};
  for (int i = 0; i < tabs->count(); ++i) areas.push_back(tabs->widget(i));
  int walked = 0;
  for (QWidget* area : areas) {
    const int tab = tabs->indexOf(area);
    if (tab >= 0) tabs->setCurrentIndex(tab);
    for (QPushButton* button : area->findChildren<QPushButton*>()) {
      const QString name = button->objectName();
      if (skipped.contains(name) || !button->isVisible() || !button->isEnabled()) continue;
      SCOPED_TRACE(name.toStdString());
      QString expected = button->text();
      QString status_while_running;
      if (auto loop = loops.find(name); loop != loops.end()) {
        StopAfterPasses(loop->second.first, &status_while_running);
        expected = loop->second.second;
      }
      Find<QLabel>("StatusBar1")->setText(QStringLiteral("-"));
      button->click();
      ++walked;
      const QString status = Status();
      EXPECT_TRUE(status.startsWith(expected + QStringLiteral("："))) << status.toStdString();
      EXPECT_GT(status.size(), expected.size() + 1) << status.toStdString();
      ASSERT_TRUE(TabsShown()) << "the link went during the walk";
    }
  }
  // Every tab has buttons; the walk must have met them.
  EXPECT_GT(walked, 60);
}

TEST_F(StatusBarTest, MonitoringShowsItsPassRateAndLastChange) {
  StartAndConnect();
  QString running;
  StopAfterPasses("Button18", &running);
  Click("Button14");
  EXPECT_TRUE(running.startsWith(QStringLiteral("开始监控状态：成功，每秒 ")))
      << running.toStdString();
  EXPECT_TRUE(running.contains(QStringLiteral("，最近变化 "))) << running.toStdString();
  EXPECT_EQ(Status(), QStringLiteral("停止：成功"));
}

// A loopback port that nothing listens on: bound, read, and closed again.
int ClosedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(StatusBarTest, RefusedConnectNamesTheSystemsReason) {
  const int port = ClosedLoopbackPort();
  const qsizetype mark = Err().size();
  EXPECT_FALSE(ConnectTcp(port));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Err().size() >= mark + 2; }, 5000));
  EXPECT_EQ(Err().mid(mark, 2),
            (QStringList{QStringLiteral("SOCKET连接错误"),
                         QStringLiteral("“127.0.0.1:%1”: ").arg(port) +
                             QString::fromLocal8Bit(std::strerror(ECONNREFUSED))}));
  EXPECT_EQ(Status(), QStringLiteral("连接端口：失败"));
}

}  // namespace
}  // namespace rt8100::console::testing
