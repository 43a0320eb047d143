// TIFF files read back by outside readers: tiffdump, tiffinfo, exiftool and GDAL, from the Debian packages.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/types/gps_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/processing/tiff_exporter.hpp>

#include "exporter_fixtures.hpp"
#include "tiff_readers.hpp"

namespace halvex::processing::testing {
namespace {

// `name` becomes a gtest parameter name, which must be unique in the suite and hold only letters,
// digits and underscores. `pan` and `gps` decide both what goes into the measurement and which
// files, pages and checks are expected.
struct LayoutCase {
    const char* name;
    TiffFormat::TiffFormat format;
    bool pan;
    bool gps;
};

class TiffInteropLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TiffInteropLayouts, EveryPageIsOneDirectoryAndReadsBack)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    const auto cube = ramp_item<unsigned char>(6, 5, 4, 3.0, 1.0);
    // The wavelengths return in the file names of the Single layout, where 450 + 50 * k gives 450,
    // 500, 550 and 600 for k = 0 to 3. A change to this list needs a change to that loop too.
    add_cube(*m, cube, {450, 500, 550, 600}, data::CaptureMode::Cube_Raw);
    const auto pan = ramp_item<unsigned char>(6, 5, 1, 7.0);
    if (GetParam().pan) {
        m->addDataElement(data::literals::pan_name, {pan});
    }
    if (GetParam().gps) {
        // Longitude comes first, latitude second. The negative latitude must come out as S and the
        // positive longitude as E, so swapped arguments or a lost sign fail the checks below.
        m->addDataElement("gps", {std::make_shared<data::GPSData>(151.25, -33.5, 0.0, at_ns(0))});
    }
    SettingsArgs args;
    args.add_fullres_pan = GetParam().pan;
    // A failed export stops the test here, before the outside readers are started on files that
    // may not exist. LZW makes the readers decompress the pixels; the type tests further down
    // export without compression.
    ASSERT_TRUE(std::make_shared<TiffExporter>(
                    settings_in(dir.path(), args),
                    std::make_shared<const TiffExportSettings>(GetParam().format, CompressionAlgorithm::LZW))
                    ->apply(m));
    // Every reader call below gets this list, so with GPS each exported file has to carry the
    // position, the separate pan file included. Without GPS the list is empty and no metadata is
    // checked.
    const std::vector<std::string> gps_checks = GetParam().gps ? std::vector<std::string>{"n:GPS:GPSLatitudeRef=S",
                                                                                          "n:GPS:GPSLongitudeRef=E",
                                                                                          "n:GPS:GPSAltitudeRef=1"}
                                                               : std::vector<std::string>{};
    switch (GetParam().format) {
    case TiffFormat::Single:
        for (int k = 0; k < 4; ++k) {
            expect_readers_agree(dir.path() / ("m_raw_" + std::to_string(450 + 50 * k) + "nm.tiff"), "Byte",
                                 {channel_bytes(*cube, static_cast<std::uint64_t>(k))}, gps_checks);
        }
        break;
    case TiffFormat::MultiChannel:
        expect_readers_agree(dir.path() / "m_raw.tiff", "Byte", {bytes_of(*cube)}, gps_checks);
        break;
    // MultiPage lands here. The order matters, because page i of the file has to hold pages[i]:
    // pan first if present, then the channels in cube order. With pan that makes 1 + 4 = 5 pages.
    default: {
        std::vector<std::string> pages;
        if (GetParam().pan) {
            pages.push_back(bytes_of(*pan));
        }
        for (int k = 0; k < 4; ++k) {
            pages.push_back(channel_bytes(*cube, static_cast<std::uint64_t>(k)));
        }
        expect_readers_agree(dir.path() / "m_raw.tiff", "Byte", pages, gps_checks);
    }
    }
    // In the MultiPage layout pan is page 0 and was compared above; the other two layouts give it
    // a file of its own.
    if (GetParam().pan && GetParam().format != TiffFormat::MultiPage) {
        expect_readers_agree(dir.path() / "m_raw_full_pan.tiff", "Byte", {bytes_of(*pan)}, gps_checks);
    }
}

// MultiPage runs with all four combinations of pan and GPS. Single and MultiChannel have two rows
// each, in which each flag is once on and once off.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffInteropLayouts,
                         ::testing::Values(LayoutCase{"single", TiffFormat::Single, false, false},
                                           LayoutCase{"single_pan_gps", TiffFormat::Single, true, true},
                                           LayoutCase{"multichannel", TiffFormat::MultiChannel, false, true},
                                           LayoutCase{"multichannel_pan", TiffFormat::MultiChannel, true, false},
                                           LayoutCase{"multipage", TiffFormat::MultiPage, false, false},
                                           LayoutCase{"multipage_gps", TiffFormat::MultiPage, false, true},
                                           LayoutCase{"multipage_pan", TiffFormat::MultiPage, true, false},
                                           // The five-page file with EXIF and GPS directories.
                                           LayoutCase{"multipage_pan_gps", TiffFormat::MultiPage, true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// `gdal_type` both picks the element type of the generated cube and is the type the readers must
// report, so it has to be spelled the GDAL way.
struct TypeCase {
    const char* name;
    const char* gdal_type;
};

class TiffInteropTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TiffInteropTypes, GdalReadsTheSourceSamplesWithTheirType)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    const std::string type = GetParam().gdal_type;
    // Any name other than the three compared here falls through to float, so a new integer type
    // needs its own branch as well as a new row. The cube has 5 * 4 * 3 = 60 samples; 4000000000 -
    // 60 * 1001 = 3999939940 is more than a signed 32-bit integer can hold.
    const auto cube = type == "Byte"     ? ramp_item<unsigned char>(5, 4, 3, 3.0, 1.0)
                      : type == "UInt16" ? ramp_item<unsigned short>(5, 4, 3, 1001.0, 1.0)
                      : type == "UInt32" ? ramp_item<unsigned int>(5, 4, 3, 1001.0, 4000000000.0 - 60 * 1001.0)
                                         : ramp_item<float>(5, 4, 3, 37.25, 1.0);
    add_cube(*m, cube, {500, 600, 700}, data::CaptureMode::Cube_Reflectance);
    for (const auto format : {TiffFormat::MultiChannel, TiffFormat::MultiPage}) {
        // Both formats write a file called m_ref.tiff, so each gets its own directory; in a shared
        // one the second export would meet the file of the first.
        const auto target = dir.path() / (format == TiffFormat::MultiPage ? "pages" : "samples");
        ASSERT_TRUE(std::make_shared<TiffExporter>(settings_in(target), std::make_shared<const TiffExportSettings>(
                                                                            format, CompressionAlgorithm::None))
                        ->apply(m));
        const std::vector<std::string> pages = format == TiffFormat::MultiPage
                                                   ? std::vector<std::string>{channel_bytes(*cube, 0),
                                                                              channel_bytes(*cube, 1),
                                                                              channel_bytes(*cube, 2)}
                                                   : std::vector<std::string>{bytes_of(*cube)};
        expect_readers_agree(target / "m_ref.tiff", type, pages, {});
    }
}

INSTANTIATE_TEST_SUITE_P(Types, TiffInteropTypes,
                         ::testing::Values(TypeCase{"u8", "Byte"}, TypeCase{"u16", "UInt16"}, TypeCase{"u32", "UInt32"},
                                           TypeCase{"float", "Float32"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TiffInteropMetadata, ExiftoolReadsXmpExifAndGps)
{
    TempDir dir;
    // Several values exercise a conversion. The capture time ends in 45000000 ns, or 45 ms, which
    // must appear as 045, since 45 would read as 0.45 s. The 12.5 has to come out as an exposure
    // time of 0.0125. The comment contains characters that are special in XML and must return
    // unchanged. As 4, 9 and 3 differ, swapped sequence, video and averages numbers would fail.
    auto m = std::make_shared<data::Measurement>(
        "", "m", 12.5, nullptr, std::make_shared<const data::ProductData>("Cam", "SN-1"),
        at_ns(1'700'000'000'045'000'000), at_ns(0), "factory.xml", nullptr, std::nullopt, std::nullopt, std::nullopt,
        "", "a <&>\" comment", "session", 4, 9, 3, 0, data::Measurement::capabilities_t{}, false,
        data::OperatingMode::Software, std::nullopt);
    add_cube(*m, ramp_item<unsigned short>(6, 5, 2, 101.0), {450, 550}, data::CaptureMode::Cube_Reflectance);
    m->addDataElement("gps", {std::make_shared<data::GPSData>(151.25, -33.5, 0.0, at_ns(0))});
    m->addDataElement("note", {std::make_shared<data::StringData>("abc")});
    ASSERT_TRUE(std::make_shared<TiffExporter>(
                    settings_in(dir.path()),
                    std::make_shared<const TiffExportSettings>(TiffFormat::MultiChannel, CompressionAlgorithm::None))
                    ->apply(m));
    const auto& cube = cube_of(*m);
    // The angles are expected without a sign: -33.5 becomes 33 deg 30' with S, and 151.25 becomes
    // 151 deg 15' with E. 1700000000 s after the epoch is 2023-11-14 22:13:20 in UTC, so a local
    // time would fail in other zones. Keys starting with n: are paired with plain values such as
    // 0.0125, the others with exiftool's printed form.
    expect_readers_agree(dir.path() / "m_ref.tiff", "UInt16", {bytes_of(cube)},
                         {"XMP-Halvex:ProductName=Cam",
                          "XMP-Halvex:SerialNumber=SN-1",
                          "XMP-Halvex:CalibrationFile=factory.xml",
                          "XMP-Halvex:Comment=a <&>\" comment",
                          "XMP-Halvex:SessionName=session",
                          "XMP-Halvex:SequenceNo=4",
                          "XMP-Halvex:VideoNo=9",
                          "XMP-Halvex:Averages=3",
                          "XMP-Halvex:DataType=cube",
                          "XMP-Halvex:ProcessingMode=Cube_Reflectance",
                          "XMP-Halvex:ValueType=reflectance",
                          "XMP-Halvex:ReferenceValue100=10000",
                          "XMP-Halvex:Note=abc",
                          "XMP-Camera:RigName=Cam",
                          "XMP-Camera:RigCameraIndex=0",
                          "XMP-Camera:CaptureUUID=4",
                          "IFD0:Make=Halvex",
                          "IFD0:ImageDescription=a <&>\" comment",
                          "ExifIFD:DateTimeOriginal=2023:11:14 22:13:20",
                          "ExifIFD:SubSecTimeOriginal=045",
                          "n:ExifIFD:ExposureTime=0.0125",
                          "GPS:GPSLatitude=33 deg 30' 0.00\"",
                          "n:GPS:GPSLatitudeRef=S",
                          "GPS:GPSLongitude=151 deg 15' 0.00\"",
                          "n:GPS:GPSLongitudeRef=E",
                          "n:GPS:GPSAltitudeRef=1",
                          "n:GPS:GPSAltitude=0",
                          "GPS:GPSMapDatum=WGS-84"});
}

}  // namespace
}  // namespace halvex::processing::testing
