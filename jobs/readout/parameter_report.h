// The access-parameter report and the small texts that the parameter logs
// share. Plain C++: the console's "读取门禁参数" button, the read-all job and
// rt8100ctl write the same lines through a line sink.
#pragma once

#include <functional>
#include <string>

#include "link/link.h"

namespace rt8100::jobs {

// Receives one log line (UTF-8); an empty text is an empty line, " " a line
// holding one space. Lines arrive in the order they are written.
using LineSink = std::function<void(const std::string&)>;

// `SecondsText`: tenths of a second in the shortest decimal form, a point as
// separator, no trailing zero (0 -> "0", 5 -> "0.5", 10 -> "1", 255 -> "25.5").
// The value is taken as its low byte, as the controller holds it.
std::string SecondsText(int tenths);

// Tenths as "%-3.1f" shows them in the set logs: always one decimal
// (1 -> "0.1", 10 -> "1.0", 255 -> "25.5"). Low byte, as SecondsText.
std::string SecondsFixed(int tenths);

// `AccessParameterReport`: reads the access parameters and the second and
// third control words and writes them as the report's lines. Returns the
// result of ReadAccessParameters: anything but 0 means the report wrote its
// failure line and nothing more. A failed ReadControlWords drops words two
// and three without a line; `control_words_result`, when given, receives its
// result (or 0 when it was not sent). `may_go_on`, when given, is asked
// before the second exchange: on false the report ends there, writing
// nothing more, and returns 0 (a job's stop, or its line found dead).
CommandResult AccessParameterReport(Link& link, ControllerAddress address, const LineSink& log,
                                    CommandResult* control_words_result = nullptr,
                                    const std::function<bool()>& may_go_on = {});

// The holiday line of the read-outs: "  节假日：" and, for each of `count`
// holidays, its month and day characters as they stand, "月", "日；". Entries
// that the text does not carry (a count above what arrived) show empty month
// and day texts; nothing beyond the count is shown.
std::string HolidayLine(int count, const std::string& holidays);

}  // namespace rt8100::jobs
