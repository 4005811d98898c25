/*
 * Runs the simulator as a child process and learns its port from the first line it prints. The
 * constructor blocks until that line arrives, the child ends or a deadline passes, then stores
 * either the port or an error text. A port left at zero therefore means the start failed. The
 * destructor asks the child to end and kills it if it lingers.
 */
#include "sim_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace rt8100::test {

SimProcess::SimProcess(const QStringList& extra_args, const QString& pty_path) {
  QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
  if (!pty_path.isEmpty()) args << QStringLiteral("--pty") << pty_path;
  args << extra_args;
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(RT8100_SIM_PATH), args);
  if (!process_.waitForStarted(10000)) {
    error_ = QStringLiteral("cannot start ") + QStringLiteral(RT8100_SIM_PATH);
    return;
  }
  const QDeadlineTimer deadline(15000);
  // Waiting in short steps lets the loop notice a child that exits early.
  while (!process_.canReadLine() && !deadline.hasExpired() &&
         process_.state() == QProcess::Running) {
    process_.waitForReadyRead(200);
  }
  ready_line_ = QString::fromUtf8(process_.readLine()).trimmed();
  const auto tcp = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"))
                       .match(ready_line_);
  if (!tcp.hasMatch()) {
    error_ = QStringLiteral("no ready line, got: ") + ready_line_;
    return;
  }
  const auto pty = QRegularExpression(QStringLiteral("pty (\\S+)")).match(ready_line_);
  if (pty.hasMatch()) pty_path_ = pty.captured(1);
  port_ = tcp.captured(1).toInt();
}

SimProcess::~SimProcess() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

}  // namespace rt8100::test
