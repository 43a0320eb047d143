#pragma once
// The order of reference items, so that they can key the maps of the reference caches.

#include <halvex/common/export.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>

namespace halvex::data {

/// By name, folder, then time; texts compare as byte strings.
HALVEX_EXPORT bool operator<(const MeasurementRefData& left, const MeasurementRefData& right) noexcept;
/// By name, session-file path, time, then index; texts compare as byte strings.
HALVEX_EXPORT bool operator<(const SessionRefData& left, const SessionRefData& right) noexcept;

}  // namespace halvex::data
