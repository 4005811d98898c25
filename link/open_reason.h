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

class SerialPort;

// The reason for the operator once port's Open has failed: a line another
// program holds names the holder's PID as the port found it ("port in use
// by PID 1234"), anything else is SerialOpenReason.
std::string SerialOpenFailure(const SerialPort& port, int error, const std::string& device);
// The same in Chinese, for the console: "被进程 1234（minicom）占用",
// "被其他程序占用", or the system's reason (in the process's language) with
// the remedy.
std::string SerialOpenFailureChinese(const SerialPort& port, int error, const std::string& device);

}  // namespace rt8100
