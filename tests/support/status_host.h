// A job host for the monitoring loop and the segment read-backs: besides
// what RecordingHost keeps, it is the status list the loop fills, with the
// form it asks for.
#pragma once

#include <string>
#include <vector>

#include "jobs/readout/status_watch.h"
#include "support/recording_host.h"

namespace rt8100::test {

// Records log lines ("L:"), status list lines ("V:") and list clears
// ("CLEAR") in the order they arrive.
class StatusHost final : public RecordingHost, public jobs::StatusWatchView {
 public:
  StatusHost() { address = {3, 7}; }
  void AddLine(const std::string& text) override {
    RecordingHost::AddLine(text);
    seen.push_back("L:" + text);
  }
  void ClearStatus() override { seen.push_back("CLEAR"); }
  void AddStatusLine(const std::string& text) override { seen.push_back("V:" + text); }
  jobs::StatusForm Form() const override { return form; }
  void PassEnded(CommandResult result) override { results.push_back(result); }

  std::vector<std::string> Log() const { return lines; }

  jobs::StatusForm form = jobs::StatusForm::kTwoByte;
  std::vector<CommandResult> results;
  std::vector<std::string> seen;
};

}  // namespace rt8100::test
