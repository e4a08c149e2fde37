#pragma once
// The full line format shared by standard output and the log file:
// "<UTC time> <LEVEL> <span>: <span>: <target>: <message> <name>=<value> ...".

#include <chrono>
#include <string>

#include "logging/log.hpp"

namespace qv::log {

// RFC 3339 in UTC with six decimals and "Z", e.g. 2025-03-03T13:05:09.123456Z.
std::string format_utc_timestamp(std::chrono::system_clock::time_point when);

std::string format_line(const Event& event, std::chrono::system_clock::time_point when, bool ansi);

}  // namespace qv::log
