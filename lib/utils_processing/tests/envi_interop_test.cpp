// ENVI files read back by outside readers: GDAL and Spectral Python, from the Debian packages.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <halvex/processing/envi_exporter.hpp>

#include "exporter_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

// Runs one ENVI export per sample type and lets a Python script, started as a separate process,
// judge the files. Each row fixes the type name, the capture mode and the data file name that
// follows from them. The test rebuilds the same step and offset as text for the script, so both
// sides work from one formula and no reference file is needed.
struct InteropCase {
    const char* name;
    const char* gdal_type;
    data::CaptureMode::CaptureMode mode;
    const char* file;
};

class EnviInterop : public ::testing::TestWithParam<InteropCase> {};

template <typename T>
std::shared_ptr<const data::IGenericData> source(double step, double offset)
{
    return ramp_item<T>(5, 4, 3, step, offset);
}

TEST_P(EnviInterop, GdalAndSpectralReadTheSourceSamples)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    const std::string type = GetParam().gdal_type;
    // The cube has 5 * 4 * 3 = 60 samples, and each step keeps the last one in range: 59 * 3 + 1 =
    // 178 for Byte, 59 * 1001 + 1 = 59060 for UInt16. For UInt32 the offset is 3999939940 and the
    // last sample 3999998999, above the signed 32-bit range, so a reader that takes the type as
    // signed fails.
    const double step = type == "Float32" ? 37.25 : type == "Byte" ? 3.0 : 1001.0;
    const double offset = type == "UInt32" ? 4000000000.0 - 60 * step : 1.0;
    const auto cube = type == "Byte"     ? source<unsigned char>(step, offset)
                      : type == "UInt16" ? source<unsigned short>(step, offset)
                      : type == "UInt32" ? source<unsigned int>(step, offset)
                                         : source<float>(step, offset);
    add_cube(*m, cube, {500, 600, 700}, GetParam().mode);
    ASSERT_TRUE(std::make_shared<EnviExporter>(settings_in(dir.path()), std::make_shared<const EnviExportSettings>())
                    ->apply(m));
    // std::to_string prints six decimals, which is exact for these steps and offsets (37.25
    // becomes 37.250000).
    const std::string command = "/usr/bin/python3 '" VUREX_ENVI_INTEROP_CHECK "' '" +
                                (dir.path() / GetParam().file).string() + "' " + type + " 5 4 " + std::to_string(step) +
                                " " + std::to_string(offset) + " 500nm,600nm,700nm " +
                                (GetParam().mode == data::CaptureMode::Cube_Reflectance ? "1" : "0");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

INSTANTIATE_TEST_SUITE_P(
    Types, EnviInterop,
    ::testing::Values(InteropCase{"u8_raw", "Byte", data::CaptureMode::Cube_Raw, "m_raw"},
                      InteropCase{"u16_raw", "UInt16", data::CaptureMode::Cube_Raw, "m_raw"},
                      InteropCase{"u32_dark", "UInt32", data::CaptureMode::Cube_DarkSubtract, "m_ds"},
                      InteropCase{"float_reflectance", "Float32", data::CaptureMode::Cube_Reflectance, "m_ref"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::processing::testing
