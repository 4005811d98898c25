// The whole controller command set.
#pragma once

#include "commands/datetime.h"
#include "commands/door_params.h"
#include "commands/logon.h"
#include "commands/monitor.h"
#include "commands/records.h"
#include "commands/time_segments.h"
#include "commands/users.h"
