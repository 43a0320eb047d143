#pragma once
// The steps every cube path of the module shares: timing, early host copies, settings, the offsets used.
#include <cstdint>
#include <memory>
#include <string>

#include <halvex/data/fwd.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_processing/calibration.hpp>

#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane::detail {
data::Measurement::time_point now();
/// The setting enable_cube_prefetching.
bool read_prefetching();
/// Starts the copies of info layer and cube to the host early where the device overlaps them with work.
void prefetch(bool enabled, const data::IGenericData& info, const data::IGenericData& cube);
/// The setting dark_underflow_tolerance_counts (5 when missing or unreadable).
int underflow_tolerance();
/// "columns x rows x channels".
std::string dims_text(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels);
Delvane1::pimpl::cube_size sizes(const delvane_processing::calibration& calib);
/// The offsets used, under the "_USED" keys, so processing the measurement again without a distance reference
/// gives the same cube.
void store_offsets_used(const delvane_common::offsets& offsets, std::shared_ptr<data::Measurement>& target);
/// Whether a reference cube and its info image have the dims of `cube` (one 16-bit word per pixel).
bool reference_fits(const Delvane1::pimpl::reference_cube& reference, const data::IGenericData& cube);
/// Logs the warning `message_id` ({1} the reference's dims, {2} its info image's, {3} the cube's).
void warn_misfit(const char* message_id, const Delvane1::pimpl::reference_cube& reference,
                 const data::IGenericData& cube);
}  // namespace halvex::mods::delvane::detail
