// A line as bytes, under both transports: write, take what arrives within a
// wait, drop unread input, change the serial setting. The transaction layer
// (link/transports.h) cuts frames out of it; the probes of scan and diagnosis
// (jobs/line/line_probe.h) sort every byte it hands over.
#pragma once

#include <string>

#include "link/serial_port.h"

namespace rt8100 {

class TcpClient;

class ByteLine {
 public:
  virtual ~ByteLine() = default;
  // False when nothing usable was sent (port closed, socket gone, refused).
  virtual bool Write(const std::string& bytes) = 0;
  // Appends what arrives, waiting at most wait_ms for the first byte. False
  // once the line is gone (port fault, connection closed); lost() then holds.
  virtual bool Receive(std::string& out, int wait_ms) = 0;
  // Drops whatever is queued in either direction and not yet read.
  virtual void Discard() = 0;
  // Baud rate and parity of a serial line; false on TCP.
  virtual bool SetSetting(int baud, Parity parity) = 0;
  virtual bool serial() const = 0;
  // The line failed or the far end closed it: no exchange can work any more.
  virtual bool lost() const = 0;
};

// Over a serial port the caller owns.
class SerialByteLine final : public ByteLine {
 public:
  explicit SerialByteLine(SerialPort& port) : port_(port) {}
  bool Write(const std::string& bytes) override;
  bool Receive(std::string& out, int wait_ms) override;
  void Discard() override;
  bool SetSetting(int baud, Parity parity) override;
  bool serial() const override { return true; }
  bool lost() const override { return lost_generation_ == port_.generation() && lost_; }
  SerialPort& port() { return port_; }

 private:
  void MarkLost();

  SerialPort& port_;
  bool lost_ = false;
  unsigned lost_generation_ = 0;  // a port opened again since is no longer lost
};

// Over a connected client the caller owns.
class TcpByteLine final : public ByteLine {
 public:
  explicit TcpByteLine(TcpClient& client) : client_(client) {}
  bool Write(const std::string& bytes) override;
  bool Receive(std::string& out, int wait_ms) override;
  void Discard() override;
  bool SetSetting(int, Parity) override { return false; }
  bool serial() const override { return false; }
  bool lost() const override;
  TcpClient& client() { return client_; }

 private:
  TcpClient& client_;
};

}  // namespace rt8100
