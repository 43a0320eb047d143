#pragma once
// Sizes read from a calibration: each is checked against its type and a bound its data can justify before anything
// is made from it, so a damaged calibration is refused with the field named instead of sizing an allocation or a
// loop.
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// The most pixels a sensor frame of a calibration may hold (8 Mpixel, 16 MiB at 16 bits): four times the largest
/// sensor of the camera lines, and small enough that every buffer bounded by it stays far below a gigabyte.
inline constexpr std::uint64_t max_calibration_sensor_pixels = std::uint64_t{1} << 23;

/// The most pairs of cube grid point and sensor line a neighbour search of a calibration may compare: measured at 4
/// to 11 ns a pair, about 1.5 s, so below ten seconds on a core several times slower; some eight times what a
/// 2-Mpixel sensor densely covered with lines of 125 bands needs.
inline constexpr std::uint64_t max_calibration_neighbour_comparisons = std::uint64_t{1} << 27;

/// The most bytes the tables and buffers that a calibration's sizes make may take together (the model's own and
/// those of processing one frame), so that a process with a damaged calibration stays within a gigabyte.
inline constexpr std::uint64_t max_calibration_model_bytes = std::uint64_t{512} << 20;

/// Throws exception_corrupted_calibration "Calibration value '<field>' is <value>; it must lie from <low> to
/// <high>." naming the field.
[[noreturn]] HALVEX_EXPORT void refuse_calibration_size(const std::string& field, const std::string& value,
                                                        std::uint64_t low, std::uint64_t high);
/// Throws exception_corrupted_calibration "Calibration value '<field>' is <value>; it must be <expected>." naming
/// the field, for a value of the wrong kind rather than size.
[[noreturn]] HALVEX_EXPORT void refuse_calibration_value(const std::string& field, const std::string& value,
                                                         const std::string& expected);
/// `value` when it lies in [low, high]; refuses as `refuse_calibration_size` otherwise.
HALVEX_EXPORT std::uint64_t checked_calibration_size(const std::string& field, std::uint64_t value, std::uint64_t low,
                                                     std::uint64_t high);

namespace pugixml {
/// The "value" of the child property `id` of `node` as a whole number in [low, high]. An absent property or a
/// value that is no number throws exception_xml_error as `evaluate_id` does; a number outside the range (a negative
/// one included, which the unsigned readers would wrap around) refuses as `refuse_calibration_size`.
HALVEX_EXPORT std::uint32_t evaluate_size(const pugi::xpath_node& node, const std::string& id, std::uint64_t low,
                                          std::uint64_t high);
/// The same, with `default_value` when the property or its value is absent or is no number.
HALVEX_EXPORT std::uint32_t evaluate_size(const pugi::xpath_node& node, const std::string& id, std::uint64_t low,
                                          std::uint64_t high, std::uint32_t default_value);
}  // namespace pugixml
}  // namespace halvex::common
