// Exports running on several threads at once: each file is whole and holds its own measurement.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/types/gps_data.hpp>
#include <halvex/processing/tiff_exporter.hpp>

#include "exporter_fixtures.hpp"
#include "tiff_reader.hpp"

namespace halvex::processing::testing {
namespace {

// Shares one TIFF exporter between two threads, each writing its own measurement five times over
// the same file name. The two cubes have equal shape but different ramps, so pixels that stray
// from one export into the other show up when the pages are compared with the cube in memory.
TEST(TiffConcurrency, TwoThreadsExportDifferentMeasurements)
{
    TempDir dir;
    const auto exporter = std::make_shared<TiffExporter>(
        settings_in(dir.path()),
        std::make_shared<const TiffExportSettings>(TiffFormat::MultiPage, CompressionAlgorithm::LZW));
    std::vector<std::shared_ptr<data::Measurement>> measurements;
    for (const char* name : {"first", "second"}) {
        auto m = bare_measurement("", name);
        m->addDataElement("gps", {std::make_shared<data::GPSData>(8.5, 47.0, 400.0, at_ns(0))});
        add_cube(*m, ramp_item<unsigned char>(64, 48, 5, name[0] == 'f' ? 1.0 : 3.0), {450, 500, 550, 600, 650},
                 data::CaptureMode::Cube_Raw);
        measurements.push_back(m);
    }
    // Returns only after both threads have been joined, so the files below are read when nobody
    // writes them any more.
    export_from_threads(*exporter, measurements, 5);
    for (const auto& m : measurements) {
        const auto& cube = cube_of(*m);
        const auto pages = read_tiff(dir.path() / (m->getName() + "_raw.tiff"));
        // Stops the test on a wrong page count, because the loop and the GPS check index up to
        // pages[4].
        ASSERT_EQ(pages.size(), 5u);
        for (std::uint64_t k = 0; k < 5; ++k) {
            EXPECT_EQ(pages[k].pixels, channel_bytes(cube, k));
        }
        EXPECT_TRUE(pages[4].gps.has_value());
    }
}

}  // namespace
}  // namespace halvex::processing::testing
