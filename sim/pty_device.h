// The simulator's serial line: the master side of a pseudo-terminal whose
// device a client opens as if it were a serial port.
#pragma once

#include <string>

namespace rt8100::sim {

// A pseudo-terminal in raw mode with a symbolic link to its device. It holds
// its own slave side open, so the master never sees a hang-up when a client
// closes the port, and the link is removed again on destruction.
class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // link_path may be empty (no link). False and a reason when any step fails.
  bool Open(const std::string& link_path, std::string& error);
  void Close();
  // Drops what was sent and nobody read: replies to a client that closed the
  // port, which would otherwise fill the terminal and stall every reply.
  void DiscardUnread();
  // Descriptor that becomes readable when a client opens or closes the
  // device (-1 when the system cannot tell). Call OnOpenOrClose then.
  int watch_fd() const { return watch_fd_; }
  // Counts the clients that hold the device. When the last one has gone
  // (however it ended, SIGKILL included), clears the exclusive mark a client
  // may have left, so the next one can open the line; returns true then.
  bool OnOpenOrClose();
  int clients() const { return openers_; }
  // The baud rate the client has set on its side, 0 when unknown.
  int ClientBaud() const;
  int master() const { return master_; }
  const std::string& device() const { return device_; }
  const std::string& link_path() const { return link_path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  int watch_fd_ = -1;
  int openers_ = 0;
  std::string device_;
  std::string link_path_;
};

}  // namespace rt8100::sim
