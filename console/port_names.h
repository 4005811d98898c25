// The port names the console's port fields offer, and how those fields show
// a long device path.
#pragma once

#include <QStringList>

class QComboBox;

namespace rt8100::console {

// "COM1" .. "COM50": the names an operator knows from the site documents;
// the link maps them to devices.
QStringList SerialPortNames();

// The serial devices of this machine: adapters by their stable names first,
// then USB and ACM devices, then the built-in UARTs that have hardware
// behind them.
QStringList PresentSerialDevices();

// A combo box of port names that shows a whole device path in its list and
// enough of it in the field; the tip shows the whole name.
void FitPortNames(QComboBox* combo);

// The baud rates of the controller and of the card issuer.
QStringList BaudRateTexts();

}  // namespace rt8100::console
