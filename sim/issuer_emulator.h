// An emulated desktop card issuer: a pseudo-terminal that stands in for the
// issuer's serial port, on which cards are "presented" by writing the lines the
// issuer sends ("~", type byte, D1..D5, check byte as 14 uppercase hex
// characters, carriage return, line feed).
//
// It owns no thread and no loop: the owner polls master_fd() if it wants to,
// calls Present* when a person asks for a card, and calls Poll() from its own
// loop for the list mode.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rt8100::sim {

class IssuerEmulator {
 public:
  using Clock = std::chrono::steady_clock;

  // Type byte used when a card is given without one.
  static constexpr std::uint8_t kDefaultType = 0x30;

  IssuerEmulator() = default;
  ~IssuerEmulator();
  IssuerEmulator(const IssuerEmulator&) = delete;
  IssuerEmulator& operator=(const IssuerEmulator&) = delete;

  // Creates the pseudo-terminal (raw) and, unless link_path is empty, a
  // symbolic link to its device at link_path. An existing symbolic link there
  // is replaced; any other file there is left alone and the open fails. False
  // with a reason in error on failure (nothing is then held).
  bool Open(const std::string& link_path, std::string& error);
  // Closes the pseudo-terminal and removes the symbolic link if it still
  // points at it. Also done by the destructor.
  void Close();

  bool IsOpen() const { return master_ >= 0; }
  // Non-blocking. Readable when the program on the other end writes (the
  // issuer ignores it: see DrainInput).
  int master_fd() const { return master_; }
  // The pseudo-terminal's own device name (/dev/pts/N).
  const std::string& device_path() const { return device_path_; }
  const std::string& link_path() const { return link_path_; }

  // The line the issuer sends for a card, CR LF included, with the right
  // check byte.
  static std::string CardLine(std::uint8_t type, const std::array<std::uint8_t, 5>& data);

  // The line for typed text. Accepted forms (an optional leading "~", hex
  // digits in either case, blanks between bytes allowed):
  //   six bytes   "30 00 01 23 45 64"  type and D1..D5; the check byte is added
  //   seven bytes "30000123456420"     sent as typed, so a wrong check byte can
  //                                    be tried too
  // False with a reason in error for anything else.
  static bool LineFromText(std::string_view text, std::string& line, std::string& error);

  // The line of a card whose ten-character card number is given, read in a
  // reader output format (0 26-bit, 1 36-bit, 2 44-bit, 3 34-bit): the format
  // carries the number's low 3, 4, 5 or 4 bytes as D3..D5, D2..D5, D1..D5 or
  // D2..D5, the rest are 0. Those data bytes come back as the card number with
  // any method that keeps them all (for example method 1 for 26 and 44 bits).
  static bool CardNumberLine(std::string_view number, int card_type, std::uint8_t type,
                             std::string& line, std::string& error);

  // Writes bytes to the port as they stand. False when the port is closed or
  // the bytes could not all be written (nobody has been reading and the
  // pseudo-terminal's buffer is full).
  bool PresentLine(std::string_view bytes);
  bool PresentCard(std::uint8_t type, const std::array<std::uint8_t, 5>& data);
  bool PresentText(std::string_view text, std::string& error);
  bool PresentCardNumber(std::string_view number, int card_type, std::string& error,
                         std::uint8_t type = kDefaultType);

  // List mode: presents the cards given as texts (forms of LineFromText) one
  // every interval (> 0), the first one interval after now; with repeat it
  // starts again from the top after the last. Every text is checked first; on
  // a bad one nothing starts and error names it. A list already running is
  // replaced.
  bool StartList(const std::vector<std::string>& texts, std::chrono::milliseconds interval,
                 Clock::time_point now, bool repeat, std::string& error);
  void StopList();
  bool ListRunning() const { return !list_.empty(); }
  // Presents the list's next card when it is due at now; returns how many
  // were presented (0 or 1). A loop that fell behind does not get a burst of
  // cards: the next one is then due one interval after now. Call it from the
  // owner's loop whenever NextDue() has passed.
  int Poll(Clock::time_point now);
  // When Poll next has a card to present; nothing when no list is running.
  std::optional<Clock::time_point> NextDue() const;

  // Reads and drops whatever the other end wrote: an issuer never answers.
  // Returns the number of bytes dropped.
  std::size_t DrainInput();

  // Lines written since Open, whether typed, listed or given directly.
  std::size_t lines_presented() const { return lines_presented_; }

 private:
  int master_ = -1;
  // Held open so that the terminal stays configured and the master never sees
  // a hang-up while no program has the port open.
  int slave_ = -1;
  std::string device_path_;
  std::string link_path_;
  std::size_t lines_presented_ = 0;

  std::vector<std::string> list_;
  std::size_t list_next_ = 0;
  std::chrono::milliseconds list_interval_{0};
  Clock::time_point list_due_{};
  bool list_repeat_ = false;
};

}  // namespace rt8100::sim
