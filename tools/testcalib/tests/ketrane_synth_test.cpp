// The synthetic KX407 calibrations: the tables read back with the geometry the generator promises, and the
// build-made sample processes a ramp frame through a processing context into the cube computed by hand.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/csv.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/ketrane/register.hpp>
#include <halvex/processing/processing_arguments.hpp>
#include <halvex/processing/processing_context.hpp>

#include "ketrane_synth.hpp"
#include "test_calibrations.hpp"

namespace {
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;

// The generator returns each table as text, so the test parses it with the library's own CSV
// reader and checks counts and single values. Points are compared exactly, so the printed digits
// must survive the way back to double.
TEST(SyntheticKetrane, TablesHoldTheSampleGeometry)
{
    const synth::KetraneParameters p;
    int columns = -1;
    int rows = -1;
    const auto asspix = halvex::common::loadCSV<double>(synth::asspix_table(p), columns, rows, ';');
    EXPECT_EQ(columns, 3);
    EXPECT_EQ(rows, 1000);
    // Line 1 + 16r + c ends on grid point (r, c): its end point counted from 1 is the grid location.
    const double* line = asspix.get() + 6 * (1 + 16 * 2 + 3);
    EXPECT_EQ(line[3], p.shift + p.step * 2);
    EXPECT_EQ(line[4], p.shift + p.step * 3);
    // The start lies beyond the end by one spacing less than the number of bands, since n bands
    // have n - 1 gaps between them.
    EXPECT_EQ(line[0] - line[3], p.band_spacing * (p.bands - 1.0));
    columns = rows = -1;
    halvex::common::loadCSV<double>(synth::disp_table(p), columns, rows, ';');
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(rows, 125);
    EXPECT_EQ(synth::ketrane_wavelengths(p).back(), 450u + 2 * 124);
    auto bad = p;
    bad.frame_lines = 100;
    EXPECT_THROW(synth::asspix_table(bad), std::invalid_argument);
}

TEST(SyntheticKetrane, TheSampleGivesTheHandCubeThroughAProcessingContext)
{
    const auto init = std::filesystem::path(halvex::test::calibrations::ketrane_sample_dir) / "init.xml";
    std::ifstream in(init);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(text.empty()) << init;

    halvex::cuda::data::register_cuda_memory_provider();  // as the library's init does: cubes live in CUDA memories
    static halvex::common::SeamRegistry seams;
    // The registry is built on seams, so seams is declared first; statics are destroyed in reverse
    // order, which takes the registry down before it.
    static halvex::factory::ModuleRegistry registry(seams);
    halvex::mods::ketrane::register_module(registry);
    auto calibration = std::make_shared<halvex::factory::Calibration>(text, text, "kx407-synth", init.parent_path(),
                                                                      false, std::nullopt, std::nullopt);
    const synth::KetraneParameters p;
    // A flat value gives a uniform frame for the references, and nullopt gives the ramp. Each
    // frame is stamped with the id and date of the calibration, so that it counts as taken with
    // it.
    const auto measurement = [&](std::optional<std::uint16_t> flat) {
        synth::KetraneFrameOptions options;
        options.flat_value = flat;
        auto m = synth::make_ketrane_measurement(p, options);
        m->setUniqueFactoryFilename(calibration->getUniqueId());
        m->setFactoryCalibrationDate(calibration->getFactoryCalibrationDate());
        return m;
    };
    halvex::processing::ProcessingContext context(calibration);
    // Both references have to be in place before apply(), because reflectance divides by white
    // minus dark, here 1510 - 10 = 1500.
    ASSERT_TRUE(context.set_dark(measurement(10)));
    ASSERT_TRUE(context.set_white(measurement(1510)));
    context.set_arguments(halvex::processing::ProcessingArguments(hd::CaptureMode::Cube_Reflectance, false));

    auto m = measurement(std::nullopt);
    ASSERT_TRUE(context.apply(m));
    const auto& proc = dynamic_cast<const hd::ProcDataGen&>(*m->getData().at(hd::literals::cube_name).front());
    const auto* data = dynamic_cast<const hd::GenericData<const std::uint16_t>*>(proc.get_const_cube()->data().get());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->length(), 16u * 16 * 125);
    const auto* v = static_cast<const std::uint16_t*>(data->get_const_anonymous());
    // Reflectance = 10000 (ramp - 10) / (1510 - 10), rounded.
    for (const auto& [r, c] : {std::pair{0U, 0U}, std::pair{7U, 12U}, std::pair{15U, 15U}}) {
        // First, inner and last pixels and bands are sampled. Bands run fastest, so pixel (7, 12)
        // at band 62 is element (7 * 16 + 12) * 125 + 62 = 15562, and the last sample is element
        // 31999.
        for (const std::uint32_t j : {0U, 62U, 124U}) {
            // Adding 0.5 before floor rounds to the nearest integer: a ramp value of 11 gives 6.67
            // and so 7.
            const double expected = std::floor(10000.0 * (synth::ketrane_ramp_value(p, r, c, j) - 10) / 1500 + 0.5);
            EXPECT_EQ(v[(r * 16 + c) * 125 + j], expected) << r << " " << c << " " << j;
        }
    }
}
}  // namespace
