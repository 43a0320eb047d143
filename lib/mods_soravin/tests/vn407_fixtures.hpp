#pragma once
// A small VN407 product node and measurements for the module tests, in host memory.
//
// Layout 2 x 2 from (10, 10), pitch 10, on a 64 x 48 raw frame; one horizontal assigned pixel per grid position,
// its end at distance 0 from it under the legacy criterion (end = (g.y - 1, g.x - 1) after the loader's exchange),
// so each cube pixel is the spectrum of exactly one assigned pixel. 125 wavelengths 0.400 + i / 1000 µm, pixel
// offset i, dispersion scale 0.1.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/proc_data_gen.hpp>

#include "readout_fixtures.hpp"

namespace soravin_test {
inline std::string default_disp(std::size_t rows = 125)
{
    std::string text;
    for (std::size_t i = 0; i < rows; ++i) {
        text += std::to_string(0.4 + static_cast<double>(i) / 1000.0) + ";" + std::to_string(i) + "\n";
    }
    return text;
}

/// One assigned pixel per position of a `resolution` x `resolution` grid from (10, 10), pitch 10.
inline std::string default_asspix(int resolution = 2)
{
    std::string text;
    for (int gx = 10; gx <= 10 * resolution; gx += 10) {
        for (int gy = 10; gy <= 10 * resolution; gy += 10) {
            // First cell y, second x: start (gy - 5, gx - 1), end (gy - 1, gx - 1).
            text += std::to_string(gx - 1) + ";" + std::to_string(gy - 5) + ";0.1\n";
            text += std::to_string(gx - 1) + ";" + std::to_string(gy - 1) + ";0\n";
        }
    }
    return text;
}

/// The product properties; a test changes or erases entries before building the node.
inline std::map<std::string, std::string> vn407_properties()
{
    return {{"Disp", default_disp()},   {"Asspix", default_asspix()},
            {"x_offset", "1"},          {"y_offset", "1"},
            {"SpecStepSize", "10"},     {"SpecShiftX", "10"},
            {"SpecShiftY", "10"},       {"SpecResolutionX", "2"},
            {"SpecResolutionY", "2"},   {"PanDeviceID", "pan_device"},
            {"PanChannelID", "pan"},    {"SpecDeviceID", "spec_device"},
            {"SpecChannelID", "spec"},  {"ExposedBitDepth", "12"},
            {"PanShiftX", "0"},         {"PanShiftY", "0"},
            {"SpecRotation", "0"},      {"SpecWidth", "3"},
            {"SpecMaxDist", "3"},       {"PanSizeX", "64"},
            {"PanSizeY", "48"},         {"resolution_raw_x", "64"},
            {"resolution_raw_y", "48"}, {"CubeRotation", "rot0"},
            {"CubeFlipX", "false"},     {"CubeFlipY", "false"},
            {"serialNumber", "VN-0001"}};
}

inline pugi::xml_document vn407_document(const std::map<std::string, std::string>& properties,
                                         std::optional<std::string> date = "2023-05-17")
{
    pugi::xml_document document;
    auto product = document.append_child("product");
    product.append_attribute("plugin") = "SORAVIN";
    product.append_attribute("displayName") = "VN407 test";
    if (date) {
        product.append_attribute("calibration_date") = date->c_str();
    }
    for (const auto& [id, value] : properties) {
        auto property = product.append_child("property");
        property.append_attribute("id") = id.c_str();
        property.append_attribute("value") = value.c_str();
    }
    return document;
}

inline std::shared_ptr<halvex::data::Measurement> empty_measurement()
{
    namespace data = halvex::data;
    return std::make_shared<data::Measurement>(
        "", "vn407", 1.0, nullptr, nullptr, data::Measurement::time_point(), data::Measurement::time_point(), "",
        nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "", 0, 0, 1, 0, data::Measurement::capabilities_t{},
        false, data::OperatingMode::Software, std::nullopt);
}

/// v(x, y) = 1000 + 50 x + y.
inline std::shared_ptr<const Frame> ramp_frame(std::uint32_t width = 64, std::uint32_t height = 48)
{
    return make_frame(width, height,
                      [](std::uint32_t x, std::uint32_t y) { return static_cast<unsigned short>(1000 + 50 * x + y); });
}

/// A measurement holding the ramp frame under "spec".
inline std::shared_ptr<halvex::data::Measurement> raw_measurement()
{
    auto measurement = empty_measurement();
    measurement->addDataElement("spec", {ramp_frame()});
    return measurement;
}

/// A `count` x 1 x 1 16-bit layer with the given values.
inline std::shared_ptr<const Frame> layer(const std::vector<unsigned short>& values)
{
    return make_frame(static_cast<std::uint32_t>(values.size()), 1,
                      [&](std::uint32_t x, std::uint32_t) { return values[x]; });
}

/// A processed-cube item over 16-bit data.
inline std::shared_ptr<const halvex::data::ProcDataGen> cube_item(std::shared_ptr<const Frame> data)
{
    return std::make_shared<const halvex::data::ProcDataGen>(std::make_shared<const halvex::data::Cube>(
        std::move(data), std::make_shared<const std::vector<std::uint32_t>>(), 0, 16));
}

/// A reference with a 16-bit cube and, when given, an info layer of those values.
inline std::shared_ptr<halvex::data::Measurement> reference(const std::vector<unsigned short>& info = {})
{
    auto measurement = empty_measurement();
    measurement->addDataElement("cube", {cube_item(layer({1, 2, 3, 4}))});
    if (!info.empty()) {
        measurement->addDataElement("cube_info_layer", {layer(info)});
    }
    return measurement;
}
}  // namespace soravin_test
