/*
 * Builds the inputs that the KX407 tests feed to a module and reads the results back out of the
 * measurement. Synthetic parameters become a product document and then a module, and the same
 * parameters size the raw frames and reference cubes, so one parameter set has to serve both sides
 * of a test. Modules write their results into the measurement as named items; the readers find an
 * item by name, check its element type and hand back plain vectors or strings to compare.
 */
#pragma once
// KX407 modules of the small synthetic calibration, and measurements and references for them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/settings_file.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/mods/ketrane/kx407.hpp>

#include "ketrane_synth.hpp"

namespace halvex::mods::ketrane::testing {
namespace synth = halvex::tools::synth;
using u16 = std::uint16_t;

// The value is forced on the object that instance("") returns and is not put back here, so a test
// that needs the earlier value has to set it again.
inline void set_setting(const std::string& key, const std::string& value)
{
    common::settings_file::instance("").force_property(key, value);
}

/// The product node of `document` as the loader parses it (pugixml's default flags).
inline std::shared_ptr<KX407> module_from_text(const std::string& document)
{
    // The document is destroyed on return, so the node handed to the constructor is valid only
    // while the constructor runs.
    pugi::xml_document doc;
    if (!doc.load_string(document.c_str())) {
        throw std::runtime_error("the test document does not parse");
    }
    // In pugixml child() gives a null node for a missing element, so a document without
    // configuration/product raises no error here and the constructor receives a null node.
    return std::make_shared<KX407>(doc.child("configuration").child("product"));
}

inline std::shared_ptr<KX407> make_module(const synth::KetraneParameters& p = synth::small_ketrane_parameters())
{
    return module_from_text(synth::ketrane_product_document(p));
}

/// A raw measurement whose frame value depends on the frame line only.
inline std::shared_ptr<data::Measurement> measurement_by_line(const synth::KetraneParameters& p,
                                                              const std::function<u16(std::uint32_t)>& value,
                                                              double integration_time_ms = 10.0)
{
    // With pan_bits at 0 the measurement carries no pan frame, which leaves the raw frame as its
    // one item.
    synth::KetraneFrameOptions options;
    options.flat_value = 0;
    options.pan_bits = 0;
    options.integration_time_ms = integration_time_ms;
    auto m = synth::make_ketrane_measurement(p, options);
    auto frame = data::GenericData<u16>::create(p.frame_lines, p.frame_positions, 1,
                                                data::MemoryFactory::FactoryArgs{});
    auto* v = static_cast<u16*>(frame->memory()->get_mutable());
    for (std::uint32_t a = 0; a < p.frame_lines; ++a) {
        for (std::uint32_t q = 0; q < p.frame_positions; ++q) {
            // Frame lines lie one after another: with 64 positions per line, value(2) fills
            // elements 128 to 191.
            v[a * p.frame_positions + q] = value(a);
        }
    }
    // Writing has to end before freeze(), which yields the read-only form that a measurement
    // stores. The channel id is that of the synthetic raw frame, so the module reads these values
    // as its input.
    m->addDataElement(p.channel_id, {frame->freeze()});
    return m;
}

// The lambda ignores its line argument, which makes the whole frame one value.
inline std::shared_ptr<data::Measurement> flat_measurement(const synth::KetraneParameters& p, u16 value,
                                                           double integration_time_ms = 10.0)
{
    return measurement_by_line(
        p, [value](std::uint32_t) { return value; }, integration_time_ms);
}

/// A reference measurement holding a 16-bit "cube" of `value` (N x N x B) and, when given, a "cube_info_layer".
inline std::shared_ptr<data::Measurement> reference(const synth::KetraneParameters& p, u16 value,
                                                    const std::vector<u16>& info = {})
{
    // The base is a measurement with an all-zero raw frame; a test that reads the reference gets
    // its numbers from the cube added below.
    auto m = flat_measurement(p, 0);
    // For the small camera this is 4 x 4 x 5, so 80 elements.
    auto cube = data::GenericData<u16>::create(p.grid, p.grid, p.bands, data::MemoryFactory::FactoryArgs{});
    std::fill_n(static_cast<u16*>(cube->memory()->get_mutable()), cube->length(), value);
    auto wavelengths = std::make_shared<const std::vector<std::uint32_t>>(synth::ketrane_wavelengths(p));
    m->addDataElement(data::literals::cube_name,
                      {std::make_shared<const data::ProcDataGen>(
                          std::make_shared<const data::Cube>(cube->freeze(), wavelengths, 0, 12))});
    // An empty vector means no layer at all, not a layer of zeros. A given one must hold no more
    // than grid x grid values (16 for the small camera), because the copy writes as many elements
    // as the vector has.
    if (!info.empty()) {
        auto layer = data::GenericData<u16>::create(p.grid, p.grid, 1, data::MemoryFactory::FactoryArgs{});
        std::copy(info.begin(), info.end(), static_cast<u16*>(layer->memory()->get_mutable()));
        m->addDataElement(data::literals::cube_info_name, {layer->freeze()});
    }
    return m;
}

/// The elements of a measurement's item as T (the first element must be a GenericData<const T>).
template <typename T>
std::vector<T> values_of(const data::Measurement& m, const std::string& name)
{
    // A missing name makes at() throw std::out_of_range, while a wrong element type reaches the
    // error below. The cast asks for const T because frozen data has a const element type.
    const auto* item = dynamic_cast<const data::GenericData<const T>*>(m.getData().at(name).front().get());
    if (item == nullptr) {
        throw std::runtime_error("item " + name + " has another type");
    }
    const auto* v = static_cast<const T*>(item->get_const_anonymous());
    // The values are copied, so the vector stays usable after the measurement changes or goes
    // away.
    return std::vector<T>(v, v + item->length());
}

/// The cube of a measurement.
inline const data::Cube& cube_of(const data::Measurement& m)
{
    // Casting to a reference throws std::bad_cast when the item is no ProcDataGen. The result
    // refers into the measurement, which must outlive it.
    return *dynamic_cast<const data::ProcDataGen&>(*m.getData().at(data::literals::cube_name).front()).get_const_cube();
}

// Copies the cube's elements in storage order; the caller names the element type, and a mismatch
// throws instead of converting.
template <typename T>
std::vector<T> cube_values(const data::Measurement& m)
{
    const auto* data = dynamic_cast<const data::GenericData<const T>*>(cube_of(m).data().get());
    if (data == nullptr) {
        throw std::runtime_error("the cube has another type");
    }
    const auto* v = static_cast<const T*>(data->get_const_anonymous());
    return std::vector<T>(v, v + data->length());
}

/// The 16-bit data of a measurement's cube.
inline const data::GenericData<const u16>* cube_values_data(const data::Measurement& m)
{
    // Unlike cube_values this returns null for another element type, and the pointer belongs to
    // the cube, so it must not be kept longer than the measurement.
    return dynamic_cast<const data::GenericData<const u16>*>(cube_of(m).data().get());
}

/// Both flags of an earlier processing.
inline void add_string_data_for_test(data::Measurement& m)
{
    // The two texts differ, so a test can tell which flag survived a later step and which was
    // rewritten.
    m.addDataElement(data::literals::overillumination_flag_name, {std::make_shared<const data::StringData>("99")});
    m.addDataElement(data::literals::poor_reference_flag_name, {std::make_shared<const data::StringData>("98")});
}

/// The text of a string item, or "" when absent.
inline std::string text_of(const data::Measurement& m, const std::string& name)
{
    // find() instead of at() turns absence into a normal answer. An item holding an empty text
    // gives the same result, so has() is the call that tells the two apart.
    const auto found = m.getData().find(name);
    if (found == m.getData().end()) {
        return "";
    }
    return dynamic_cast<const data::StringData&>(*found->second.front()).get_string();
}

inline bool has(const data::Measurement& m, const std::string& name)
{
    return m.getData().count(name) != 0;
}
}  // namespace halvex::mods::ketrane::testing
