/*
 * Moves raw bytes over a serial port or a TCP client behind one interface, borrowing the port or
 * client by reference. On the serial side a failed call on the port sets a lost mark tied to the
 * port's current generation, and the mark stops counting once that generation changes. The TCP
 * side keeps no state of its own and asks its client each time. A Receive that returns true with
 * nothing appended means a quiet wait, not an end.
 */
#include "link/byte_line.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "link/tcp_client.h"

namespace rt8100 {

namespace {

constexpr std::size_t kMaxSerialReadPerPoll = 500;

}  // namespace

// ---------------------------------------------------------------- serial ---

void SerialByteLine::MarkLost() {
  lost_ = true;
  lost_generation_ = port_.generation();
}

bool SerialByteLine::Write(const std::string& bytes) {
  // A closed port gives false without being marked lost; only a failed write on an open port marks
  // it.
  if (!port_.IsOpen()) return false;
  if (port_.Write(bytes)) return true;
  MarkLost();
  return false;
}

bool SerialByteLine::Receive(std::string& out, int wait_ms) {
  const int ready = port_.WaitReadable(wait_ms);
  if (ready < 0) {
    MarkLost();
    return false;
  }
  if (ready == 0) return true;
  const int waiting = port_.InputWaiting();
  if (waiting < 0) {
    MarkLost();
    return false;
  }
  // With 12 bytes waiting, 12 are asked for; a count of 0, or of 500 and more, asks for the full
  // buffer.
  const std::size_t want = waiting > 0 && static_cast<std::size_t>(waiting) < kMaxSerialReadPerPoll
                               ? static_cast<std::size_t>(waiting)
                               : kMaxSerialReadPerPoll;
  std::uint8_t buf[kMaxSerialReadPerPoll];
  const long n = port_.Read(buf, want);
  if (n < 0) {
    MarkLost();
    return false;
  }
  if (n == 0) {
    // Readable yet empty: another process drained the line, or the driver
    // flagged a condition without data. Neither ends the wait; pausing a
    // slice keeps a line that stays flagged from spinning the processor.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(wait_ms, 0)));
    return true;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  return true;
}

void SerialByteLine::Discard() {
  port_.Purge();
}

bool SerialByteLine::SetSetting(int baud, Parity parity) {
  // Parity is not attempted when the baud rate is refused.
  return port_.SetBaud(baud) && port_.SetParity(parity);
}

// ------------------------------------------------------------------- tcp ---

bool TcpByteLine::Write(const std::string& bytes) {
  return client_.Send(bytes);
}

bool TcpByteLine::Receive(std::string& out, int wait_ms) {
  return client_.Receive(out, wait_ms);
}

void TcpByteLine::Discard() {
  client_.DiscardInput();
}

bool TcpByteLine::lost() const {
  return !client_.Connected();
}

}  // namespace rt8100
