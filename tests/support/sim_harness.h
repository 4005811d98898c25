// Driving the simulator from tests: in-process, through a transport that
// hands frames straight to a ControllerLine (time under the test's control);
// as a separate process (support/sim_process.h) with a link or a raw socket
// on its loopback port.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/tcp_client.h"
#include "link/transport.h"
#include "sim/controller.h"
#include "sim/line.h"
#include "support/sim_process.h"

namespace rt8100::simtest {

using test::SimProcess;

// Frames go to the line synchronously; the reply (if any) is read back.
class LineTransport final : public Transport {
 public:
  LineTransport(sim::ControllerLine& line, sim::SimTime& now) : line_(line), now_(now) {}
  bool WriteFrame(const std::string& frame) override;
  bool ReadFrame(std::string& reply, int timeout_ms) override;
  bool EchoesRequests() const override { return false; }
  int frames_written() const { return frames_; }

 private:
  sim::ControllerLine& line_;
  sim::SimTime& now_;
  std::optional<std::string> pending_;
  int frames_ = 0;
};

// A line of controllers with a Link plugged into it.
struct InProcessSim {
  explicit InProcessSim(sim::ControllerSettings settings = {},
                        std::vector<ControllerAddress> addresses = {{0, 1}});
  sim::Controller& controller(int i = 0) { return *line.controllers()[static_cast<size_t>(i)]; }
  // A further client on the same line (another connection to it).
  std::unique_ptr<Link> NewLink();
  // Sends payload bytes with their group's CID2; the reply INFO is kept in
  // reply_data.
  int Send(std::initializer_list<std::uint8_t> payload, ControllerAddress address = {0, 1});
  int LogOn();

  sim::SimTime now{1000000, 0};
  sim::ControllerLine line;
  LineTransport transport;
  Link link;
  std::string reply_data;
};

// A TcpClient connected to the simulator and a Link using it.
struct TcpSession {
  TcpSession(int port, int reply_timeout_ms = 2000);
  bool connected = false;
  TcpClient client;
  Link link;
};

// A plain loopback socket for looking at the bytes themselves.
class RawSocket {
 public:
  // receive_buffer > 0 shrinks the socket's receive buffer (a slow reader).
  explicit RawSocket(int port, int receive_buffer = 0);
  ~RawSocket();
  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Reads until `until` has arrived (or the deadline); returns all that came.
  std::string ReadUntil(const std::string& until, int timeout_ms);
  // Reads until n carriage returns have arrived (or the deadline).
  std::string ReadFrames(int n, int timeout_ms);
  // True when the peer closed the connection within the time.
  bool WaitClosed(int timeout_ms);

 private:
  int fd_ = -1;
};

// A request frame as the project's link builds it.
std::string RequestFrame(ControllerAddress address, std::uint8_t cid2,
                         std::initializer_list<std::uint8_t> payload);

}  // namespace rt8100::simtest
