// Settings of one simulated controller, chosen on the command line. They are
// the controller's factory state: what it holds before anyone changes it.
#pragma once

#include <string>

namespace rt8100::sim {

// How the user readers lay out their reply (three firmware generations).
enum class UserLayout {
  kFull,   // 32 characters: card, ID, password, expiry, type
  kShort,  // 28 characters, for reads by position only: 6-digit card and ID
  kNamed,  // 32 characters: 6-digit card and ID, then an 8-byte name
};

// Which monitoring status form the controller speaks.
enum class StatusForm {
  kBoth,  // answers each request in the form it asks for
  kOld,   // always the two-byte form
  kNew,   // always the three-byte form
};

struct ControllerSettings {
  std::string system_password = "9462";      // 4 digits
  std::string keyboard_password = "539706";  // 6 digits
  int user_capacity = 10000;
  int record_bottom = 0;
  int record_top = 1000;
  bool require_logon_for_user_reads = false;
  // The log-on ends by itself after this many further requests (0: never),
  // so that a client's re-log-on path can be exercised.
  int logon_lapse = 0;
  UserLayout user_layout = UserLayout::kFull;
  StatusForm status_form = StatusForm::kBoth;
  std::string version_text = "RT8100 SIM V1.0";
  // Older firmware does not know the version read and answers 5.
  bool knows_version_command = true;
};

// Empty when the settings can make a controller, else the reason.
std::string CheckSettings(const ControllerSettings& settings);

}  // namespace rt8100::sim
