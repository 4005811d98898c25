// The tab "直接指令": sends a command typed as hex text and shows both frames
// field by field. It is also the console's frame trace: every exchange of the
// console, whichever tab or job started it, leaves its frames here.
#pragma once

#include <QWidget>

#include "console/console_host.h"
#include "link/frame_trace.h"

class QLineEdit;
class QPushButton;

namespace rt8100::console {

class DirectCommandPage : public QWidget, public FrameTrace {
  Q_OBJECT

 public:
  explicit DirectCommandPage(ConsoleHost& host, QWidget* parent = nullptr);

  // FrameTrace. Called on the thread that transacts; calls from any other
  // thread than the page's are queued to it, so the fields change only there
  // (in the order the link reported).
  void TraceStart() override;
  void TraceRequest(const std::string& cid2, const std::string& group, const std::string& type,
                    const std::string& args, const std::string& frame) override;
  void TraceRawReply(const std::string& reply) override;
  void TraceReply(const std::string& rtn, const std::string& reply_data) override;

  // Shows a refusal of the direct command; a modal information box.
  void ShowMessage(const QString& text);

 private slots:
  void OnSendDirectCommand();

 private:
  // Runs `apply` now when on the page's thread, else queues it there.
  template <typename F>
  void OnPageThread(F&& apply);

  ConsoleHost& host_;
  QLineEdit* edCID2 = nullptr;
  QLineEdit* edCmdGroup = nullptr;
  QLineEdit* edCmdType = nullptr;
  QLineEdit* edSendData = nullptr;
  QLineEdit* edSendData2 = nullptr;
  QLineEdit* edSendString = nullptr;
  QLineEdit* edReadValue = nullptr;
  QLineEdit* edReadData = nullptr;
  QLineEdit* edReadData2 = nullptr;
  QLineEdit* edReadString = nullptr;
  QPushButton* Button42 = nullptr;
};

}  // namespace rt8100::console
