// Every test program runs with a data folder of its own ($XDG_DATA_HOME), so
// that the journals, collector locks, snapshots and record stores it and its
// children write never reach the user's own folder, and two test programs
// running side by side never share a controller's journal or its lock. A test
// that wants another folder sets the variable itself.
#include <stdlib.h>

#include "support/temp_dir.h"

namespace {

struct PrivateDataHome {
  PrivateDataHome() {
    if (!folder.path().empty()) ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  }
  rt8100::test::TempDir folder{"rt8100-test-data"};
};

const PrivateDataHome private_data_home;

}  // namespace
