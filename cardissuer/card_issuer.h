// The desktop card issuer on its own serial port, and the card number of the
// controller's next card record.
//
// The issuer sends one line per presented card: "~", 14 uppercase hex
// characters (type byte, D1..D5, check byte), carriage return, line feed. It is
// never polled in the background: each read takes what has arrived, and text
// without a complete line waits in the carry-over for the next read, so cards
// presented before a read are decoded one per read, oldest first.
#pragma once

#include <string>

#include "cardissuer/card_number.h"
#include "link/link.h"
#include "link/serial_port.h"

namespace rt8100 {

// The issuer port state: the port, IssuerCarryOver and IssuerLine. Separate
// from the controller link. The program owns one and passes it by reference.
class CardIssuerPort {
 public:
  // The most bytes one read takes from the port; the rest waits for the next.
  static constexpr std::size_t kMaxReadBytes = 500;

  CardIssuerPort() = default;
  CardIssuerPort(const CardIssuerPort&) = delete;
  CardIssuerPort& operator=(const CardIssuerPort&) = delete;

  bool IsOpen() const { return port_.IsOpen(); }
  // Text received after the last line that was cut.
  const std::string& carry_over() const { return carry_over_; }
  // The last complete line, carriage return included; empty when the last
  // read found none.
  const std::string& line() const { return line_; }
  SerialPort& serial_port() { return port_; }

 private:
  friend int OpenCardIssuer(CardIssuerPort&, const std::string&, int);
  friend int CloseCardIssuer(CardIssuerPort&);
  friend void ReadCardIssuerLine(CardIssuerPort&);
  friend int DecodeCardNumber(CardIssuerPort&, CardType, CodeType, std::string&);

  SerialPort port_;
  std::string carry_over_;
  std::string line_;
};

// Opens the issuer port (a port name as for the controller link, or a device
// path), 8 data bits, no parity, one stop bit, at the given baud rate; a port
// already held is closed first. A positive number (the port's descriptor, 1 at
// least) on success, with the carry-over emptied; -1 on failure. As with the
// controller port, a device opened before a later step failed stays held until
// the next OpenCardIssuer or CloseCardIssuer.
int OpenCardIssuer(CardIssuerPort& issuer, const std::string& port_name, int baud);

// 0 when the held port was closed; -1 when none was held, or when the system
// refused to close it (the port then stays held).
int CloseCardIssuer(CardIssuerPort& issuer);

// One read, no waiting: takes up to kMaxReadBytes waiting bytes, and when the
// carry-over and they hold a complete line, sets line() to the oldest one.
// Otherwise line() keeps its value (DecodeCardNumber empties it first).
void ReadCardIssuerLine(CardIssuerPort& issuer);

// One press of "read card": empties line(), reads once and decodes the line
// that read completed. 0 with card_number set, or -1 (format or method out of
// range, no complete line, or a line that does not decode) with card_number
// untouched. A line that does not decode is used up; the next press takes the
// next one. An out-of-range format or method is refused before anything is
// read.
int DecodeCardNumber(CardIssuerPort& issuer, CardType card_type, CodeType code_type,
                     std::string& card_number);

// Waits up to timeout_ms for input from the issuer: 1 input waiting, 0 none,
// -1 fault or no port. For callers that wait for a card (a line cut earlier
// may still be waiting in the carry-over: decode before waiting).
int WaitCardIssuerInput(CardIssuerPort& issuer, int timeout_ms);

// Reads the controller's next event record (the record moves on) and takes its
// source field as a card number. 0 when the record is a card event (remark
// byte 0, 1, 8, 9, 10 or 11, bit 7 included); -3 for any other record or a
// reply of the wrong length; any other result of the read unchanged (228: no
// record). card_number is set whenever a record was read, also for -3 on its
// remark byte; use it only on 0.
CommandResult ReadCardNumberFromController(Link& link, ControllerAddress address,
                                           std::string& card_number);

}  // namespace rt8100
