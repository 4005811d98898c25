// Log-on group (group 0xF0, CID2 0x48) and the clock and version commands.
//
// Every command: checks its arguments (-3, nothing sent), fills the link's
// payload, transacts, and on 0 decodes the reply into its out-parameters.
// Out-parameters are written only when the result is 0.
#pragma once

#include <string>

#include "commands/datetime.h"
#include "link/link.h"

namespace rt8100 {

// `LogOn`: presents the 4-digit system password and the 6-digit keyboard
// password (decimal digits only, else -3). A wrong password is answered 224;
// commands refused for want of a log-on are answered 7.
CommandResult LogOn(Link& link, ControllerAddress address, const std::string& system_password,
                    const std::string& keyboard_password);

// `LogOff`: ends the log-on. Payload F0 E1.
CommandResult LogOff(Link& link, ControllerAddress address);

// `ChangePasswords`: sends new passwords (checked as LogOn) and a check byte,
// the exclusive-or of the five password bytes. A failed change is 225.
CommandResult ChangePasswords(Link& link, ControllerAddress address,
                              const std::string& system_password,
                              const std::string& keyboard_password);

// `SetClock`: sets the controller's clock. The weekday byte is derived from
// `date` itself (Monday 1 ... Sunday 7). A date that does not exist (years
// 1..9999) or a time outside 00:00:00..23:59:59 gives -3.
CommandResult SetClock(Link& link, ControllerAddress address, const Date& date,
                       const TimeOfDay& time);

// `ReadClock`: delivers the controller's date, time and weekday. A reply date
// that does not exist is delivered as kZeroDate, an impossible time as
// 00:00:00 (still result 0); the weekday is delivered as read, unchecked.
// A reply other than 16 characters gives -3.
CommandResult ReadClock(Link& link, ControllerAddress address, Date& date, TimeOfDay& time,
                        int& weekday);

// `ReadModelVersion`: the controller's model and version text, one character
// per reply byte, not trimmed. A controller without the command answers 5.
CommandResult ReadModelVersion(Link& link, ControllerAddress address, std::string& text);

}  // namespace rt8100
