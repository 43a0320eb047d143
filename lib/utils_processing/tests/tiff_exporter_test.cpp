// The TIFF exporter: files and pages per layout, tags and metadata read back with libtiff, failures.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/gps_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/processing/exif_export.hpp>
#include <halvex/processing/tiff_exporter.hpp>

#include "exporter_fixtures.hpp"
#include "tiff_page_assembly.hpp"
#include "tiff_reader.hpp"

namespace halvex::processing::testing {
namespace {

// Joins the two settings objects an exporter needs: the general ones carry the target directory
// and the pan options, the format ones the layout and the compression. Without a compression
// argument the pages are written uncompressed.
std::shared_ptr<TiffExporter> tiff(const std::shared_ptr<const GeneralExportSettings>& settings,
                                   TiffFormat::TiffFormat format,
                                   CompressionAlgorithm::CompressionAlgorithm compression = CompressionAlgorithm::None)
{
    return std::make_shared<TiffExporter>(settings, std::make_shared<const TiffExportSettings>(format, compression));
}

// Gives bare names, subdirectories included. The iteration order of a directory is unspecified, so
// the names are sorted by byte value and expected lists must be in that order: "m_raw_PAN.tiff"
// comes before "m_raw_full_pan.tiff" because capitals sort first.
std::vector<std::string> files_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- page assembly: which files for which layout ----

struct LayoutCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores
    // and must be unique within the suite.
    const char* name;
    TiffFormat::TiffFormat format;
    // When false, the assembly gets a null pointer in place of the spectral image; pan does the
    // same for the panchromatic one.
    bool image;
    bool pan;
    // Must be in the order of files_in. The first entry is also the file whose page names are
    // compared, and an empty list ends the test after the directory check.
    std::vector<std::string> files;
    std::vector<std::string> pages_of_first;  // page names of the first file listed ("" for none: a pan alone)
};

class TiffLayout : public ::testing::TestWithParam<LayoutCase> {};

// Calls the page assembly directly, without the exporter, so the path stem "m_raw" is given by the
// test and the file names show just what the layout appends to it.
TEST_P(TiffLayout, WritesTheFilesAndPagesOfTheLayout)
{
    TempDir dir;
    const auto m = bare_measurement("", "m");
    const auto image = ramp_item<unsigned short>(5, 4, 3, 7.0);
    const auto pan = ramp_item<unsigned char>(5, 4, 1, 3.0);
    TiffPageAssembly(TiffExportSettings(GetParam().format, CompressionAlgorithm::None))
        .write_tiff(m, dir.path() / "m_raw", GetParam().image ? image.get() : nullptr, {"450nm", "550nm", "650nm"}, 1.0,
                    GetParam().pan ? pan.get() : nullptr);
    EXPECT_EQ(files_in(dir.path()), GetParam().files);
    // There is no first file to open here, and front() on an empty vector is undefined. The
    // unknown layout leaves here too, although its row supplies both images.
    if (GetParam().files.empty()) {
        return;
    }
    const auto pages = read_tiff(dir.path() / GetParam().files.front());
    std::vector<std::string> names;
    for (const auto& page : pages) {
        // A page without a name tag counts as "", so an expected "" stands for an unnamed page.
        names.push_back(page.page_name.value_or(""));
    }
    EXPECT_EQ(names, GetParam().pages_of_first);
    if (GetParam().image) {
        // Every channel file and page holds the samples of its channel.
        const auto& cube = *image;
        // The names follow from the wavelengths passed above: k = 0, 1, 2 gives 450, 550 and 650
        // nm. Reading each channel back by name proves that names and samples were not swapped.
        for (std::uint64_t k = 0; k < 3; ++k) {
            if (GetParam().format == TiffFormat::Single) {
                const auto channel = read_tiff(dir.path() / ("m_raw_" + std::to_string(450 + 100 * k) + "nm.tiff"));
                ASSERT_EQ(channel.size(), 1u);
                EXPECT_EQ(channel[0].pixels, channel_bytes(cube, k));
            } else if (GetParam().format == TiffFormat::MultiPage) {
                // With a pan, page 0 is the pan and channel k moves to page k + 1, so 450nm is
                // page 1; without one it is page 0.
                EXPECT_EQ(pages.at(k + (GetParam().pan ? 1 : 0)).pixels, channel_bytes(cube, k));
            }
        }
        if (GetParam().format == TiffFormat::MultiChannel) {
            EXPECT_EQ(read_tiff(dir.path() / "m_raw.tiff").at(0).pixels, bytes_of(cube));
        }
    }
    if (GetParam().pan) {
        // Only the multi-page layout puts the pan into the main file, as its first page; the other
        // two give it a file of its own. Page 0 is therefore right in both cases.
        const auto file = GetParam().format == TiffFormat::MultiPage ? "m_raw.tiff" : "m_raw_full_pan.tiff";
        EXPECT_EQ(read_tiff(dir.path() / file).at(0).pixels, bytes_of(*pan));
    }
}

using Names = std::vector<std::string>;
// Crosses the three layouts with image and pan present or absent, then adds a layout value of 7
// for which no file is expected. A pan alone in the multi-page layout still uses the main file
// name, but its page has no name, whereas beside an image it is called "pan_full".
INSTANTIATE_TEST_SUITE_P(
    Files, TiffLayout,
    ::testing::Values(
        LayoutCase{"single_image_pan", TiffFormat::Single, true, true,
                   Names{"m_raw_450nm.tiff", "m_raw_550nm.tiff", "m_raw_650nm.tiff", "m_raw_full_pan.tiff"},
                   Names{"450nm"}},
        LayoutCase{"single_image", TiffFormat::Single, true, false,
                   Names{"m_raw_450nm.tiff", "m_raw_550nm.tiff", "m_raw_650nm.tiff"}, Names{"450nm"}},
        LayoutCase{"single_pan", TiffFormat::Single, false, true, Names{"m_raw_full_pan.tiff"}, Names{""}},
        LayoutCase{"single_nothing", TiffFormat::Single, false, false, Names{}, Names{}},
        LayoutCase{"multichannel_image_pan", TiffFormat::MultiChannel, true, true,
                   Names{"m_raw.tiff", "m_raw_full_pan.tiff"}, Names{""}},
        LayoutCase{"multichannel_image", TiffFormat::MultiChannel, true, false, Names{"m_raw.tiff"}, Names{""}},
        LayoutCase{"multichannel_pan", TiffFormat::MultiChannel, false, true, Names{"m_raw_full_pan.tiff"}, Names{""}},
        LayoutCase{"multichannel_nothing", TiffFormat::MultiChannel, false, false, Names{}, Names{}},
        LayoutCase{"multipage_image_pan", TiffFormat::MultiPage, true, true, Names{"m_raw.tiff"},
                   Names{"pan_full", "450nm", "550nm", "650nm"}},
        LayoutCase{"multipage_image", TiffFormat::MultiPage, true, false, Names{"m_raw.tiff"},
                   Names{"450nm", "550nm", "650nm"}},
        LayoutCase{"multipage_pan", TiffFormat::MultiPage, false, true, Names{"m_raw.tiff"}, Names{""}},
        LayoutCase{"multipage_nothing", TiffFormat::MultiPage, false, false, Names{}, Names{}},
        LayoutCase{"unknown_layout", static_cast<TiffFormat::TiffFormat>(7), true, true, Names{}, Names{}}),
    [](const auto& row) { return std::string(row.param.name); });

// Float samples as such can be exported, as the float row of TiffElementTypes shows; what is
// refused is the kind of item that create gives when called with dimensions. The pan is valid and
// present, so the refusal can only concern the spectral image.
TEST(TiffPageAssembly, WritableImageIsRefusedBeforeAnyFile)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    auto writable = data::GenericData<float>::create(4, 5, 2, data::MemoryFactory::FactoryArgs{});
    add_cube(*m, writable, {500, 600}, data::CaptureMode::Cube_Raw);
    m->addDataElement(data::literals::pan_name, {ramp_item<unsigned char>(5, 4, 1)});
    SettingsArgs args;
    args.add_fullres_pan = true;
    expect_refusal<common::exception_invalid_argument>(
        [&] { tiff(settings_in(dir.path(), args), TiffFormat::MultiChannel)->apply(m); },
        "Spectral image format not supported.");
    // The target directory exists from the start, so an empty one means that not even a partial
    // file was left.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The spectral image is acceptable here and the layout writes one file per channel. A pan check
// made only after the channels would leave their files behind, so the empty directory shows that
// both images are checked first.
TEST(TiffPageAssembly, PanOfAnotherTypeIsRefusedBeforeAnyFile)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned short>(5, 4, 2), {500, 600}, data::CaptureMode::Cube_Raw);
    m->addDataElement(data::literals::pan_name, {ramp_item<double>(5, 4, 1)});
    SettingsArgs args;
    args.add_fullres_pan = true;
    expect_refusal<common::exception_invalid_argument>(
        [&] { tiff(settings_in(dir.path(), args), TiffFormat::Single)->apply(m); },
        "Panchromatic image format not supported.");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Sample type and compression belong to the page, not to the file: one LZW export gives an 8-bit
// compressed pan page followed by four 16-bit uncompressed channel pages.
TEST(TiffPageAssembly, U16ImageAndU8PanShareOneFileWithTheirOwnTypes)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned short>(6, 5, 4, 301.0), {450, 500, 550, 600}, data::CaptureMode::Cube_Raw);
    const auto pan = ramp_item<unsigned char>(6, 5, 1, 5.0);
    m->addDataElement(data::literals::pan_name, {pan});
    SettingsArgs args;
    args.add_fullres_pan = true;
    ASSERT_TRUE(tiff(settings_in(dir.path(), args), TiffFormat::MultiPage, CompressionAlgorithm::LZW)->apply(m));
    const auto pages = read_tiff(dir.path() / "m_raw.tiff");
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[0].bits, 8);
    EXPECT_EQ(pages[0].compression, COMPRESSION_LZW);
    EXPECT_EQ(pages[0].pixels, bytes_of(*pan));
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(pages[k + 1].bits, 16);
        EXPECT_EQ(pages[k + 1].compression, COMPRESSION_NONE) << "LZW for 8-bit samples only";
        // Page k + 1 holds channel k because the pan took page 0. The cube is fetched from the
        // measurement again, as the test kept no pointer to it.
        EXPECT_EQ(pages[k + 1].pixels, channel_bytes(cube_of(*m), k));
    }
}

// ---- the file writer's tags ----

struct WriterCase {
    const char* name;
    std::uint8_t channels;
    bool as_samples;
    // One or two channels are expected as grayscale, three or more as RGB.
    std::uint16_t photometric;
    // One entry for each sample beyond those the photometric value accounts for, 0 meaning
    // unspecified. Grayscale uses one sample, so two channels leave one extra; RGB uses three, so
    // five channels leave two.
    std::vector<std::uint16_t> extra;
};

class TiffWriterTags : public ::testing::TestWithParam<WriterCase> {};

// Drives the writer alone, with the channels interleaved as the samples of a single page, and
// checks the tags that describe such a page.
TEST_P(TiffWriterTags, AllChannelsAsSamples)
{
    TempDir dir;
    const auto m = bare_measurement("", "m");
    const std::uint8_t channels = GetParam().channels;
    std::vector<std::uint16_t> samples(7u * 3u * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The largest case has 7 * 3 * 5 = 105 samples, so the highest value is 104 * 97 = 10088.
        // It fits 16 bits, and the samples are all different, so a misplaced one shows.
        samples[i] = static_cast<std::uint16_t>(i * 97);
    }
    std::vector<std::string> names;
    for (std::uint8_t c = 0; c < channels; ++c) {
        names.push_back(std::to_string(500 + c) + "nm");
    }
    const auto file = (dir.path() / "w.tiff").string();
    // After the 7 x 3 size and the channel count come the bytes per sample (2) and the sample
    // format (1, unsigned integer). The first flag puts the channels into one page as samples, the
    // second asks for LZW, which 16-bit data does not get. The null pointer and the zeros mean
    // that there is no pan.
    ASSERT_TRUE(
        writeTiffExif(m, file, samples.data(), 7, 3, channels, 2, 1, names, true, true, 1.0, nullptr, 0, 0, 0, 0));
    const auto pages = read_tiff(file);
    ASSERT_EQ(pages.size(), 1u);
    const auto& page = pages[0];
    EXPECT_EQ(page.samples, channels);
    EXPECT_EQ(page.bits, 16);
    EXPECT_EQ(page.photometric, GetParam().photometric);
    EXPECT_EQ(page.extra_samples, GetParam().extra);
    EXPECT_EQ(page.page, 0);
    EXPECT_EQ(page.pages, 1);
    EXPECT_EQ(page.compression, COMPRESSION_NONE);
    EXPECT_EQ(page.sample_format, SAMPLEFORMAT_UINT);
    EXPECT_TRUE(page.xmp.has_value());
    EXPECT_TRUE(page.exif.has_value());
    EXPECT_EQ(page.pixels, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
    // The ink names tag is one string with a NUL after each name. Two channels give 500nm, NUL,
    // 501nm, NUL, which is 12 bytes; the comparison includes the NULs because both sides are
    // std::string.
    std::string inks;
    for (const auto& name : names) {
        inks += name + '\0';
    }
    EXPECT_EQ(page.ink_names.value_or(""), inks);
    EXPECT_EQ(page.number_of_inks, channels);
    // Channel names go into the ink names in this layout; the page name is used when each channel
    // has its own page.
    EXPECT_FALSE(page.page_name.has_value());
}

INSTANTIATE_TEST_SUITE_P(Channels, TiffWriterTags,
                         ::testing::Values(WriterCase{"one", 1, true, PHOTOMETRIC_MINISBLACK, {}},
                                           WriterCase{"two", 2, true, PHOTOMETRIC_MINISBLACK, {0}},
                                           WriterCase{"three", 3, true, PHOTOMETRIC_RGB, {}},
                                           WriterCase{"five", 5, true, PHOTOMETRIC_RGB, {0, 0}}),
                         [](const auto& row) { return std::string(row.param.name); });

// With one page per channel and a pan, the pan is written first and takes the metadata. The pan is
// 16-bit and the channels are 8-bit, so compression differs within the file although LZW is
// requested once.
TEST(TiffWriterPages, PanPageFirstCarriesTheMetadataAndChannelPagesFollow)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    m->addDataElement("gps", {std::make_shared<data::GPSData>(151.25, -33.5, 0.0, at_ns(0))});
    std::vector<std::uint8_t> image(6u * 4u * 4u);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The products pass 255 and wrap, which does no harm: the expected bytes are taken from
        // this same buffer.
        image[i] = static_cast<std::uint8_t>(i * 13);
    }
    std::vector<std::uint16_t> pan(6u * 4u, 4242);
    const std::vector<std::string> names{"450nm", "500nm", "550nm", "600nm"};
    const auto file = (dir.path() / "p.tiff").string();
    // The last four arguments describe the pan on its own: 6 x 4 pixels, 2 bytes per sample,
    // unsigned. They are independent of the image's 1 byte per sample.
    ASSERT_TRUE(writeTiffExif(m, file, image.data(), 6, 4, 4, 1, 1, names, false, true, 2.0, pan.data(), 6, 4, 2, 1));
    const auto pages = read_tiff(file);
    ASSERT_EQ(pages.size(), 5u) << "EXIF and GPS directories are not pages";
    EXPECT_EQ(pages[0].page_name.value_or(""), "pan_full");
    EXPECT_EQ(pages[0].compression, COMPRESSION_NONE);
    EXPECT_EQ(pages[0].bits, 16);
    EXPECT_TRUE(pages[0].xmp.has_value());
    EXPECT_TRUE(pages[0].exif.has_value());
    EXPECT_TRUE(pages[0].gps.has_value());
    EXPECT_EQ(pages[0].pixels, std::string(reinterpret_cast<const char*>(pan.data()), pan.size() * 2));
    for (std::uint16_t k = 0; k < 4; ++k) {
        const auto& page = pages[k + 1u];
        EXPECT_EQ(page.page_name.value_or(""), names[k]);
        EXPECT_EQ(page.compression, COMPRESSION_LZW);
        // The page number counts the pan as page 0, so channel k carries k + 1, and the total is 4
        // channels plus the pan.
        EXPECT_EQ(page.page, k + 1);
        EXPECT_EQ(page.pages, 5);
        EXPECT_FALSE(page.xmp.has_value());
        EXPECT_FALSE(page.exif.has_value());
        std::string expected;
        for (std::size_t p = 0; p < 24; ++p) {
            // Picks channel k out of the interleaved image, one byte for each of the 6 * 4 = 24
            // pixels. For pixel 2 and channel 1 that is image[9], which holds 9 * 13 = 117.
            expected += static_cast<char>(image[p * 4 + k]);
        }
        EXPECT_EQ(page.pixels, expected);
    }
}

// Counterpart of the test above: the metadata moves to the end of the file when there is no pan
// page. Code that looks for the XMP or EXIF data cannot rely on page 0 in this layout.
TEST(TiffWriterPages, WithoutPanTheLastChannelPageCarriesTheMetadata)
{
    TempDir dir;
    const auto m = bare_measurement("", "m");
    std::vector<float> image(3u * 2u * 3u, 1.5F);
    const auto file = (dir.path() / "f.tiff").string();
    // Float samples are passed as 4 bytes with sample format 3, which is the IEEE floating point
    // value of the TIFF tag.
    ASSERT_TRUE(writeTiffExif(m, file, image.data(), 3, 2, 3, 4, 3, {"1nm", "2nm", "3nm"}, false, false, 1.0, nullptr,
                              0, 0, 0, 0));
    const auto pages = read_tiff(file);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_FALSE(pages[0].xmp.has_value());
    EXPECT_FALSE(pages[1].xmp.has_value());
    EXPECT_TRUE(pages[2].xmp.has_value());
    EXPECT_TRUE(pages[2].exif.has_value());
    EXPECT_FALSE(pages[2].gps.has_value()) << "no GPS item, no GPS directory";
    EXPECT_EQ(pages[0].sample_format, SAMPLEFORMAT_IEEEFP);
}

struct ElementCase {
    // Also selects the element type in the test body, where a name other than u8, u16 or u32 falls
    // through to float.
    const char* name;
    // Decides the expected compression too: LZW is requested for each row, but only the 8-bit one
    // gets it.
    std::uint16_t bits;
    std::uint16_t sample_format;
};

class TiffElementTypes : public ::testing::TestWithParam<ElementCase> {};

// Goes through the whole exporter, so it covers how the item's element type is turned into the
// size and format passed to the writer.
TEST_P(TiffElementTypes, KeepTheirTypeAndSamples)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    const std::string type = GetParam().name;
    const auto cube = type == "u8"    ? ramp_item<unsigned char>(5, 4, 2, 3.0)
                      : type == "u16" ? ramp_item<unsigned short>(5, 4, 2, 999.0)
                      : type == "u32" ? ramp_item<unsigned int>(5, 4, 2, 99999999.0)
                                      : ramp_item<float>(5, 4, 2, 0.37);
    add_cube(*m, cube, {500, 600}, data::CaptureMode::Cube_Reflectance);
    ASSERT_TRUE(tiff(settings_in(dir.path()), TiffFormat::MultiChannel, CompressionAlgorithm::LZW)->apply(m));
    // The capture mode picks the suffix: a reflectance cube gives "_ref", where the raw cubes of
    // the other tests give "_raw".
    const auto pages = read_tiff(dir.path() / "m_ref.tiff");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].bits, GetParam().bits);
    EXPECT_EQ(pages[0].sample_format, GetParam().sample_format);
    EXPECT_EQ(pages[0].compression, GetParam().bits == 8 ? COMPRESSION_LZW : COMPRESSION_NONE);
    EXPECT_EQ(pages[0].pixels, bytes_of(*cube));
}

// The u32 and float rows both have 32 bits, so only the sample format tells them apart. Unsigned
// 32-bit samples are expected with the void format, not the unsigned integer one.
INSTANTIATE_TEST_SUITE_P(Types, TiffElementTypes,
                         ::testing::Values(ElementCase{"u8", 8, SAMPLEFORMAT_UINT},
                                           ElementCase{"u16", 16, SAMPLEFORMAT_UINT},
                                           ElementCase{"u32", 32, SAMPLEFORMAT_VOID},
                                           ElementCase{"float", 32, SAMPLEFORMAT_IEEEFP}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- metadata ----

std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    // Takes the first occurrence of the opening text and the first closing text after it. The
    // marker "<missing>" keeps an absent element apart from an empty one, which gives "". Without
    // a closing text the rest of the string is returned.
    const auto start = text.find(open);
    if (start == std::string::npos) {
        return "<missing>";
    }
    const auto end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

/// Writes one all-samples page through the writer and gives its page.
TiffPage written_page(const std::shared_ptr<const data::Measurement>& m, const std::filesystem::path& file,
                      const std::vector<std::string>& names, double pan_factor = 1.0)
{
    // An empty name list still needs one channel, since a page cannot have zero samples. Three
    // names give 2 * 2 * 3 = 12 bytes, and an empty list gives 4.
    std::vector<std::uint8_t> image(2u * 2u * std::max<std::size_t>(names.size(), 1), 9);
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. If the
    // file holds no page, at(0) throws and the calling test fails.
    EXPECT_TRUE(writeTiffExif(m, file.string(), image.data(), 2, 2,
                              static_cast<std::uint8_t>(std::max<std::size_t>(names.size(), 1)), 1, 1, names, true,
                              false, pan_factor, nullptr, 0, 0, 0, 0));
    return read_tiff(file).at(0);
}

struct DataTypeCase {
    const char* name;
    // Passed to the writer as they are; the cube in the measurement stays the same for each row.
    std::vector<std::string> channels;
    const char* data_type;
    // Whether the packet should describe the cube, which the test recognises by its processing
    // mode element.
    bool description;
    const char* rig_index;
};

class XmpDataType : public ::testing::TestWithParam<DataTypeCase> {};

// The measurement holds a reflectance cube in each row, so a difference in the packet can come
// only from the channel names given to the writer.
TEST_P(XmpDataType, FollowsTheChannelNames)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<float>(2, 2, 1), {500}, data::CaptureMode::Cube_Reflectance);
    const auto page = written_page(m, dir.path() / "x.tiff", GetParam().channels);
    const std::string xmp = page.xmp.value_or("");
    EXPECT_EQ(between(xmp, "<Halvex:DataType>", "</"), GetParam().data_type);
    // Compares two truth values, so the row fails both when a wanted description is absent and
    // when an unwanted one is present.
    EXPECT_EQ(xmp.find("<Halvex:ProcessingMode>Cube_Reflectance</Halvex:ProcessingMode>") != std::string::npos,
              GetParam().description);
    EXPECT_EQ(between(xmp, "<Camera:RigCameraIndex>", "</"), GetParam().rig_index);
}

// The name "PAN" counts as "other" and a wavelength name as "cube"; a mix gives "other+cube". The
// cube is described as soon as one wavelength name is present, and only the empty list gets camera
// index 1.
INSTANTIATE_TEST_SUITE_P(Names, XmpDataType,
                         ::testing::Values(DataTypeCase{"empty", {}, "other", false, "1"},
                                           DataTypeCase{"pan_only", {"PAN"}, "other", false, "0"},
                                           DataTypeCase{
                                               "pan_and_cube", {"PAN", "450nm", "550nm"}, "other+cube", true, "0"},
                                           DataTypeCase{"cube", {"450nm", "550nm"}, "cube", true, "0"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Compares long stretches of the packet literally, so element order, number format and even the
// space before the closing rdf:Seq tag are fixed by this test.
TEST(XmpPacket, BandListsAndCubeDescription)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<float>(2, 2, 3), {450, 500, 550}, data::CaptureMode::Cube_SpectralRadiance);
    m->addDataElement("note", {std::make_shared<data::StringData>("abc")});
    m->addDataElement("ambient", {std::make_shared<data::PointSpectrumData>(std::vector<std::uint32_t>{400, 410},
                                                                            std::vector<float>{0.5F, 1.25F}, 3.5)});
    // Its exposure time of 1.0 has no element in the text expected below, unlike the 3.5 of the
    // ambient spectrum.
    m->addDataElement("ambient_correction", {std::make_shared<data::PointSpectrumData>(std::vector<std::uint32_t>{420},
                                                                                       std::vector<float>{2.0F}, 1.0)});
    // The names differ from the cube's wavelengths 450, 500 and 550 on purpose. The expected
    // wavelength list is 0, 450, 5: "PAN" becomes 0, "450nm" loses its unit and "5" is taken as it
    // is, so the list follows the names and not the cube.
    const auto page = written_page(m, dir.path() / "b.tiff", {"PAN", "450nm", "5"}, 2.5);
    const std::string xmp = page.xmp.value_or("");
    EXPECT_EQ(between(xmp, "<Halvex:Wavelength>", "</Halvex:Wavelength>"),
              "<rdf:Seq><rdf:li>0</rdf:li><rdf:li>450</rdf:li><rdf:li>5</rdf:li> </rdf:Seq>");
    EXPECT_EQ(between(xmp, "<Camera:BandName>", "</Camera:BandName>"),
              "<rdf:Seq><rdf:li>PAN</rdf:li><rdf:li>450nm</rdf:li><rdf:li>5</rdf:li> </rdf:Seq>");
    // One unbroken string is searched for, so the elements must follow each other in this order
    // with nothing in between. Numbers are written with six decimals: the factor 2.5 reads
    // 2.500000.
    EXPECT_NE(xmp.find("<Halvex:PanFactor>2.500000</Halvex:PanFactor>"
                       "<Halvex:ValueType>spectral radiance</Halvex:ValueType>"
                       "<Halvex:ValueUnit>W / m2  / sr / um</Halvex:ValueUnit>"
                       "<Halvex:AmbientWavelength><rdf:Seq><rdf:li>400nm</rdf:li><rdf:li>410nm</rdf:li> </rdf:Seq>"
                       "</Halvex:AmbientWavelength><Halvex:AmbientValue><rdf:Seq><rdf:li>0.500000</rdf:li>"
                       "<rdf:li>1.250000</rdf:li> </rdf:Seq></Halvex:AmbientValue>"
                       "<Halvex:AmbientExposureTime>3.500000</Halvex:AmbientExposureTime>"
                       "<Halvex:AmbientCorrectionWavelength><rdf:Seq><rdf:li>420nm</rdf:li> </rdf:Seq>"
                       "</Halvex:AmbientCorrectionWavelength><Halvex:AmbientCorrectionValue><rdf:Seq>"
                       "<rdf:li>2.000000</rdf:li> </rdf:Seq></Halvex:AmbientCorrectionValue>"
                       "<Halvex:note>abc</Halvex:note>"),
              std::string::npos)
        << xmp;
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // packet begins with the text.
    EXPECT_EQ(xmp.rfind("<?xpacket begin='..' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta", 0), 0u);
    const std::string end = "</rdf:Description>   </rdf:RDF></x:xmpmeta><?xpacket end=\"r\"?>";
    EXPECT_EQ(xmp.substr(xmp.size() - end.size()), end);
}

// Product name, serial number, calibration file, comment, session name and string items are free
// text that ends up inside XML. Each gets at least one special character here.
TEST(XmpPacket, MeasurementTextsAreEscapedAndBadItemNamesSkipped)
{
    TempDir dir;
    auto m = std::make_shared<data::Measurement>(
        "", "m", 12.5, nullptr, std::make_shared<const data::ProductData>("Cam<1>", "S&N"), at_ns(0), at_ns(0),
        "f'.xml", nullptr, std::nullopt, std::nullopt, std::nullopt, "", "c <&>\"", "s<", 0, 0, 1, 0,
        data::Measurement::capabilities_t{}, false, data::OperatingMode::Software, std::nullopt);
    add_cube(*m, ramp_item<float>(2, 2, 1), {500}, data::CaptureMode::Cube_Raw);
    // A blank and "<" cannot be part of an XML element name, so escaping would not help and the
    // item has to be left out.
    m->addDataElement("bad name<", {std::make_shared<data::StringData>("x")});
    // This text would close its own element if written as it is. The packet would then read as an
    // empty element followed by a foreign one, and the search below would return "".
    m->addDataElement("good", {std::make_shared<data::StringData>("</Halvex:good><evil/>")});
    const auto page = written_page(m, dir.path() / "e.tiff", {"500nm"});
    const std::string xmp = page.xmp.value_or("");
    EXPECT_EQ(between(xmp, "<Halvex:Comment>", "</"), "c &lt;&amp;&gt;&quot;");
    EXPECT_EQ(between(xmp, "<Halvex:ProductName>", "</"), "Cam&lt;1&gt;");
    EXPECT_EQ(between(xmp, "<Halvex:SerialNumber>", "</"), "S&amp;N");
    EXPECT_EQ(between(xmp, "<Halvex:CalibrationFile>", "</"), "f&apos;.xml");
    EXPECT_EQ(between(xmp, "<Halvex:SessionName>", "</"), "s&lt;");
    EXPECT_EQ(between(xmp, "<Halvex:good>", "</Halvex:good>"), "&lt;/Halvex:good&gt;&lt;evil/&gt;");
    EXPECT_EQ(xmp.find("bad name"), std::string::npos);
    EXPECT_EQ(page.description.value_or(""), "c <&>\"") << "the TIFF tag keeps the comment as it is";
}

// Traces the constructor arguments into the tags: 3, 7 and 2 come back as capture id, session
// number and averages, and the exposure of 20.0 milliseconds as 0.02 seconds in EXIF.
TEST(TiffBaselineTags, FromTheMeasurement)
{
    TempDir dir;
    auto m = std::make_shared<data::Measurement>(
        "", "m", 20.0, std::make_shared<const data::AssemblyData>("1.2.3+abc", "x64", "linux"),
        std::make_shared<const data::ProductData>("", ""), at_ns(1'700'000'000'045'000'000), at_ns(0), "", nullptr,
        std::nullopt, std::nullopt, std::nullopt, "", "", "", 3, 7, 2, 0, data::Measurement::capabilities_t{}, false,
        data::OperatingMode::Software, std::nullopt);
    // The folder must exist for the ".." after it to resolve on platforms that walk the path step
    // by step. The detour shows that the document name is only the last part of the path.
    std::filesystem::create_directory(dir.path() / "dir");
    const auto page = written_page(m, dir.path() / "dir" / ".." / "base.tiff", {"500nm"});
    EXPECT_EQ(page.make.value_or(""), "Halvex");
    // The order differs from the AssemblyData arguments: the version comes first there and last
    // here. Each part is followed by a space, the last one included.
    EXPECT_EQ(page.software.value_or(""), "Varnolith x64 linux 1.2.3+abc ");
    EXPECT_EQ(page.document_name.value_or(""), "base.tiff");
    EXPECT_FALSE(page.model.has_value()) << "empty product name";
    EXPECT_EQ(page.serial, std::optional<std::string>("")) << "written also when empty";
    EXPECT_FALSE(page.description.has_value()) << "empty comment";
    // Only the form is checked, date and time in 19 characters, not the value. The capture time is
    // pinned by the EXIF fields below.
    EXPECT_EQ(page.date_time.value_or("").size(), 19u);
    const std::string xmp = page.xmp.value_or("");
    EXPECT_EQ(xmp.find("<Halvex:Comment>"), std::string::npos);
    EXPECT_EQ(between(xmp, "<Halvex:Averages>", "</"), "2");
    EXPECT_EQ(between(xmp, "<Halvex:SessionNo>", "</"), "7");
    EXPECT_EQ(between(xmp, "<Camera:CaptureUUID>", "</"), "3");
    ASSERT_TRUE(page.exif.has_value());
    // The capture time is 1700000000 seconds and 45 milliseconds after the epoch. The seconds give
    // this UTC date, and the remainder appears below as "045", padded to three digits.
    EXPECT_EQ(page.exif->date_time_original, "2023:11:14 22:13:20");
    EXPECT_EQ(page.exif->sub_sec_time_original, "045");
    EXPECT_EQ(page.exif->sub_sec_time.size(), 3u);
    EXPECT_EQ(page.exif->exif_version, "0232");
    EXPECT_EQ(page.exif->color_space, 65535);
    EXPECT_FLOAT_EQ(static_cast<float>(page.exif->exposure_time), 0.02F);
}

// Assembly and product records are both null here; the writer has to put empty texts in their
// place.
TEST(TiffBaselineTags, MeasurementWithoutProductRecordWritesEmptyTexts)
{
    TempDir dir;
    auto m = std::make_shared<data::Measurement>(
        "", "m", 1.0, nullptr, nullptr, at_ns(0), at_ns(0), "", nullptr, std::nullopt, std::nullopt, std::nullopt, "",
        "", "", 0, 0, 1, 0, data::Measurement::capabilities_t{}, false, data::OperatingMode::Software, std::nullopt);
    const auto page = written_page(m, dir.path() / "n.tiff", {});
    EXPECT_EQ(page.serial, std::optional<std::string>(""));
    // The four spaces are the separators that follow the program name and the three empty parts.
    EXPECT_EQ(page.software.value_or(""), "Varnolith    ");
    // The result is "" and not "<missing>", so the element is present but empty.
    EXPECT_EQ(between(page.xmp.value_or(""), "<Halvex:ProductName>", "</"), "");
}

struct GpsCase {
    const char* name;
    double latitude;
    double longitude;
    double altitude;
    const char* latitude_ref;
    // Degrees, minutes and seconds of the absolute value; the sign is carried by the reference
    // letter. For 47.2625 the fraction gives 0.2625 * 60 = 15.75 minutes, hence 15 minutes and
    // 0.75 * 60 = 45 seconds.
    std::vector<double> latitude_dms;
    const char* longitude_ref;
    std::vector<double> longitude_dms;
    int altitude_ref;
    // The magnitude without its sign: -12.25 is expected as 12.25, and the reference field tells
    // that it lies below sea level.
    double altitude_value;
};

class TiffGps : public ::testing::TestWithParam<GpsCase> {};

TEST_P(TiffGps, ReadsBackAsDegreesMinutesSeconds)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    const auto& c = GetParam();
    // GPSData takes the longitude first, while the rows list the latitude first. Swapping the two
    // would still compile.
    m->addDataElement("gps", {std::make_shared<data::GPSData>(c.longitude, c.latitude, c.altitude, at_ns(0))});
    const auto page = written_page(m, dir.path() / "g.tiff", {"500nm"});
    ASSERT_TRUE(page.gps.has_value());
    EXPECT_EQ(page.gps->version, (std::vector<std::uint8_t>{2, 2, 0, 0}));
    EXPECT_EQ(page.gps->latitude_ref, c.latitude_ref);
    EXPECT_EQ(page.gps->longitude_ref, c.longitude_ref);
    // Checked fatally because the loop below indexes three elements of each.
    ASSERT_EQ(page.gps->latitude.size(), 3u);
    ASSERT_EQ(page.gps->longitude.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(page.gps->latitude[i], c.latitude_dms[i], 1e-4);
        EXPECT_NEAR(page.gps->longitude[i], c.longitude_dms[i], 1e-4);
    }
    EXPECT_EQ(page.gps->altitude_ref, c.altitude_ref);
    EXPECT_NEAR(page.gps->altitude, c.altitude_value, 1e-4);
    EXPECT_EQ(page.gps->map_datum, "WGS-84");
}

INSTANTIATE_TEST_SUITE_P(
    Fixes, TiffGps,
    ::testing::Values(GpsCase{"south_east_sea_level", -33.5, 151.25, 0.0, "S", {33, 30, 0}, "E", {151, 15, 0}, 1, 0.0},
                      GpsCase{"north_west_high", 47.2625, -8.5, 420.5, "N", {47, 15, 45}, "W", {8, 30, 0}, 0, 420.5},
                      GpsCase{"below_sea", 0.0, 0.0, -12.25, "N", {0, 0, 0}, "E", {0, 0, 0}, 1, 12.25}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the exporter front ----

TEST(TiffExporterFront, UnprocessedMeasurementFailsAfterTheDirectoryIsMade)
{
    // The target is a folder that does not exist yet and the measurement has no cube. The export
    // creates the folder before it looks at the measurement, so a refused export can leave an
    // empty folder behind.
    TempDir dir;
    const auto target = dir.path() / "made";
    expect_refusal<common::exception_invalid_argument>(
        [&] { tiff(settings_in(target), TiffFormat::MultiPage)->apply(bare_measurement("", "m")); },
        "Measurement is not processed");
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

TEST(TiffExporterFront, SettingsAreCopiedAndTheFileNameOfThePathIsIgnored)
{
    TempDir dir;
    auto format = std::make_shared<TiffExportSettings>(TiffFormat::MultiChannel, CompressionAlgorithm::LZW);
    const TiffExporter exporter(settings_in(dir.path()), format);
    // Each call returns a new object, so a caller cannot change the exporter through it. Both
    // temporaries live until the end of the statement, so the second cannot reuse the address of
    // the first.
    EXPECT_NE(exporter.get_format_settings().get(), exporter.get_format_settings().get());
    EXPECT_EQ(exporter.get_format_settings()->get_format(), TiffFormat::MultiChannel);
    EXPECT_EQ(exporter.get_format_settings()->get_compression(), CompressionAlgorithm::LZW);
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned char>(4, 3, 2), {500, 600}, data::CaptureMode::Cube_FlatFielding);
    // Only the directory part "sub" of the path is used, below the export directory. The file is
    // named after the measurement, and flat-field cubes get no suffix, hence "m.tiff".
    EXPECT_TRUE(exporter.apply(m, "sub/name.tiff"));
    EXPECT_EQ(files_in(dir.path() / "sub"), Names{"m.tiff"});
}

// The pan channel and the full-resolution pan are two separate requests. Each one finds the pan
// missing and logs it, so the same message is expected twice, and the permissive setting lets the
// export go on with the channels.
TEST(TiffExporterFront, PermissiveExportLogsTheMissingPanTwice)
{
    TempDir dir;
    // Shared with the sink, which the logger owns, so the records can still be read after the sink
    // is removed.
    auto ids = std::make_shared<std::vector<std::string>>();
    get_logger()->add_sink(std::make_unique<ErrorRecords>(ids));
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned short>(4, 3, 2), {500, 600}, data::CaptureMode::Cube_Raw);
    SettingsArgs args;
    args.add_pan = true;
    args.add_fullres_pan = true;
    args.permissive = true;
    // Not fatal, so that a false result still reaches the removal of the sink; otherwise it would
    // stay in the logger for later tests.
    EXPECT_TRUE(tiff(settings_in(dir.path(), args), TiffFormat::Single)->apply(m));
    get_logger()->remove_sink("export_error_records");
    const std::string missing = "Adding panchromatic image requested but it is missing.";
    EXPECT_EQ(*ids, (std::vector<std::string>{missing, missing}));
    EXPECT_EQ(files_in(dir.path()), (Names{"m_raw_500nm.tiff", "m_raw_600nm.tiff"}));
}

// One pan item serves both requests: as an additional channel named PAN, which this layout writes
// to its own file, and as the full-resolution pan.
TEST(TiffExporterFront, PanChannelGivesItsOwnFileBesideTheFullResolutionPan)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned short>(4, 3, 2), {500, 600}, data::CaptureMode::Cube_Raw);
    m->addDataElement(data::literals::pan_name16, {ramp_item<unsigned short>(4, 3, 1, 11.0)});
    SettingsArgs args;
    args.add_pan = true;
    args.add_fullres_pan = true;
    ASSERT_TRUE(tiff(settings_in(dir.path(), args), TiffFormat::Single)->apply(m));
    EXPECT_EQ(files_in(dir.path()),
              (Names{"m_raw_500nm.tiff", "m_raw_600nm.tiff", "m_raw_PAN.tiff", "m_raw_full_pan.tiff"}));
}

// ---- refusals and failures ----

TEST(TiffRefusals, MoreThan255ChannelsBeforeAnyFileIsOpened)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    // One more than 255, the largest count that fits the 8-bit channel number these tests pass to
    // the writer; there 256 would turn into 0.
    std::vector<std::uint32_t> wavelengths(256);
    for (std::uint32_t i = 0; i < 256; ++i) {
        wavelengths[i] = 400 + i;
    }
    add_cube(*m, ramp_item<unsigned char>(2, 2, 256), wavelengths, data::CaptureMode::Cube_Raw);
    m->addDataElement(data::literals::pan_name, {ramp_item<unsigned char>(2, 2, 1)});
    SettingsArgs args;
    args.add_fullres_pan = true;
    for (const auto format : {TiffFormat::MultiChannel, TiffFormat::MultiPage}) {
        expect_refusal<common::exception_invalid_argument>(
            [&] { tiff(settings_in(dir.path(), args), format)->apply(m); },
            "a TIFF file holds at most 255 channels, not 256");
        // Checked after each layout, so the second one starts from an empty directory as well.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    // One channel per file is not limited.
    EXPECT_TRUE(tiff(settings_in(dir.path(), args), TiffFormat::Single)->apply(m));
    // 256 channel files plus one for the full-resolution pan.
    EXPECT_EQ(files_in(dir.path()).size(), 257u);
}

// The measurement's name becomes part of the file name, so a separator or ".." in it could place
// the file elsewhere. Such names are refused, not altered.
TEST(TiffRefusals, NamesThatLeaveTheTargetDirectory)
{
    TempDir dir;
    const auto target = dir.path() / "target";
    for (const char* name : {"../escape", "a/b", ".."}) {
        auto m = bare_measurement("", name);
        add_cube(*m, ramp_item<unsigned char>(2, 2, 1), {500}, data::CaptureMode::Cube_Raw);
        expect_refusal<common::exception_invalid_argument>(
            [&] { tiff(settings_in(target), TiffFormat::MultiPage)->apply(m); },
            "export name \"" + std::string(name) + "\" is not a plain file name");
    }
    // The folder is treated differently from the name: only the stem "x" of its last part is used,
    // as a prefix, so the ".." before it has no effect and the export succeeds.
    auto m = bare_measurement("/data/../x.qv3s", "m");
    add_cube(*m, ramp_item<unsigned char>(2, 2, 1), {500}, data::CaptureMode::Cube_Raw);
    EXPECT_TRUE(tiff(settings_in(target), TiffFormat::MultiPage)->apply(m)) << "the folder's directories are no name";
    // A file written for "../escape" would have appeared here, beside the target folder.
    EXPECT_EQ(files_in(dir.path()), Names{"target"});
    EXPECT_EQ(files_in(target), Names{"x_m_raw.tiff"});
}

TEST(TiffWriteFailures, AreReportedNotOnlyLogged)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned short>(4, 3, 2), {500, 600}, data::CaptureMode::Cube_Raw);
    // A folder that already has the output's name makes opening the file fail without depending on
    // access rights. The exporter must turn that failure into an exception.
    std::filesystem::create_directories(dir.path() / "m_raw.tiff");
    expect_refusal<common::exception_filesystem>(
        [&] { tiff(settings_in(dir.path()), TiffFormat::MultiPage)->apply(m); },
        "Failed to write Tiff file '" + (dir.path() / "m_raw.tiff").string() + "'.");
    // The writer alone: a directory that does not exist gives no file and a false result.
    const auto missing = (dir.path() / "none" / "w.tiff").string();
    std::uint8_t pixel = 1;
    // The writer reports failure by its return value and does not throw; raising the exception is
    // left to the exporter, as the first half shows.
    EXPECT_FALSE(writeTiffExif(m, missing, &pixel, 1, 1, 1, 1, 1, {}, true, false, 1.0, nullptr, 0, 0, 0, 0));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// ---- the device route ----

TEST(TiffDevice, CubeLastWrittenOnTheDeviceExportsTheDeviceValues)
{
    // Without a device the item could not be written on the device side, so there is nothing to
    // compare.
    if (!common::cudaUse(false)) {
        GTEST_SKIP() << "no device side on the host route";
    }
    TempDir dir;
    std::vector<float> values;
    auto m = bare_measurement("", "m");
    // The vector, still empty, is handed to device_written_item and afterwards serves as the
    // expected samples, interleaved by channel.
    add_cube(*m, device_written_item(4, 3, 2, values), {500, 600}, data::CaptureMode::Cube_Raw);
    // Both layouts can share the directory because their names differ: one writes "m_raw.tiff",
    // the other adds the wavelength.
    for (const auto format : {TiffFormat::MultiChannel, TiffFormat::Single}) {
        EXPECT_TRUE(tiff(settings_in(dir.path()), format)->apply(m));
    }
    EXPECT_EQ(read_tiff(dir.path() / "m_raw.tiff").at(0).pixels,
              std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
    std::string second;
    for (std::size_t p = 0; p < 12; ++p) {
        // The second of two interleaved channels lies at the odd positions. The 4 * 3 = 12 pixels
        // give indices 1 to 23, the last of the 24 values.
        second.append(reinterpret_cast<const char*>(&values[p * 2 + 1]), sizeof(float));
    }
    EXPECT_EQ(read_tiff(dir.path() / "m_raw_600nm.tiff").at(0).pixels, second);
}

}  // namespace
}  // namespace halvex::processing::testing
