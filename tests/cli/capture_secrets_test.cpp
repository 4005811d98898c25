// The passwords of the log-on and password-changing frames in --trace and
// --capture: shown as 00 unless --capture-secrets keeps them.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace rt8100::test {
namespace {

// Runs the rt8100ctl binary as a child process against a simulator on a loopback port, then
// searches stderr and the capture file for the secret digits. One simulator serves both passes of
// the loop, first without and then with --capture-secrets. The checks compare "text found" with
// keep or its opposite, so the same line demands presence in one pass and absence in the other. A
// child has to be waited for before its output and its capture are read.
TEST(CaptureSecrets, RedactedInTraceAndCaptureUnlessKept) {
  const TempDir scratch("rt8100ctl-secrets");
  const std::string& dir = scratch.path();
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--demo"});
  ASSERT_TRUE(sim.ready());
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "redacted");
    const std::string cap = dir + (keep ? "/kept.cap" : "/redacted.cap");
    std::vector<std::string> args = {"--tcp", tcp, "--trace", "--capture", cap};
    if (keep) args.push_back("--capture-secrets");
    args.insert(args.end(), {"log-on", "9462", "539706"});
    ChildRun run(RT8100CTL_PATH, args, dir + "/out", dir + "/err");
    ASSERT_EQ(run.Wait(), 0) << run.err();
    const std::string text = ReadFile(cap);
    // SYS 9462 and KEY 539706 travel as ten digits packed two to a byte, hence five bytes here and
    // five 00 bytes in the redacted trace.
    EXPECT_EQ(text.find("94 62 53 97 06") != std::string::npos, keep) << text;
    EXPECT_EQ(run.err().find("args 94 62 53 97 06") != std::string::npos, keep) << run.err();
    EXPECT_EQ(text.find("\tredacted\n") != std::string::npos, !keep) << text;
    EXPECT_EQ(run.err().find("args 00 00 00 00 00] redacted") != std::string::npos, !keep)
        << run.err();
    struct stat st {};
    ASSERT_EQ(::stat(cap.c_str(), &st), 0);
    // The mask drops the file type bits. Owner-only access is required in both passes, redacted or
    // not.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ChildRun show(RT8100CTL_PATH, {"capture-show", cap}, dir + "/out", dir + "/err");
    ASSERT_EQ(show.Wait(), 0) << show.err();
    EXPECT_EQ(show.out().find("this capture was redacted") != std::string::npos, !keep)
        << show.out();
  }
}

// Users' PINs: the add-user request and the user read's reply, in the trace
// and the capture alike.
TEST(CaptureSecrets, UsersPinsRedactedUnlessKept) {
  const TempDir scratch("rt8100ctl-pins");
  const std::string& dir = scratch.path();
  simtest::SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  // Logs on without --trace or --capture, so these password bytes reach neither text searched
  // below.
  ChildRun log_on(RT8100CTL_PATH, {"--tcp", tcp, "log-on", "9462", "539706"}, dir + "/out",
                  dir + "/err");
  ASSERT_EQ(log_on.Wait(), 0) << log_on.err();
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "redacted");
    const std::string cap = dir + (keep ? "/kept.cap" : "/redacted.cap");
    // Both passes add a user to the same simulator, so each takes its own ID and card; a repeat
    // would meet the user already stored.
    const std::string id = keep ? "00000002" : "00000001";
    const std::vector<std::vector<std::string>> commands = {
        {"add-user", keep ? "0000654321" : "0000123456", id, "7351", "2099-12-30", "40"},
        {"read-user-by-id", id}};
    std::string err;
    for (const auto& command : commands) {
      std::vector<std::string> args = {"--tcp", tcp, "--trace", "--capture", cap};
      if (keep) args.push_back("--capture-secrets");
      args.insert(args.end(), command.begin(), command.end());
      ChildRun run(RT8100CTL_PATH, args, dir + "/out", dir + "/err");
      ASSERT_EQ(run.Wait(), 0) << run.err();
      // Each command is a separate child, so their traces are joined here; the capture needs no
      // joining because both append to cap.
      err += run.err();
    }
    const std::string text = ReadFile(cap);
    // The PIN can show up as spaced bytes or as the unbroken digits of a raw frame, and both
    // spellings must be hidden.
    for (const char* pin : {"73 51", "7351"}) {
      EXPECT_EQ(text.find(pin) != std::string::npos, keep) << pin << "\n" << text;
      EXPECT_EQ(err.find(pin) != std::string::npos, keep) << pin << "\n" << err;
    }
    EXPECT_EQ(text.find("\tredacted\n") != std::string::npos, !keep) << text;
  }
}

}  // namespace
}  // namespace rt8100::test
