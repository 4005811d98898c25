// The simulator's command line.
#pragma once

#include <string>
#include <vector>

#include "link/link.h"
#include "sim/settings.h"

namespace rt8100::sim {

struct Endpoint {
  std::string host;
  int port = 0;
};

// Misbehaviour on request, for reliability tests. Counts run over all
// requests addressed to a controller on the line, from all connections.
struct FaultOptions {
  int drop_every = 0;          // no reply to every Nth request
  int bad_checksum_every = 0;  // every Nth reply carries a wrong CHKSUM
  int noise_every = 0;         // junk bytes (never "~" or CR) before every Nth reply
  int split_pieces = 1;        // each reply written in this many pieces ...
  int split_gap_ms = 20;       // ... this far apart
  int reply_delay_ms = 0;      // from the request's arrival to its reply
  int close_after = 0;         // a TCP connection is closed after its Nth request
  int answer_code = 0;         // every reply carries this return code and no data
  // The line setting of the controllers on the pseudo-terminal (0: any).
  // A client whose port is set to another rate is not understood and hears
  // only garbled bytes, as over a real line at the wrong speed.
  int line_baud = 0;
};

struct SimOptions {
  std::vector<Endpoint> listen;
  std::string pty_path;
  bool echo = false;
  int baud = 0;                  // 0: the pseudo-terminal sends at full speed
  int idle_timeout_ms = 300000;  // 0: idle TCP clients are kept
  int max_clients = 64;
  std::vector<ControllerAddress> addresses;
  bool demo = false;
  int records = 0;  // unread card records each controller starts with
  // Where each controller's load pointer starts (slot number), after the
  // seeded records; -1: at the first unread one.
  int load_pointer = -1;
  int event_interval_ms = 0;
  bool verbose = false;
  // The emulated desktop card issuer: its pseudo-terminal, and the cards it
  // presents by itself (typed lines on standard input present one each).
  std::string issuer_pty_path;
  std::vector<std::string> issuer_cards;
  int issuer_interval_ms = 5000;
  bool issuer_repeat = false;
  ControllerSettings controller;
  FaultOptions faults;
};

struct ParseOutcome {
  bool ok = true;
  bool help = false;
  std::string error;
  bool version = false;  // --version: print the program's version and end
};

// Fills options from argv; applies the defaults (127.0.0.1:2001 when neither
// --listen nor --pty is given, controller 0:1 when no --address is).
ParseOutcome ParseCommandLine(int argc, const char* const* argv, SimOptions& options);
std::string HelpText();

// "HOST:PORT", "[v6]:PORT" or "G:ID"; false when malformed.
bool ParseEndpoint(const std::string& text, Endpoint& out);
bool ParseAddress(const std::string& text, ControllerAddress& out);

}  // namespace rt8100::sim
