/*
 * Supplies the choices for port and baud rate fields and sizes a combo box for long names. The
 * fixed COM list and the device scan are independent of each other, and the scan looks at the file
 * system anew on each call.
 */
#include "console/port_names.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>

namespace rt8100::console {

QStringList SerialPortNames() {
  QStringList ports;
  for (int n = 1; n <= 50; ++n) ports << QStringLiteral("COM%1").arg(n);
  return ports;
}

// The kernel lists ttyS0..31 whether or not a port exists; an absent one has
// type 0.
QStringList PresentSerialDevices() {
  QStringList devices;
  const QDir by_id(QStringLiteral("/dev/serial/by-id"));
  // A missing directory gives an empty list. An adapter found here can come up again below under
  // its ttyUSB or ttyACM name.
  for (const QString& name :
       by_id.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
    devices << by_id.filePath(name);
  }
  const QDir dev(QStringLiteral("/dev"));
  const QStringList usb = dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
                                        QDir::System, QDir::Name);
  for (const QString& name : usb) devices << dev.filePath(name);
  for (const QString& name : dev.entryList({QStringLiteral("ttyS*")}, QDir::System, QDir::Name)) {
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
    if (!type.open(QIODevice::ReadOnly)) continue;
    // The file's text ends in a newline, which has to go before the comparison with "0".
    if (type.readAll().trimmed() != "0") devices << dev.filePath(name);
  }
  return devices;
}

void FitPortNames(QComboBox* combo) {
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(8);
  // Measured from the items present now, so the combo box has to be filled before this call.
  combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) + 24);
  combo->setToolTip(combo->currentText());
  QObject::connect(combo, &QComboBox::currentTextChanged, combo,
                   [combo](const QString& text) { combo->setToolTip(text); });
}

QStringList BaudRateTexts() {
  return {QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"),
          QStringLiteral("38400")};
}

}  // namespace rt8100::console
