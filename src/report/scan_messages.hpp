#pragma once
// The scanner's classic messages in their words: each as it has always read,
// a warning's leading newline and all.

#include <cstdint>

#include "io/output.hpp"
#include "problems/scan_message.hpp"

namespace framelint {

void print_scan_message(scan_message what, std::int64_t first, std::int64_t second, std::int64_t third,
                        io::output& to);

}  // namespace framelint
