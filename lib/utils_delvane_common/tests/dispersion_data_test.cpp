// The dispersion parameters: older map documents, the filter model, and the bad-pixel file with its text copy.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/test/temp_directory.hpp>

#include "record_support.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes. Binary mode matters because the callers compare gzip data,
// which newline translation would alter on some platforms. A file that cannot be opened yields an
// empty string rather than an error, so callers have to check for that themselves.
std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DispersionData, LegacySixteenBitMapLoadsAsFloat)
{
    cv::Mat map(3, 4, CV_16U);
    cv::randu(map, 400, 800);
    // The document has no mapMode key. A record of this version is still expected to read as mode
    // 1, the mode that carries its own map.
    const dc::test::ChunkDocument document({dc::test::chunk([&](cv::FileStorage& s) {
        s << "version"
          << "0.2.0"
          << "sensitivityData" << map;
    })});
    const dc::dispersion::data read(document.node(), std::nullopt);
    EXPECT_EQ(read.mapMode, 1);
    ASSERT_EQ(read.sensitivityData.type(), CV_32F);
    cv::Mat expected;
    // The conversion applies no scale, and whole numbers from 400 to 799 are exact in a float, so
    // the comparison can demand a difference of exactly zero.
    map.convertTo(expected, CV_32F);
    EXPECT_EQ(cv::norm(read.sensitivityData, expected, cv::NORM_INF), 0.0);
    EXPECT_TRUE(read.bad_px_pos.empty());
}

TEST(DispersionData, FilterModelKeepsTheSensorSize)
{
    const dc::test::ChunkDocument document({dc::test::chunk([](cv::FileStorage& s) {
        s << "version"
          << "0.3.0"
          << "mapMode" << 2 << "mid" << std::vector<cv::Point2f>{{1.5f, 2.5f}};
        s << "filter_wavelength" << std::vector<double>{550.0} << "filter_index_of_refraction"
          << std::vector<double>{1.8};
        s << "focal_length" << 16.0 << "sensor_res" << 0.0055 << "sensor_size" << cv::Size(2048, 1088);
    })});
    const dc::dispersion::data read(document.node(), std::nullopt);
    EXPECT_EQ(read.mapMode, 2);
    EXPECT_EQ(read.sensor_size, cv::Size(2048, 1088));
    // Loading a mode 2 record does not derive the map. It stays empty here and is filled only when
    // a dispersion model builds its table.
    EXPECT_TRUE(read.sensitivityData.empty());
    EXPECT_EQ(read.mid, (std::vector<cv::Point2f>{{1.5f, 2.5f}}));
    EXPECT_EQ(read.filter_wavelength, std::vector<double>{550.0});
    EXPECT_EQ(read.filter_index_of_refraction, std::vector<double>{1.8});
    EXPECT_EQ(read.focal_length, 16.0);
    EXPECT_EQ(read.sensor_res, 0.0055);
}

TEST(DispersionData, EmptyBadPixelListStillWritesItsFileAndTextCopy)
{
    const halvex::test::temp_directory folder;
    dc::dispersion::data record;
    record.mapMode = 2;
    record.sensor_size = {8, 8};
    record.save(folder.path().string());

    const auto bytes = read_bytes(folder.path() / "bad_px_pos.xml.gz");
    // This has to stop the test: an empty file and an empty text copy would otherwise satisfy the
    // comparison below without proving anything.
    ASSERT_FALSE(bytes.empty());
    const std::string text = read_bytes(folder.path() / "bad_px_pos.xml.gz.b64");
    for (const auto& line : halvex::common::split(text, '\n'))
        EXPECT_LE(line.size(), 76u);
    // The line breaks only wrap the text, so they are removed before decoding. The result must
    // equal the compressed file byte for byte, not just hold the same list.
    const auto decoded = halvex::common::base64_decode(halvex::common::remove_chars(text, "\n"));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);

    const dc::dispersion::data read(folder.path().string());
    EXPECT_TRUE(read.bad_px_pos.empty());
    EXPECT_EQ(read.sensor_size, cv::Size(8, 8));
    // The text copy is what a product node carries: it reads as the bad-pixel chunk.
    const dc::test::ChunkDocument document({dc::test::chunk([](cv::FileStorage& s) {
                                                // Node 0 of this document holds the parameters and
                                                // node 1 the text copy, matching the two arguments
                                                // of the record's constructor.
                                                s << "version"
                                                  << "0.3.0"
                                                  << "mapMode" << 2;
                                            }),
                                            text});
    EXPECT_TRUE(dc::dispersion::data(document.node(0), document.node(1)).bad_px_pos.empty());
}

TEST(DispersionData, FolderWithoutBadPixelFileGivesAnEmptyList)
{
    const halvex::test::temp_directory folder;
    dc::dispersion::data record;
    record.mapMode = 1;
    record.sensitivityData = cv::Mat(2, 2, CV_32F, cv::Scalar(600.0f));
    // One bad pixel is saved on purpose, so the empty list read back can come only from the
    // removed file and not from an empty record.
    record.bad_px_pos = {{1.0, 1.0, 1.0}};
    record.save(folder.path().string());
    fs::remove(folder.path() / "bad_px_pos.xml.gz");
    const dc::dispersion::data read(folder.path().string());
    EXPECT_EQ(read.mapMode, 1);
    EXPECT_TRUE(read.bad_px_pos.empty());
    // The comparison yields a mask with one element per pixel; 4 non-zero elements mean that the
    // whole 2 x 2 map survived the round trip.
    EXPECT_EQ(cv::countNonZero(read.sensitivityData == 600.0f), 4);
}

TEST(DispersionData, MissingFileHasNoVersion)
{
    const halvex::test::temp_directory folder;
    // An empty folder is reported as an incompatible version, not as a missing file, so callers
    // that handle this exception also meet it for a wrong path.
    EXPECT_THROW(dc::dispersion::data(folder.path().string()), halvex::common::exception_incompatible_version);
}

TEST(DispersionData, InvalidMapModeIsNotSaved)
{
    const halvex::test::temp_directory folder;
    dc::dispersion::data record;
    record.mapMode = 3;
    EXPECT_THROW(record.save(folder.path().string()), halvex::common::exception_implementation_error);
    // The refusal comes after the parameter file is written: it can be opened and holds the
    // version and the invalid mode 3, while the bad-pixel file was never begun. A failed save
    // therefore leaves a partial folder behind.
    const cv::FileStorage written((folder.path() / "dispersion.xml.gz").string(), cv::FileStorage::READ);
    EXPECT_EQ(static_cast<std::string>(written["version"]), "0.3.0");
    EXPECT_EQ(static_cast<int>(written["mapMode"]), 3);
    EXPECT_FALSE(fs::exists(folder.path() / "bad_px_pos.xml.gz"));
}
}  // namespace
