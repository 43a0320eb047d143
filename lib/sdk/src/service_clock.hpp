#pragma once
#include <halvex/common/one_time_code.hpp>

namespace halvex::sdk {

/// The clock of the service commands' one-time codes and their attempt limits: the system clock, unless a test
/// fixed "now" with `set_service_clock`.
common::seconds_clock service_clock();
/// Tests only: replaces the clock (an empty function restores the system clock).
void set_service_clock(common::seconds_clock clock);

}  // namespace halvex::sdk
