#pragma once
// Product nodes, modules and measurements of the synthetic Delvane calibrations for the module's tests.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

#include "delvane1_pimpl.hpp"
#include "delvane_synth.hpp"

namespace halvex::mods::delvane::test {
namespace synth = halvex::tools::synth;

using NodeChange = std::function<void(pugi::xml_node)>;

/// A calibration document and its product node.
struct ProductNode {
    pugi::xml_document document;
    pugi::xml_node product;
};

inline std::unique_ptr<ProductNode> product_node(const synth::DelvaneParameters& p, const NodeChange& change = {})
{
    auto node = std::make_unique<ProductNode>();
    node->document.load_string(synth::delvane_calibration_document(p).c_str());
    node->product = node->document.select_node("//product").node();
    if (change)
        change(node->product);
    return node;
}

/// The property element `id` of the product node (the empty node when there is none).
inline pugi::xml_node property(pugi::xml_node product, const std::string& id)
{
    return product.find_child_by_attribute("property", "id", id.c_str());
}

/// Sets the value of property `id`, appending the property when missing.
inline void set_value(pugi::xml_node product, const std::string& id, const std::string& value)
{
    auto element = property(product, id);
    if (!element) {
        element = product.append_child("property");
        element.append_attribute("id") = id.c_str();
    }
    if (!element.attribute("value"))
        element.append_attribute("value");
    element.attribute("value") = value.c_str();
}

inline void remove(pugi::xml_node product, const std::string& id)
{
    product.remove_child(property(product, id));
}

inline std::shared_ptr<IProduct> make_module(const synth::DelvaneParameters& p, const NodeChange& change = {})
{
    const auto node = product_node(p, change);
    return Delvane1::generate(node->product);
}

inline std::unique_ptr<Delvane1::pimpl> make_state(const synth::DelvaneParameters& p, const NodeChange& change = {})
{
    const auto node = product_node(p, change);
    return std::make_unique<Delvane1::pimpl>(node->product);
}

/// A raw measurement of flat regions: `values` per channel (empty: the generator's defaults).
inline std::shared_ptr<data::Measurement> raw_measurement(const synth::DelvaneParameters& p, int bit_depth = 16,
                                                          std::vector<unsigned> values = {},
                                                          double integration_time_ms = 10.0)
{
    synth::RawFrameOptions options;
    options.bit_depth = bit_depth;
    options.channel_values = std::move(values);
    options.integration_time_ms = integration_time_ms;
    return synth::make_raw_measurement(p, options);
}

/// Replaces the spectral frame of `m` by `frame`.
inline void replace_frame(data::Measurement& m, const synth::DelvaneParameters& p, const cv::Mat& frame)
{
    m.addDataElement(p.channel_id, {data::genericdata_from_mat(frame, false)});
}

/// A frame of random 12-bit counts, so that every shift of a channel changes the cube.
inline cv::Mat noise_frame(const synth::DelvaneParameters& p, int seed = 7)
{
    cv::Mat frame(p.sensor, CV_16UC1);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(frame, cv::RNG::UNIFORM, 0, 4096);
    return frame;
}

/// A spectral-radiance reference as a recording would bring it: flat "SpRad" and "SpRadDark" frames of `white` and
/// `dark` per channel (integration time `time_ms`) and a "SpRadCal2" spectrum linear in the wavelength,
/// 0.5 + 0.001 * nm, so that its spline is exact. Not yet prepared by the module.
inline std::shared_ptr<data::Measurement> sprad_reference(const synth::DelvaneParameters& p,
                                                          std::vector<unsigned> white, std::vector<unsigned> dark,
                                                          int bit_depth = 16, double time_ms = 10.0)
{
    synth::RawFrameOptions options;
    options.bit_depth = bit_depth;
    options.integration_time_ms = time_ms;
    options.channel_values = std::move(white);
    auto m = synth::make_raw_measurement(p, options);
    m->addDataElement("SpRad", {data::genericdata_from_mat(synth::make_raw_frame(p, options), false)});
    options.channel_values = std::move(dark);
    m->addDataElement("SpRadDark", {data::genericdata_from_mat(synth::make_raw_frame(p, options), false)});
    m->addDataElement("SpRadCal2", {std::make_shared<const data::PointSpectrumData>(
                                       std::vector<std::uint32_t>{400, 500, 600, 700, 800},
                                       std::vector<float>{0.9f, 1.0f, 1.1f, 1.2f, 1.3f})});
    return m;
}

/// The factor of "SpRadCal2" of sprad_reference at `nm`.
inline double sprad_factor(double nm)
{
    return 0.5 + 0.001 * nm;
}

/// The stored cube buffer of item "cube", or null.
inline std::shared_ptr<const data::IGenericData> stored_cube(const data::Measurement& m)
{
    const auto found = m.getData().find("cube");
    if (found == m.getData().end() || found->second.empty())
        return nullptr;
    const auto* proc = dynamic_cast<const data::ProcDataGen*>(found->second.front().get());
    return proc == nullptr ? nullptr : proc->cube()->data();
}

inline const data::Cube* stored_cube_record(const data::Measurement& m)
{
    const auto found = m.getData().find("cube");
    if (found == m.getData().end() || found->second.empty())
        return nullptr;
    const auto* proc = dynamic_cast<const data::ProcDataGen*>(found->second.front().get());
    return proc == nullptr ? nullptr : proc->get_const_cube();
}

/// The text of a StringData item, or "" when absent.
inline std::string text_of(const data::Measurement& m, const std::string& name)
{
    const auto found = m.getData().find(name);
    if (found == m.getData().end() || found->second.empty())
        return "";
    const auto* text = dynamic_cast<const data::StringData*>(found->second.front().get());
    return text == nullptr ? "" : text->get_string();
}

/// The buffer as a (rows x columns, channels) matrix copy on the host.
inline cv::Mat host_copy(const data::IGenericData& item)
{
    return item.to_mat_const().clone();
}

/// Whether two matrices hold the same bytes.
inline bool same(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}
}  // namespace halvex::mods::delvane::test
