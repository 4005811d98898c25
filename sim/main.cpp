// rt8100-sim: simulated RT8100 controllers on TCP and a serial
// pseudo-terminal. See --help.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "link/version.h"
#include "sim/demo.h"
#include "sim/issuer_emulator.h"
#include "sim/line.h"
#include "sim/options.h"
#include "sim/server.h"

namespace {

int g_stop_pipe_write = -1;

// Does only what is allowed in a signal handler: write is async-signal-safe. errno is put back
// because the signal can arrive between a failed call in the main program and the test of its
// errno.
extern "C" void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_stop_pipe_write, &byte, 1);
  errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rt8100::sim;
  SimOptions options;
  // Answered before the other options are read, as by every program of the
  // package, so that an install check can ask it alone.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "rt8100-sim " << rt8100::kProjectVersion << '\n';
      return 0;
    }
  }
  const ParseOutcome parsed = ParseCommandLine(argc, argv, options);
  if (parsed.help) {
    std::cout << HelpText();
    return 0;
  }
  if (parsed.version) {
    std::cout << "rt8100-sim " << rt8100::kProjectVersion << '\n';
    return 0;
  }
  if (!parsed.ok) {
    std::cerr << "rt8100-sim: " << parsed.error << "\n(see rt8100-sim --help)\n";
    return 2;
  }

  ControllerLine line(options.addresses, options.controller);
  if (options.demo) {
    for (auto& c : line.controllers()) SeedDemo(*c, SystemNow());
  }
  // Runs after the demo data is seeded, so these records follow the demo's own in each controller.
  for (auto& c : line.controllers()) {
    for (int i = 0; i < options.records; ++i) {
      // The record number is spread over two card bytes, high byte first, so that the cards
      // differ: record 300 gets 1 and 44. The option's limit of 65535 keeps the number within
      // these two bytes.
      const std::array<std::uint8_t, 5> card{0, 0, static_cast<std::uint8_t>(i >> 8),
                                             static_cast<std::uint8_t>(i), 1};
      c->AddRecord(RecordKind::kCard, card, 0, SystemNow());
    }
    // As a collector interrupted after reading that far would leave it.
    if (options.load_pointer >= 0) {
      const RecordRing& ring = c->records;
      // Without the wrap flag, slots past the save pointer are refused: with save at 10, a load
      // pointer of 10 passes and 12 does not. With the flag set this test lets any slot through.
      // SetLoad gets the present flag back unchanged.
      const bool behind_save = (ring.mf() & kWrapFlag) != 0 || options.load_pointer <= ring.save();
      if (!behind_save || !c->records.SetLoad(options.load_pointer, ring.mf())) {
        std::cerr << "rt8100-sim: --load-pointer " << options.load_pointer
                  << " lies past the save pointer " << ring.save() << "\n";
        return 2;
      }
    }
  }

  SimServer server(line, ServerConfigFrom(options), std::cerr);
  std::string error;
  if (!server.Start(error)) {
    std::cerr << "rt8100-sim: " << error << "\n";
    return 1;
  }

  // Signals only write a byte; the loop sees it and stops between frames.
  int stop_pipe[2];
  // The pipe must exist before the handlers are installed, since they write to it. Being
  // non-blocking, it cannot hold up the handler even when full.
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "rt8100-sim: cannot make a pipe\n";
    return 1;
  }
  g_stop_pipe_write = stop_pipe[1];
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Without this, writing to a connection whose client has gone would end the whole process;
  // ignored, the write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  server.WatchFd(stop_pipe[0], POLLIN, [&server](short) { server.RequestStop(); });

  std::vector<std::unique_ptr<EventGenerator>> generators;
  if (options.event_interval_ms > 0) {
    for (auto& c : line.controllers()) {
      // Each controller gets a generator of its own. The timer keeps a raw pointer to it, which
      // stays valid while the vector grows because only the unique_ptr moves, not the generator.
      generators.push_back(std::make_unique<EventGenerator>());
      server.AddTimer(options.event_interval_ms, [gen = generators.back().get(), ctl = c.get()](
                                                     SimTime now) { gen->Step(*ctl, now); });
    }
  }

  // The callbacks below hold a reference to this object, so it has to live until Run has returned.
  IssuerEmulator issuer;
  std::string ready = server.ReadyLine();
  if (!options.issuer_pty_path.empty()) {
    if (!issuer.Open(options.issuer_pty_path, error)) {
      std::cerr << "rt8100-sim: card issuer: " << error << "\n";
      return 1;
    }
    if (!options.issuer_cards.empty() &&
        !issuer.StartList(options.issuer_cards,
                          std::chrono::milliseconds(options.issuer_interval_ms),
                          IssuerEmulator::Clock::now(), options.issuer_repeat, error)) {
      std::cerr << "rt8100-sim: --issuer-card: " << error << "\n";
      return 1;
    }
    // An issuer never answers: whatever the console writes is dropped.
    server.WatchFd(issuer.master_fd(), POLLIN, [&issuer](short) { issuer.DrainInput(); });
    server.WatchLines(STDIN_FILENO, [&issuer](const std::string& text) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) return;
      std::string why;
      if (issuer.PresentText(text, why)) {
        std::cerr << "card issuer: presented " << text << "\n";
      } else {
        std::cerr << "card issuer: " << why << "\n";
      }
    });
    if (issuer.ListRunning()) {
      // Poll does nothing until a card is due, so this period only sets how late a card can be,
      // about 50 ms. The list runs on the steady clock, not on the time handed to the timer.
      server.AddTimer(50, [&issuer](SimTime) { issuer.Poll(IssuerEmulator::Clock::now()); });
    }
    ready += "; issuer pty " + options.issuer_pty_path;
  }

  // Printed when everything is set up, so a program that waits for this line can connect at once.
  // endl flushes it, which matters when standard output is a pipe.
  std::cout << ready << std::endl;
  server.Run();
  return 0;
}
