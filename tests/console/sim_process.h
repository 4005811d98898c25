// The simulator as a child process of a test: started on a free loopback
// port (and optionally a pseudo-terminal), stopped with the object.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace rt8100::test {

class SimProcess {
 public:
  // Starts rt8100-sim --listen 127.0.0.1:0 with the extra arguments; with a
  // pty path also --pty PATH. Waits for the ready line.
  explicit SimProcess(const QStringList& extra_args = {}, const QString& pty_path = QString());
  ~SimProcess();

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  QString pty_path() const { return pty_path_; }
  QString ready_line() const { return ready_line_; }
  QString error() const { return error_; }

 private:
  QProcess process_;
  int port_ = 0;
  QString pty_path_;
  QString ready_line_;
  QString error_;
};

}  // namespace rt8100::test
