#pragma once
// Typed access to a measurement's data items for the Ketrane modules. Lookups never throw: an absent item or one
// of another type is logged at debug and answered with an empty result; the caller decides whether that is an error.
#include <memory>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::mods::ketrane {
/// The first element of item `name` as a T sharing its ownership, or empty. Instances:
/// GenericData<const unsigned char>, GenericData<const unsigned short>, PointSpectrumData, ProcDataGen.
template <typename T>
HALVEX_EXPORT std::shared_ptr<const T> extract_container_ptr(const data::Measurement* measurement,
                                                             const std::string& description, const std::string& name);

/// The data of the cube held by item `name` (a C) when it is a D; null otherwise. Does not own: valid while the
/// measurement holds the item. Instance: ProcDataGen, GenericData<const unsigned short>.
template <typename C, typename D>
HALVEX_EXPORT const D* extract_data_ptr(const data::Measurement* measurement, const std::string& description,
                                        const std::string& name);

/// `extract_data_ptr` sharing ownership of the data, for callers that keep it. Instance as there.
template <typename C, typename D>
HALVEX_EXPORT std::shared_ptr<const D> extract_data_shared(const data::Measurement* measurement,
                                                           const std::string& description, const std::string& name);

/// The 16-bit data of the measurement's "cube", or null.
HALVEX_EXPORT const data::GenericData<const unsigned short>* extract_cube_ptr(const data::Measurement* measurement,
                                                                              const std::string& description);

/// Sets item `name` to one new E made from `argument`, replacing an earlier item whole. Instance: StringData from a
/// text.
template <typename E, typename A>
HALVEX_EXPORT void add_data_element(data::Measurement& measurement, const std::string& name, const A& argument);

/// Sets item `name` to one StringData holding `text`.
HALVEX_EXPORT void add_string_data(data::Measurement& measurement, const std::string& name, const std::string& text);

/// Removes "Flag_DataUsesPoorReference" and "Flag_DataIsOverilluminated", so no flag of an earlier cube stays beside
/// a new one.
HALVEX_EXPORT void remove_flags_on_cube_assignment(data::Measurement& measurement);
}  // namespace halvex::mods::ketrane
