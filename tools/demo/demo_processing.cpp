#include "demo_processing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/mods/simproduct/simproduct.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "demo_files.hpp"

namespace halvex::demo {

namespace {

using mesu_ptr = std::shared_ptr<data::Measurement>;
using Ref = const data::Measurement*;

constexpr int frame_size = 64;
constexpr int mosaic = 4;  // a 4 x 4 mosaic: 16 bands
constexpr int bands = mosaic * mosaic;

/// The first 16-bit "raw" item as a single-channel matrix; empty when there is none.
cv::Mat raw_of(const data::Measurement& m)
{
    const auto item = m.getData().find("raw");
    if (item == m.getData().end() || item->second.empty()) {
        return {};
    }
    const auto* raw = dynamic_cast<const data::IGenericData*>(item->second.front().get());
    return raw != nullptr && raw->to_mat_const().type() == CV_16UC1 ? raw->to_mat_const() : cv::Mat();
}

/// The raw frame as a cube of (rows / 4) x (columns / 4) x 16 doubles, band b from mosaic cell (b / 4, b % 4).
cv::Mat demosaic(const cv::Mat& raw)
{
    const int rows = raw.rows / mosaic;
    const int columns = raw.cols / mosaic;
    cv::Mat cube(rows, columns, CV_64FC(bands));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            auto* pixel = cube.ptr<double>(y) + static_cast<std::ptrdiff_t>(x) * bands;
            for (int b = 0; b < bands; ++b) {
                pixel[b] = raw.at<std::uint16_t>(y * mosaic + b / mosaic, x * mosaic + b % mosaic);
            }
        }
    }
    return cube;
}

/// The dark-subtracted cube, negative values kept; without a dark the cube itself.
cv::Mat dark_subtracted(const data::Measurement& m, Ref dark)
{
    cv::Mat cube = demosaic(raw_of(m));
    if (dark != nullptr) {
        cube -= demosaic(raw_of(*dark));
    }
    return cube;
}

/// Replaces the "cube" item with `values` converted to `depth`, and adds the raw frame as "pan_16".
void store_cube(const mesu_ptr& m, const cv::Mat& values, int depth, data::CaptureMode::CaptureMode mode)
{
    cv::Mat converted;
    values.convertTo(converted, depth);  // saturates: negative dark-subtracted values become 0 in u16
    std::shared_ptr<const data::IGenericData> data;
    if (depth == CV_16U) {
        data = data::GenericData<std::uint16_t>::create(converted, data::MemoryFactory::FactoryArgs{})->freeze();
    } else {
        data = data::GenericData<float>::create(converted, data::MemoryFactory::FactoryArgs{})->freeze();
    }
    auto wavelengths = std::make_shared<std::vector<std::uint32_t>>();
    for (std::uint32_t b = 0; b < bands; ++b) {
        wavelengths->push_back(450 + 20 * b);
    }
    m->del_Data(data::literals::cube_name);
    m->addDataElement(data::literals::cube_name,
                      {std::make_shared<data::ProcDataGen>(std::make_shared<const data::Cube>(
                          data, std::move(wavelengths), static_cast<std::uint8_t>(mode)))});
}

/// Adds the raw frame as "pan_16", so that reflectance processing finds a pan image in measurement and white.
void add_pan(const mesu_ptr& m)
{
    const cv::Mat raw = raw_of(*m);
    if (raw.empty()) {
        return;
    }
    m->del_Data(data::literals::pan_name16);
    m->addDataElement(data::literals::pan_name16,
                      {data::GenericData<std::uint16_t>::create(raw, data::MemoryFactory::FactoryArgs{})->freeze()});
}

/// The demo cubalizer: fills the simulated product's callables, which compute nothing on their own.
void install_cubalizer(mods::simproduct::Simproduct& product)
{
    namespace mode = data::CaptureMode;
    product.cubalize_raw_fn = [](mesu_ptr& m, Ref) {
        store_cube(m, demosaic(raw_of(*m)), CV_16U, mode::Cube_Raw);
        add_pan(m);
    };
    product.cubalize_ds_fn = [](mesu_ptr& m, Ref dark, Ref) {
        store_cube(m, dark_subtracted(*m, dark), CV_16U, mode::Cube_DarkSubtract);
        add_pan(m);
    };
    product.cubalize_ref_fn = [](mesu_ptr& m, Ref dark, Ref white, Ref, Ref) {
        const cv::Mat numerator = dark_subtracted(*m, dark);
        cv::Mat reflectance = cv::Mat::zeros(numerator.size(), numerator.type());
        if (white != nullptr) {
            const cv::Mat denominator = dark_subtracted(*white, dark);
            const auto total = numerator.total() * bands;
            const auto* n = numerator.ptr<double>();
            const auto* d = denominator.ptr<double>();
            auto* r = reflectance.ptr<double>();
            for (std::size_t i = 0; i < total; ++i) {
                r[i] = d[i] > 0 ? n[i] / d[i] * 10000.0 : 0.0;
            }
        }
        store_cube(m, reflectance, CV_16U, mode::Cube_Reflectance);
        add_pan(m);
    };
    product.cubalize_sprad_fn = [](mesu_ptr& m, Ref dark, Ref, Ref, Ref) {
        store_cube(m, dark_subtracted(*m, dark), CV_32F, mode::Cube_SpectralRadiance);
        add_pan(m);
    };
    product.processCalibration_fn = [](mesu_ptr& m, data::CalibrationType::CalibrationType, Ref) { add_pan(m); };
}

/// A 64 x 64 raw measurement of the calibration's camera: its unique id, product data and factory date.
mesu_ptr raw_measurement(const factory::Calibration& calibration, const std::string& name, std::uint16_t base,
                         std::uint16_t step)
{
    auto m = std::make_shared<data::Measurement>(
        "", name, 10.0, data::AssemblyData::currentAssemblyData(), calibration.getProductData(),
        std::chrono::system_clock::now(), data::Measurement::time_point{}, calibration.getUniqueId(), nullptr,
        std::nullopt, std::nullopt, std::nullopt, "", "made by the demo", "", 0, 0, 1, 1,
        data::Measurement::capabilities_t{}, false, data::OperatingMode::Software, std::nullopt);
    m->setUniqueFactoryFilename(calibration.getUniqueId());
    m->setFactoryCalibrationDate(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration.getFactoryCalibrationDate()));
    // Each band of the mosaic gets its own level, so the cube's bands differ.
    cv::Mat raw(frame_size, frame_size, CV_16UC1);
    for (int y = 0; y < frame_size; ++y) {
        for (int x = 0; x < frame_size; ++x) {
            raw.at<std::uint16_t>(y,
                                  x) = static_cast<std::uint16_t>(base + step * ((y % mosaic) * mosaic + x % mosaic));
        }
    }
    m->addDataElement("raw", {data::GenericData<std::uint16_t>::create(raw, data::MemoryFactory::FactoryArgs{})});
    return m;
}

void print_result(const data::Measurement& m, std::ostream& out)
{
    const auto item = m.getData().find(data::literals::cube_name);
    const auto* cube = item == m.getData().end() || item->second.empty()
                           ? nullptr
                           : dynamic_cast<const data::ProcDataGen*>(item->second.front().get());
    if (cube == nullptr) {
        out << "    no cube\n";
    } else {
        const auto* size = cube->cube()->size();
        const auto& wavelengths = *cube->cube()->wavelengths_nm();
        out << "    cube " << size[0] << " x " << size[1] << " x " << size[2] << ", bands " << wavelengths.front()
            << " to " << wavelengths.back() << " nm, mode " << static_cast<int>(cube->cube()->capture_mode()) << "\n";
    }
    out << "    items:";
    for (const auto& [name, elements] : m.getData()) {
        out << " " << name;
    }
    out << "\n";
}

}  // namespace

void show_processing(std::ostream& out)
{
    sdk::register_all_modules();
    const auto init = tools::process_path() / "calibrations" / "simproduct" / "init.xml";
    auto calibration = std::make_shared<factory::Calibration>(read_file(init), "", "simproduct-sample",
                                                              init.parent_path(), false, std::nullopt, std::nullopt);
    auto* product = dynamic_cast<mods::simproduct::Simproduct*>(calibration->get_product().get());
    if (product == nullptr) {
        throw common::exception_invalid_state(to_wmsg("The demo calibration does not use the simulated product."), 1);
    }
    // Before the context shares the module: the callables are not guarded.
    install_cubalizer(*product);
    out << "  The simulated product computes nothing. The cubes below come from the demo's own cubalizer\n"
        << "  (a 4 x 4 mosaic read as 16 bands at 450 + 20 b nm), not from a camera line.\n";

    processing::ProcessingContext context(calibration);
    out << "  context on calibration \"" << context.get_calib_id() << "\"\n";
    out << "  set dark:  " << context.set_dark(raw_measurement(*calibration, "dark", 100, 0)) << "\n";
    out << "  set white: " << context.set_white(raw_measurement(*calibration, "white", 2100, 100)) << "\n";
    out << "  set sprad: " << context.set_sprad(raw_measurement(*calibration, "sprad", 600, 50)) << "\n";
    out << "  fingerprint " << context.get_ref_fingerprint() << "\n";

    const auto measurement = raw_measurement(*calibration, "scene", 1100, 50);
    namespace mode = data::CaptureMode;
    for (const auto capture_mode :
         {mode::Cube_Raw, mode::Cube_DarkSubtract, mode::Cube_Reflectance, mode::Cube_SpectralRadiance}) {
        context.set_arguments(processing::ProcessingArguments(capture_mode, false));
        const auto copy = measurement->clone();
        const bool processed = context.apply(copy);
        out << "  mode " << static_cast<int>(capture_mode) << ": " << (processed ? "processed" : "REFUSED") << "\n";
        print_result(*copy, out);
    }
    context.set_arguments(processing::ProcessingArguments(mode::Cube_FlatFielding, false));
    const auto copy = measurement->clone();
    out << "  mode " << static_cast<int>(mode::Cube_FlatFielding)
        << " (FlatFielding): " << (context.apply(copy) ? "processed" : "refused, as the calibration cannot") << "\n";
}

}  // namespace halvex::demo
