/*
 * Typed access to the named items of a measurement. Lookups go in layers: extract_container_ptr
 * finds an item by name and casts its first entry, extract_data_shared goes on to the cube data
 * inside that container, and extract_data_ptr and extract_cube_ptr reduce the result to a raw
 * pointer. A failed lookup throws nothing here: it writes a debug log line and yields null, so
 * callers must test the result. The remaining functions store elements and drop the flags tied to
 * a cube.
 */
#include <halvex/mods/ketrane/data_access.hpp>

#include <halvex/common/log.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/string_data.hpp>

namespace halvex::mods::ketrane {
namespace {
// The bit count the "not found" message names for each looked-up type.
template <typename T>
constexpr int bit_count()
{
    if constexpr (std::is_same_v<T, data::GenericData<const unsigned char>>) {
        return 8;
    } else if constexpr (std::is_same_v<T, data::PointSpectrumData>) {
        return 32;
    } else {
        // Covers the 16-bit arrays and also ProcDataGen, so a missing cube container is reported
        // as "16bit cube needed".
        return 16;
    }
}

// Shared by both lookup layers: an entry of another type than asked for, and a container whose
// cube is absent or holds another element type.
void log_unknown_format(const std::string& description)
{
    log_debug(translate("Unknown format for " + description + "."), "vurex_libs");
}
}  // namespace

template <typename T>
std::shared_ptr<const T> extract_container_ptr(const data::Measurement* measurement, const std::string& description,
                                               const std::string& name)
{
    const data::Measurement::data_map_t* items = measurement != nullptr ? &measurement->getData() : nullptr;
    // The default iterator is only a placeholder for a null measurement; the test below checks
    // `items` first, so it is never compared.
    const auto found = items != nullptr ? items->find(name) : data::Measurement::data_map_t::const_iterator{};
    if (items == nullptr || found == items->end()) {
        log_debug(translate("No valid cube found (" + std::to_string(bit_count<T>()) + "bit cube needed) for " +
                            description + "."),
                  "vurex_libs");
        return {};
    }
    // Only the first entry counts. An empty entry list, or a first entry of another type, ends in
    // the "Unknown format" message rather than "No valid cube found".
    if (!found->second.empty()) {
        if (auto typed = std::dynamic_pointer_cast<const T>(found->second.front())) {
            return typed;
        }
    }
    log_unknown_format(description);
    return {};
}

template <typename C, typename D>
std::shared_ptr<const D> extract_data_shared(const data::Measurement* measurement, const std::string& description,
                                             const std::string& name)
{
    const auto container = extract_container_ptr<C>(measurement, description, name);
    // The container lookup has already logged its reason, so this returns without a second
    // message.
    if (!container) {
        return {};
    }
    const data::Cube* cube = container->get_const_cube();
    auto typed = cube != nullptr ? std::dynamic_pointer_cast<const D>(cube->data()) : nullptr;
    if (!typed) {
        log_unknown_format(description);
    }
    // The cast pointer shares ownership of the data, so it stays valid after the local container
    // reference is gone.
    return typed;
}

template <typename C, typename D>
const D* extract_data_ptr(const data::Measurement* measurement, const std::string& description, const std::string& name)
{
    // The measurement's item keeps the data alive once the shared reference is dropped.
    return extract_data_shared<C, D>(measurement, description, name).get();
}

const data::GenericData<const unsigned short>* extract_cube_ptr(const data::Measurement* measurement,
                                                                const std::string& description)
{
    return extract_data_ptr<data::ProcDataGen, data::GenericData<const unsigned short>>(measurement, description,
                                                                                        data::literals::cube_name);
}

template <typename E, typename A>
void add_data_element(data::Measurement& measurement, const std::string& name, const A& argument)
{
    // The braces form a list of one element, the position extract_container_ptr reads back.
    measurement.addDataElement(name, {std::make_shared<const E>(argument)});
}

void add_string_data(data::Measurement& measurement, const std::string& name, const std::string& text)
{
    add_data_element<data::StringData>(measurement, name, text);
}

// Both flags judge the cube they were set for; left in place, they would be taken as verdicts on
// the newly assigned one.
void remove_flags_on_cube_assignment(data::Measurement& measurement)
{
    measurement.del_Data(data::literals::poor_reference_flag_name);
    measurement.del_Data(data::literals::overillumination_flag_name);
}

// The template bodies live in this source file, so other sources can link only against the
// combinations instantiated from here on. Using a further type means adding its line here.
template HALVEX_EXPORT std::shared_ptr<const data::GenericData<const unsigned char>>
extract_container_ptr(const data::Measurement*, const std::string&, const std::string&);
template HALVEX_EXPORT std::shared_ptr<const data::GenericData<const unsigned short>>
extract_container_ptr(const data::Measurement*, const std::string&, const std::string&);
template HALVEX_EXPORT std::shared_ptr<const data::PointSpectrumData>
extract_container_ptr(const data::Measurement*, const std::string&, const std::string&);
template HALVEX_EXPORT std::shared_ptr<const data::ProcDataGen>
extract_container_ptr(const data::Measurement*, const std::string&, const std::string&);
template HALVEX_EXPORT std::shared_ptr<const data::GenericData<const unsigned short>>
extract_data_shared<data::ProcDataGen, data::GenericData<const unsigned short>>(const data::Measurement*,
                                                                                const std::string&, const std::string&);
template HALVEX_EXPORT const data::GenericData<const unsigned short>*
extract_data_ptr<data::ProcDataGen, data::GenericData<const unsigned short>>(const data::Measurement*,
                                                                             const std::string&, const std::string&);
template HALVEX_EXPORT void add_data_element<data::StringData, std::string>(data::Measurement&, const std::string&,
                                                                            const std::string&);
}  // namespace halvex::mods::ketrane
