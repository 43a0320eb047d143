#pragma once
#include <atomic>
#include <cstdint>

#include <halvex/common/export.hpp>
#include <halvex/common/one_time_code.hpp>

namespace halvex::acquisition {

/// The acquisition context's force option: a process-wide switch that service staff turn on with a time-based
/// one-time code (service command "ac"). The seed is read at every check from the file that the setting
/// "acquisition_force_seed_file" names; without a readable seed every code is refused. Nothing in the library consults
/// the switch; programs linking the class read it with `is_unlocked`. Any thread.
class HALVEX_EXPORT AcquisitionContextUnlocker {
public:
    AcquisitionContextUnlocker() = delete;

    /// Code 0 changes and logs nothing. Any other code sets the switch to whether it is accepted (a wrong code turns
    /// the option off again); after 5 refused codes in a row codes are refused unchecked for a while (1 minute,
    /// doubling up to 1 hour). Returns the switch's new state.
    static bool unlock_force(std::uint32_t code);
    /// The same at the time `clock` gives.
    static bool unlock_force(std::uint32_t code, const common::seconds_clock& clock);
    static bool is_unlocked();

private:
    static std::atomic<bool> unlocked_;
};

}  // namespace halvex::acquisition
