/*
 * Checks the synthetic SORAVIN calibration from its text up to a finished cube. The first tests
 * compare the sample file with the generator's document, read its tables through an XML parser and
 * feed the generator bad geometry. The later ones load the same sample as a calibration and send a
 * ramp frame through it, once straight into the module's readout and once through a processing
 * context. Both end in a voxel by voxel comparison with values the generator computes for the same
 * ramp base, so the base given to the frame and to the comparison must agree.
 */
#include "soravin_synth.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/seam_registry.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/soravin/register.hpp>
#include <halvex/mods/soravin/vn407.hpp>
#include <halvex/processing/processing_arguments.hpp>
#include <halvex/processing/processing_context.hpp>

#include "test_calibrations.hpp"

namespace {
namespace synth = halvex::tools::synth;

// A file that can't be opened gives an empty string here, not an exception.
std::string sample_text()
{
    const auto init = std::filesystem::path(halvex::test::calibrations::soravin_sample_dir) / "init.xml";
    std::ifstream in(init);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each call reads the sample again and returns a new calibration, so tests share only the module
// registration.
std::shared_ptr<halvex::factory::Calibration> sample_calibration()
{
    // Once per process: a module name registers only once.
    static const bool registered = [] {
        // The registry is gone when the lambda returns, while seams is static and stays for the
        // calibrations created later.
        static halvex::common::SeamRegistry seams;
        halvex::factory::ModuleRegistry registry(seams);
        halvex::mods::soravin::register_module(registry);
        return true;
    }();
    (void)registered;
    const std::string text = sample_text();
    return std::make_shared<halvex::factory::Calibration>(
        text, text, "vn407-synth", std::filesystem::path(halvex::test::calibrations::soravin_sample_dir), false,
        std::nullopt, std::nullopt);
}

// Counts the voxels of a 16-bit cube that differ from the hand values of the ramp of `base`.
std::size_t mismatches(const halvex::data::IGenericData& cube, const synth::SoravinParameters& p, std::uint16_t base)
{
    // Indexing from the first row's pointer relies on the voxels lying in one continuous block,
    // bands fastest: row 1, column 2, band 3 of a 50 wide grid with 125 bands is element 6503. The
    // loop bounds come from p, so the cube must be at least that large.
    const cv::Mat header = cube.to_mat_const();
    const auto* values = header.ptr<std::uint16_t>();
    std::size_t wrong = 0;
    for (std::uint32_t row = 0; row < p.grid; ++row)
        for (std::uint32_t column = 0; column < p.grid; ++column)
            for (std::uint32_t k = 0; k < p.wavelength_count; ++k)
                wrong += values[(row * p.grid + column) * p.wavelength_count + k] !=
                         synth::soravin_expected_voxel(p, base, row, column, k);
    return wrong;
}

// An XML parser turns a raw line break inside an attribute into a space, but keeps one written as
// a character reference. Finding real line breaks after parsing therefore shows that the rows were
// escaped.
TEST(SyntheticSoravin, TablesAreRowsOfEscapedLineBreaks)
{
    const std::string text = sample_text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text, synth::soravin_calibration_document({}));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(text.c_str()));
    const auto product = document.child("configuration").child("product");
    EXPECT_STREQ(product.attribute("plugin").value(), "SORAVIN");
    // If no property matches, pugixml returns an empty node whose value is "", so the counts below
    // fail without a crash.
    const std::string disp = product.find_child_by_attribute("property", "id", "Disp").attribute("value").value();
    EXPECT_EQ(std::count(disp.begin(), disp.end(), '\n'), 125);
    EXPECT_EQ(disp.substr(0, disp.find('\n')), "0.45050;0.00");
    const std::string asspix = product.find_child_by_attribute("property", "id", "Asspix").attribute("value").value();
    EXPECT_EQ(std::count(asspix.begin(), asspix.end(), '\n'), 2 * 625);
    EXPECT_NE(text.find("&#10;"), std::string::npos);
}

TEST(SyntheticSoravin, RefusesGeometryOutsideTheSensor)
{
    synth::SoravinParameters p;
    p.sensor_height = 1000;
    EXPECT_THROW(synth::soravin_calibration_document(p), std::invalid_argument);
    // Back to the defaults, so that the second throw can come only from the grid.
    p = {};
    p.grid = 51;
    EXPECT_THROW(synth::soravin_calibration_document(p), std::invalid_argument);
    // Grid indices run from 0 to 49, so row 50 is the first one outside.
    EXPECT_THROW(synth::soravin_expected_voxel({}, 0, 50, 0, 0), std::invalid_argument);
}

TEST(SyntheticSoravin, ModuleReadsTheHandValues)
{
    const auto calibration = sample_calibration();
    const auto product = calibration->get_product();
    // The module pointer is borrowed from product, which stays in a local for as long as the
    // readout needs it.
    const auto* module = dynamic_cast<const halvex::mods::soravin::VN407*>(product.get());
    ASSERT_NE(module, nullptr);
    const synth::SoravinParameters p;
    auto measurement = synth::make_soravin_ramp_measurement(p, 1000);
    const auto cube = module->performSensorReadout(measurement);
    ASSERT_TRUE(cube);
    // The sizes are asserted first because the comparison below indexes by the parameters, not by
    // the cube's own dimensions.
    ASSERT_EQ(cube->getRows(), 50U);
    ASSERT_EQ(cube->getColumns(), 50U);
    ASSERT_EQ(cube->getChannels(), 125U);
    EXPECT_EQ(mismatches(*cube, p, 1000), 0U);
}

TEST(SyntheticSoravin, ProcessingContextMakesRawCube)
{
    const auto calibration = sample_calibration();
    halvex::processing::ProcessingContext context(calibration);
    const synth::SoravinParameters p;
    auto measurement = synth::make_soravin_ramp_measurement(p, 2000);
    // The frame takes over id, product data and date from the calibration before apply(), which
    // ties it to the context's calibration.
    measurement->setUniqueFactoryFilename(calibration->getUniqueId());
    measurement->setProductData(calibration->getProductData());
    measurement->setFactoryCalibrationDate(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration->getFactoryCalibrationDate()));
    ASSERT_TRUE(context.apply(measurement));
    const auto found = measurement->getData().find(halvex::data::literals::cube_name);
    ASSERT_NE(found, measurement->getData().end());
    const auto* cube = dynamic_cast<const halvex::data::ProcDataGen&>(*found->second.front()).get_const_cube();
    // No arguments and no dark or white reference were set, and the result is a raw cube. Its
    // voxels must therefore equal the plain ramp values.
    EXPECT_EQ(cube->capture_mode(), halvex::data::CaptureMode::Cube_Raw);
    EXPECT_EQ(cube->bit_depth(), 12);
    EXPECT_EQ(cube->wavelengths_nm()->front(), 450U);
    // 125 bands in steps of 2 from 450 end at 450 + 2 * 124 = 698.
    EXPECT_EQ(cube->wavelengths_nm()->back(), 698U);
    EXPECT_EQ(mismatches(*cube->data(), p, 2000), 0U);
}
}  // namespace
