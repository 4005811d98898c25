// A job host that keeps what a job shows, for running job routines in a test
// without a window. The stop button is "pressed" by clearing `running`, by
// `stop_after` when a line shows, or at the `stop_at_round`th round of
// window events.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jobs/job_host.h"

namespace rt8100::test {

class RecordingHost : public jobs::JobHost {
 public:
  void AddLine(const std::string& text) override {
    lines.push_back(text);
    if (stop_after && stop_after(text)) running = false;
  }
  void ClearLog() override {
    lines.clear();
    ++clears;
  }
  void SetProgress(int position) override { progress = position; }
  void SetProgressMax(int maximum) override { progress_max = maximum; }
  int ProgressMax() const override { return progress_max; }
  bool Running() const override { return running; }
  void ProcessEvents() override {
    if (++event_rounds == stop_at_round) running = false;
    if (on_events) on_events(event_rounds);
  }
  ControllerAddress Address() const override { return address; }

  // Every line, each ended by a newline.
  std::string All() const {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }
  // Index of the first line equal to text, or -1.
  int Find(const std::string& text) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == text) return static_cast<int>(i);
    }
    return -1;
  }
  // Lines that begin with prefix.
  int CountPrefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::vector<std::string> lines;
  ControllerAddress address{0, 1};
  bool running = true;
  int clears = 0;
  int progress = -1;
  int progress_max = 100;
  int event_rounds = 0;
  int stop_at_round = 0;
  std::function<bool(const std::string&)> stop_after;
  std::function<void(int round)> on_events;
};

}  // namespace rt8100::test
