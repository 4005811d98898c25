// The "记录报文" button of the connection tab: records every frame of the
// link to a capture file chosen by the operator, until pressed again.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "link/capture.h"
#include "link/link.h"

class QPushButton;
class QWidget;

namespace rt8100::console {

class ConsoleHost;

class CaptureControl : public QObject {
  Q_OBJECT

 public:
  // link_name: "serial:PORT" or "tcp:HOST:PORT" from the tab's controls.
  CaptureControl(ConsoleHost& host, Link& link, std::function<std::string()> link_name,
                 QWidget* parent);
  ~CaptureControl() override;

  QPushButton* button() const { return btnCapture_; }
  bool capturing() const { return capturing_; }
  // Asks for the file; tests replace it.
  std::function<QString()> choose_file;

  // Starts recording to path; false (and a log line) when it cannot be opened.
  bool Start(const QString& path);
  // Ends recording and takes the file off the link's listeners; at shutdown
  // without a log line.
  void Stop(bool shutdown = false);

 public slots:
  void RefreshLinkName();

 private slots:
  void btnCaptureClick();

 private:
  ConsoleHost& host_;
  Link& link_;
  std::function<std::string()> link_name_;
  QPushButton* btnCapture_ = nullptr;
  FrameCapture capture_;
  bool capturing_ = false;
  QString path_;
};

}  // namespace rt8100::console
