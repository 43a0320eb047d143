/*
 * Checks how GenericData items are serialised, either inline as a FlatBuffers blob or as a TIFF
 * side file that the record names. Items come from filled with a known byte pattern; records pass
 * through finish_and_verify, while side files land in a TempDir and can be read back with
 * read_tiff, so both forms can be compared with bytes_of. Other tests pin the choice between the
 * forms and the errors for bad names, folders and element types. The short-write and
 * compression-switch tests change process-wide state, so they must not share a process with other
 * saves.
 */
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/fb/measurement_generated.h>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/write_tiff.hpp>

#include "test_support.hpp"

namespace halvex::data::serialisation_test {
namespace {

using testing::args_for;
using testing::TempDir;

struct Record {
    int a[6];
};

// Fills through the untyped host pointer of memory(), not through a typed accessor, so it works
// for const element types such as const double too.
template <typename T>
std::shared_ptr<GenericData<T>> filled(std::uint64_t rows, std::uint64_t columns, std::uint64_t channels,
                                       MemoryLayout layout = RowColumnChannel, bool force_no_fragment = false,
                                       MemoryType type = Host)
{
    auto item = GenericData<T>::create(rows, columns, channels, args_for(type), force_no_fragment, layout);
    auto* bytes = static_cast<unsigned char*>(item->memory()->get_mutable());
    for (std::uint64_t i = 0; i < item->totalBytes(); ++i) {
        // 7 is odd, so the pattern repeats only after 256 bytes: 3, 10, 17 and so on, first
        // wrapping at byte 37, where 262 becomes 6. Shifted or swapped bytes therefore show up.
        // For float elements the bytes form arbitrary values, which is why comparisons are
        // bytewise.
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return item;
}

// Finishes the builder with `element` as root and checks the buffer with the FlatBuffers verifier.
const fb::GenericData_type* finish_and_verify(flatbuffers::FlatBufferBuilder& builder,
                                              flatbuffers::Offset<fb::DataVectorElement> element)
{
    builder.Finish(element);
    flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());
    EXPECT_TRUE(verifier.VerifyBuffer<fb::DataVectorElement>(nullptr));
    // Points into the builder's buffer, so the result is valid only while the caller's builder
    // lives and is not changed.
    const auto* root = flatbuffers::GetRoot<fb::DataVectorElement>(builder.GetBufferPointer());
    EXPECT_EQ(root->value_type(), fb::Data_GenericData_type);
    return root->value_as_GenericData_type();
}

std::vector<unsigned char> bytes_of(const IGenericData& item)
{
    const auto* p = static_cast<const unsigned char*>(item.get_const_anonymous());
    return {p, p + item.totalBytes()};
}

TEST(Blob, CharItemRoundTripsThroughTheBuilder)
{
    for (bool force_no_fragment : {false, true}) {
        // Rows, columns and channels all differ, so the dims check reveals a swap: the blob stores
        // columns, rows, channels, here 4, 3, 2. The 24 data bytes are 3 * 4 * 2 elements of one
        // byte.
        auto item = filled<char>(3, 4, 2, RowColumnChannel, force_no_fragment);
        flatbuffers::FlatBufferBuilder builder;
        const auto* type = finish_and_verify(builder, item->write(builder, false, "frame", "/nonexistent/"));
        ASSERT_NE(type, nullptr);
        const auto* blob = type->data_as_GenericData_blob();
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(blob->element_size(), 1);
        ASSERT_EQ(blob->dims()->size(), 3U);
        EXPECT_EQ(blob->dims()->Get(0), 4U);
        EXPECT_EQ(blob->dims()->Get(1), 3U);
        EXPECT_EQ(blob->dims()->Get(2), 2U);
        EXPECT_EQ(blob->data_blob_type(), 4);
        EXPECT_EQ(blob->no_fragment(), force_no_fragment);
        ASSERT_EQ(blob->data()->size(), 24U);
        EXPECT_EQ(std::vector<unsigned char>(blob->data()->begin(), blob->data()->end()), bytes_of(*item));
    }
}

TEST(Blob, KindCodeFollowsTheElementType)
{
    auto kind_of = [](const IGenericData& item) {
        flatbuffers::FlatBufferBuilder builder;
        const auto* type = finish_and_verify(builder, item.write(builder, false, "x", ""));
        return static_cast<int>(type->data_as_GenericData_blob()->data_blob_type());
    };
    // The code tells kinds apart, not widths: 1 for unsigned char and unsigned short, 2 for short,
    // 3 for floating point with const ignored, and 4 for the other types tested, unsigned int and
    // char included. A reader needs element_size as well to tell float from double.
    EXPECT_EQ(kind_of(*filled<unsigned char>(1, 1, 1)), 1);
    EXPECT_EQ(kind_of(*filled<unsigned short>(1, 1, 1)), 1);
    EXPECT_EQ(kind_of(*filled<short>(1, 1, 1)), 2);
    EXPECT_EQ(kind_of(*filled<float>(1, 1, 1)), 3);
    EXPECT_EQ(kind_of(*filled<const double>(1, 1, 1)), 3);
    EXPECT_EQ(kind_of(*filled<unsigned int>(1, 1, 1)), 4);
    EXPECT_EQ(kind_of(*filled<long>(1, 1, 1)), 4);
}

TEST(Blob, OtherLayoutsAreStoredInlineInTheirOwnOrderButNotAsSideFiles)
{
    TempDir dir;
    auto item = filled<unsigned short>(2, 3, 2, ColumnRowChannel);
    flatbuffers::FlatBufferBuilder builder;
    const auto* type = finish_and_verify(builder, item->write(builder, false, "frame", dir.path().string() + "/"));
    const auto* blob = type->data_as_GenericData_blob();
    ASSERT_NE(blob, nullptr);
    // The blob holds the memory order as it is; nothing is rearranged to RowColumnChannel.
    EXPECT_EQ(std::vector<unsigned char>(blob->data()->begin(), blob->data()->end()), bytes_of(*item));

    flatbuffers::FlatBufferBuilder other;
    EXPECT_THROW_MESSAGE(item->write(other, true, "frame", dir.path().string() + "/"),
                         common::exception_implementation_error, "memory layout cannot be exported");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// One row of the decision between inline and side file. The rows fit this rule: unlock gives a
// side file whatever the other flags say; otherwise fragmented does, unless force_no_fragment is
// set. With unlock set, only force_no_fragment true is listed.
struct FormRow {
    const char* name;
    bool fragmented;
    bool force_no_fragment;
    bool unlock;
    bool side_file;
    friend void PrintTo(const FormRow& row, std::ostream* out) { *out << row.name; }
};

class WriteForm : public ::testing::TestWithParam<FormRow> {};

TEST_P(WriteForm, FollowsTheRuleTable)
{
    const FormRow row = GetParam();
    EXPECT_EQ(detail::writes_side_file(row.fragmented, row.force_no_fragment, row.unlock), row.side_file);
}

INSTANTIATE_TEST_SUITE_P(Rules, WriteForm,
                         ::testing::Values(FormRow{"inline", false, false, false, false},
                                           FormRow{"inline_forced", false, true, false, false},
                                           FormRow{"fragmented", true, false, false, true},
                                           FormRow{"fragmented_forced_inline", true, true, false, false},
                                           FormRow{"unlocked_inline", false, true, true, true},
                                           FormRow{"unlocked_fragmented", true, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SideFile, FragmentedWriteNamesTheFileItWrote)
{
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    // The item's own force_no_fragment wins over the fragmented argument of write, so the record
    // carries a blob and no forced.tiff appears.
    auto inline_item = filled<char>(3, 4, 2, RowColumnChannel, true);
    flatbuffers::FlatBufferBuilder builder;
    const auto* type = finish_and_verify(builder, inline_item->write(builder, true, "forced", folder));
    EXPECT_NE(type->data_as_GenericData_blob(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "forced.tiff"));

    auto item = filled<char>(3, 4, 2);
    flatbuffers::FlatBufferBuilder side;
    const auto* record = finish_and_verify(side, item->write(side, true, "raw_0", folder));
    const auto* fragment = record->data_as_GenericData_fragmented();
    ASSERT_NE(fragment, nullptr);
    // The record keeps the bare name; a reader has to add the .tiff extension itself to find the
    // file.
    EXPECT_EQ(fragment->name()->str(), "raw_0");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "raw_0.tiff"));
}

TEST(SideFile, FolderIsJoinedAsADirectory)
{
    TempDir dir;
    // The folder is passed without a trailing slash. Plain concatenation would glue its name to
    // "plain" and put the file beside the directory instead of inside it.
    filled<unsigned char>(2, 2, 1)->save_raw(dir.path().string(), "plain");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "plain.tiff"));
}

TEST(SideFile, NamesThatLeaveTheFolderAreRefused)
{
    TempDir dir;
    // The inner folder gives ../escape a target that is still inside the TempDir, where the last
    // check can detect an escaped file.
    std::filesystem::create_directories(dir.path() / "inner");
    auto item = filled<unsigned char>(2, 2, 1);
    // For the last name, the explicit length of 8 keeps the embedded zero byte; built from the
    // literal alone, the string would end at "nul" and be an ordinary name.
    for (const std::string& name :
         std::vector<std::string>{"../escape", "a/b", "..", ".", "", std::string("nul\0byte", 8)}) {
        EXPECT_THROW(item->save_raw((dir.path() / "inner").string() + "/", name), common::exception_invalid_argument)
            << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "inner"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.tiff"));
}

TEST(SideFile, UnwritableFileIsAnErrorAndNoRecordIsMade)
{
    TempDir dir;
    auto item = filled<float>(2, 2, 3);
    // This folder is never created, so opening the file fails. write has to throw as well, because
    // a record naming a file that was not written would point readers at nothing.
    const std::string missing = (dir.path() / "missing").string() + "/";
    EXPECT_THROW(item->save_raw(missing, "frame"), common::exception_filesystem);
    flatbuffers::FlatBufferBuilder builder;
    EXPECT_THROW(item->write(builder, true, "frame", missing), common::exception_filesystem);
}

// A file size limit makes the strip write come up short, as a full disk would.
TEST(SideFile, ShortWriteIsAnErrorAndLeavesNoFile)
{
    TempDir dir;
    std::signal(SIGXFSZ, SIG_IGN);  // this test's own process: the write then fails instead of the process
    // Soft and hard limit are both 4096 bytes, so an unprivileged process cannot raise them again
    // and its later writes stay limited.
    const rlimit limit{4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<unsigned char> pixels(200 * 200, 1);
    const auto path = dir.path() / "short.tiff";
    EXPECT_THROW(writeTiff(path.string(), pixels.data(), 200, 200, 1, 1, 1, false), common::exception_filesystem);
    // The failed write must remove what it had begun, or a truncated image could pass for a
    // complete one.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SideFile, RecordsRefuseSaving)
{
    TempDir dir;
    auto records = GenericData<Record>::create(2, 2, 1, args_for(Host));
    EXPECT_THROW_MESSAGE(records->save_raw(dir.path().string(), "lut"), common::exception_not_implemented,
                         "not implemented exception");
    flatbuffers::FlatBufferBuilder builder;
    EXPECT_THROW(records->write_type(builder, false, "lut", dir.path().string()), common::exception_not_implemented);
    EXPECT_THROW(records->freeze()->write_type(builder, true, "lut", dir.path().string()),
                 common::exception_not_implemented);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// What a side file read back with libtiff holds.
struct TiffContent {
    // TIFFGetField leaves the variable alone when a tag is absent, so a missing tag stays zero and
    // fails the comparison with the expected value.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 0;
    std::uint16_t bits = 0;
    std::uint16_t format = 0;
    std::uint16_t photometric = 0;
    std::uint16_t compression = 0;
    std::uint16_t planar = 0;
    std::uint16_t orientation = 0;
    std::uint16_t fill_order = 0;
    std::uint32_t rows_per_strip = 0;
    std::uint32_t strips = 0;
    std::vector<std::uint16_t> extra;
    std::vector<unsigned char> data;
};

// Collects the tags and the decoded bytes of strip 0. A file that cannot be opened is recorded as
// a failure and gives an all-default result, so the caller's checks go on without a crash.
TiffContent read_tiff(const std::filesystem::path& path)
{
    TiffContent content;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return content;
    }
    // TIFFGetField takes variadic pointers that the compiler cannot check: the width, length and
    // rows-per-strip tags write 32 bits, the others here 16, so the field types in TiffContent
    // must match.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &content.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &content.height);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &content.samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &content.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &content.format);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &content.photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &content.compression);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &content.planar);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &content.orientation);
    TIFFGetField(tif, TIFFTAG_FILLORDER, &content.fill_order);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &content.rows_per_strip);
    std::uint16_t extra_count = 0;
    std::uint16_t* extra_values = nullptr;
    // The array belongs to the TIFF handle, so the values are copied out before TIFFClose.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_values) == 1) {
        content.extra.assign(extra_values, extra_values + extra_count);
    }
    content.strips = TIFFNumberOfStrips(tif);
    // TIFFStripSize is the decoded size, so the buffer fits the strip even when the file is
    // compressed.
    content.data.resize(static_cast<std::size_t>(TIFFStripSize(tif)));
    const tmsize_t read = TIFFReadEncodedStrip(tif, 0, content.data.data(), static_cast<tmsize_t>(content.data.size()));
    // TIFFReadEncodedStrip returns -1 on failure; the data is then emptied so that the comparison
    // with the item fails.
    content.data.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    TIFFClose(tif);
    return content;
}

struct SideFileRow {
    const char* name;
    std::shared_ptr<IGenericData> (*make)();
    std::uint16_t bits;
    std::uint16_t format;
    std::uint16_t photometric;
    std::vector<std::uint16_t> extra;
    friend void PrintTo(const SideFileRow& row, std::ostream* out) { *out << row.name; }
};

class SideFileTags : public ::testing::TestWithParam<SideFileRow> {};

TEST_P(SideFileTags, ReadBackWithEveryTag)
{
    const SideFileRow& row = GetParam();
    TempDir dir;
    auto item = row.make();
    item->save_raw(dir.path().string() + "/", "item");
    const TiffContent tiff = read_tiff(dir.path() / "item.tiff");
    EXPECT_EQ(tiff.width, item->getColumns());
    EXPECT_EQ(tiff.height, item->getRows());
    EXPECT_EQ(tiff.samples, item->getChannels());
    EXPECT_EQ(tiff.bits, row.bits);
    EXPECT_EQ(tiff.format, row.format);
    EXPECT_EQ(tiff.photometric, row.photometric);
    EXPECT_EQ(tiff.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(tiff.orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(tiff.fill_order, FILLORDER_MSB2LSB);
    EXPECT_EQ(tiff.compression, COMPRESSION_LZW);  // "file_compression" defaults to true
    // One strip has to span all rows: read_tiff reads strip 0 alone, so more strips would leave
    // part of the image unchecked.
    EXPECT_EQ(tiff.rows_per_strip, item->getRows());
    EXPECT_EQ(tiff.strips, 1U);
    EXPECT_EQ(tiff.extra, row.extra);
    EXPECT_EQ(tiff.data, bytes_of(*item));
}

// One or two channels give a grey image with one colour sample, three or more give RGB; channels
// beyond that are listed as extra. So 2 channels leave 2 - 1 = 1 extra sample and 5 leave 5 - 3 =
// 2. The format column holds TIFF sample format codes: 1 unsigned integer, 3 floating point, 4
// undefined, the last being used for unsigned int.
INSTANTIATE_TEST_SUITE_P(
    ElementTypes, SideFileTags,
    ::testing::Values(
        SideFileRow{"uint8_grey",
                    [] { return std::shared_ptr<IGenericData>(filled<unsigned char>(5, 7, 1)); },
                    8,
                    1,
                    PHOTOMETRIC_MINISBLACK,
                    {}},
        SideFileRow{"uint16_rgb",
                    [] { return std::shared_ptr<IGenericData>(filled<unsigned short>(4, 6, 3)); },
                    16,
                    1,
                    PHOTOMETRIC_RGB,
                    {}},
        SideFileRow{"uint32_grey",
                    [] { return std::shared_ptr<IGenericData>(filled<unsigned int>(3, 3, 1)); },
                    32,
                    4,
                    PHOTOMETRIC_MINISBLACK,
                    {}},
        SideFileRow{"float_rgb",
                    [] { return std::shared_ptr<IGenericData>(filled<float>(3, 5, 3)); },
                    32,
                    3,
                    PHOTOMETRIC_RGB,
                    {}},
        SideFileRow{
            "float_grey_const", [] { return filled<float>(3, 5, 1)->freeze(); }, 32, 3, PHOTOMETRIC_MINISBLACK, {}},
        SideFileRow{"double_grey_extra",
                    [] { return std::shared_ptr<IGenericData>(filled<double>(2, 3, 2)); },
                    64,
                    3,
                    PHOTOMETRIC_MINISBLACK,
                    {EXTRASAMPLE_UNSPECIFIED}},
        SideFileRow{"uint16_rgb_two_extra",
                    [] { return std::shared_ptr<IGenericData>(filled<unsigned short>(2, 2, 5)); },
                    16,
                    1,
                    PHOTOMETRIC_RGB,
                    {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SideFileCompression, SwitchIsReadOnceOnTheFirstSave)
{
    TempDir dir;
    // The setting is latched per element type. The first unsigned short save reads false and keeps
    // it, so "second" is uncompressed although the property is true by then, while the first float
    // save reads true and uses LZW. An unsigned short save earlier in the same process would fix
    // the value before the property is forced.
    auto& settings = common::settings_file::instance("");
    settings.force_property("file_compression", "false");
    filled<unsigned short>(4, 4, 1)->save_raw(dir.path().string(), "first");
    settings.force_property("file_compression", "true");
    filled<unsigned short>(4, 4, 1)->save_raw(dir.path().string(), "second");
    filled<float>(4, 4, 1)->save_raw(dir.path().string(), "other_type");
    EXPECT_EQ(read_tiff(dir.path() / "first.tiff").compression, COMPRESSION_NONE);
    EXPECT_EQ(read_tiff(dir.path() / "second.tiff").compression, COMPRESSION_NONE);
    EXPECT_EQ(read_tiff(dir.path() / "other_type.tiff").compression, COMPRESSION_LZW);
}

TEST(SerialisationRoutes, DeviceDataIsWrittenWithItsNewestBytes)
{
    if (!testing::gpu_route()) {
        GTEST_SKIP() << "no device side on the host route";
    }
    TempDir dir;
    // Zero-filled first, then overwritten through the device pointer alone: if serialisation read
    // a stale host side, it would give zeros instead of 1, 2, 3, 65535.
    auto item = GenericData<unsigned short>::create(2, 2, 1, args_for(CudaOptimized, true));
    const unsigned short values[4] = {1, 2, 3, 65535};
    ASSERT_EQ(cudaMemcpy(item->memory()->get_mutable_device(), values, sizeof(values), cudaMemcpyHostToDevice),
              cudaSuccess);
    flatbuffers::FlatBufferBuilder builder;
    const auto* type = finish_and_verify(builder, item->write(builder, false, "frame", ""));
    const auto* blob = type->data_as_GenericData_blob();
    ASSERT_EQ(blob->data()->size(), sizeof(values));
    EXPECT_EQ(std::memcmp(blob->data()->data(), values, sizeof(values)), 0);
    EXPECT_TRUE(item->memory()->is_on_device());  // a read keeps the device copy

    item->save_raw(dir.path().string(), "frame");
    const TiffContent tiff = read_tiff(dir.path() / "frame.tiff");
    ASSERT_EQ(tiff.data.size(), sizeof(values));
    EXPECT_EQ(std::memcmp(tiff.data.data(), values, sizeof(values)), 0);
}

}  // namespace
}  // namespace halvex::data::serialisation_test
