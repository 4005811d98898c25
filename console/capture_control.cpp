/*
 * Starts and stops the recording of link traffic to a file with a single button. A press is handed
 * to the host to run between transactions; it then ends the running capture, or asks for a path
 * and starts one. Start opens the file before it adds capture_ to the link's listeners, and Stop
 * removes the listener before it closes the file, so the link has capture_ as a listener only
 * while the file is open.
 */
#include "console/capture_control.h"

#include <QFileDialog>
#include <QPointer>
#include <QPushButton>

#include "console/console_host.h"
#include "console/console_text.h"
#include "console/controls.h"

namespace rt8100::console {

namespace {
const QString kStartCaption = QStringLiteral("记录报文");
const QString kStopCaption = QStringLiteral("停止记录");
}  // namespace

CaptureControl::CaptureControl(ConsoleHost& host, Link& link,
                               std::function<std::string()> link_name, QWidget* parent)
    : QObject(parent), host_(host), link_(link), link_name_(std::move(link_name)) {
  setObjectName(QStringLiteral("captureControl"));
  btnCapture_ = NamedButton(parent, "btnCapture", kStartCaption);
  btnCapture_->setToolTip(QStringLiteral("把每个报文记录到文件，供技术支持分析"));
  // Kept as a replaceable function; an empty one counts as a cancelled dialog in btnCaptureClick.
  choose_file = [parent] {
    return QFileDialog::getSaveFileName(parent, kStartCaption, QString(),
                                        QStringLiteral("报文记录 (*.cap);;所有文件 (*)"));
  };
  connect(btnCapture_, &QPushButton::clicked, this, &CaptureControl::btnCaptureClick);
}

CaptureControl::~CaptureControl() {
  // The shutdown form still removes the listener and closes the file, but leaves the button and
  // the log alone.
  Stop(true);
}

void CaptureControl::btnCaptureClick() {
  // The link's listener changes only between transactions: an exchange under
  // way calls it from the thread that waits for the reply, so a press during
  // a wait takes effect when the reply or the time-out has come.
  host_.AfterTransaction([this, self = QPointer<CaptureControl>(this)] {
    // The action may run after this object is gone; the QPointer is null then, and no member is
    // touched.
    if (!self) return;
    if (capturing()) {
      Stop();
      host_.ShowStatus(ResultStatusText(0));
      return;
    }
    const QString path = choose_file ? choose_file() : QString();
    if (path.isEmpty()) {
      host_.ShowStatus(QStringLiteral("已取消"));
      return;
    }
    host_.ShowStatus(Start(path) ? ResultStatusText(0) : QStringLiteral("失败"));
  });
}

bool CaptureControl::Start(const QString& path) {
  // Ends a running capture first, so the listener is not added twice and the old file is closed
  // before the next is opened.
  if (capturing()) Stop();
  // Set anew at each start and before the file is opened, so the setting holds from the first
  // frame.
  capture_.KeepSecrets(host_.Settings().capture_secrets);
  if (!capture_.Open(path.toStdString())) {
    host_.AddLog(Pane::kMessagesAndErrors, QStringLiteral(" 无法打开报文记录文件") + path +
                                               QStringLiteral("：") +
                                               QString::fromLocal8Bit(capture_.error().c_str()));
    host_.AddLog(Pane::kMessagesAndErrors);
    return false;
  }
  RefreshLinkName();
  // One listener more: the direct-command tab keeps seeing every frame.
  link_.AddListener(capture_);
  capturing_ = true;
  path_ = path;
  btnCapture_->setText(kStopCaption);
  host_.AddLog(Pane::kMessages, QStringLiteral(" 报文记录到：") + path);
  host_.AddLog(Pane::kMessages);
  return true;
}

void CaptureControl::Stop(bool shutdown) {
  if (!capturing()) return;
  link_.RemoveListener(capture_);
  capturing_ = false;
  capture_.Close();
  if (shutdown) return;
  btnCapture_->setText(kStartCaption);
  host_.AddLog(Pane::kMessages, QStringLiteral(" 报文记录结束：") + path_);
  host_.AddLog(Pane::kMessages);
}

void CaptureControl::RefreshLinkName() {
  if (link_name_) capture_.SetLinkName(link_name_());
}

}  // namespace rt8100::console
