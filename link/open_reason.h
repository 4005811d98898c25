// Why a serial port did not open, in the system's words and with the usual
// remedy, for the operator: "Permission denied: add the user to the dialout
// group".
#pragma once

#include <string>

namespace rt8100 {

// error: the errno the open left (0 when the port opened but refused its
// settings); device: the path that was opened, whose group a permission
// problem names.
std::string SerialOpenReason(int error, const std::string& device);

}  // namespace rt8100
