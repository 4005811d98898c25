// The host of one controller's job in a site run: the job's lines go to
// the controller's own file, its failure lines are counted for the row, and
// the job ends as its stop button would end it when the run is stopped, when
// the line is gone, or after give_up_after exchanges in a row of this
// controller brought no reply (a silent controller must not hold up the rest
// of its line).
#pragma once

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "jobs/job_host.h"
#include "jobs/line/line_watch.h"

namespace rt8100::jobs {

class FileHost final : public JobHost {
 public:
  // link: null for a job that probes without one (the doctor); only the
  // stop request ends it then.
  FileHost(std::ofstream& out, ControllerAddress address, const std::function<bool()>& stop,
           const Link* link, int give_up_after);
  void AddLine(const std::string& text) override;
  void AddErrorLine(const std::string& text) override;
  bool Running() const override;
  ControllerAddress Address() const override { return address_; }
  // Why the host ended the job; empty when it did not.
  const std::string& ended() const { return ended_; }
  int error_lines = 0;
  std::string last_line;  // what a row says of a job that ended without a reason

 private:
  std::ofstream& out_;
  ControllerAddress address_;
  const std::function<bool()>& stop_;
  const Link* link_;
  int give_up_after_;
  mutable std::optional<LineWatch> watch_;
  mutable std::string ended_;
};

}  // namespace rt8100::jobs
