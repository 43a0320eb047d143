// The measurement family of the C interface, on the fixture files: handles, copies, item listing, metadata, saving,
// references, and bad input.

#include <vurex.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "c_api_fixture.hpp"

namespace vurex_test {
namespace {

using MeasurementApi = CApiTest;

// Reads the name through the C interface. EXPECT is used because ASSERT returns without a value
// and so compiles only in void functions; after a failed call the helper still returns a string.
std::string metadata_name(int mesu)
{
    vurex_mesu_metadata_t metadata{};
    EXPECT_EQ(vurex_measurement_get_metadata(mesu, &metadata), VUREX_STATUS_OK);
    return metadata.name;
}

// Same pattern as metadata_name. Returning std::string copies the text out of the local record,
// which is gone once the function ends.
std::string metadata_comment(int mesu)
{
    vurex_mesu_metadata_t metadata{};
    EXPECT_EQ(vurex_measurement_get_metadata(mesu, &metadata), VUREX_STATUS_OK);
    return metadata.comment;
}

TEST_F(MeasurementApi, LoadOfMissingFileLeavesZeroAndNamesTheFile)
{
    // Starts non-zero, so the later check for 0 shows that a failed load writes the output itself.
    int handle = 12345;
    const std::string missing = path("missing.qv3");
    EXPECT_EQ(vurex_measurement_load(missing.c_str(), &handle), VUREX_STATUS_ERROR);
    EXPECT_EQ(handle, 0);
    // Searches for the file name alone, so the rest of the message may change without breaking the
    // test.
    EXPECT_NE(last_error().find("missing.qv3"), std::string::npos) << last_error();
}

TEST_F(MeasurementApi, LoadOfDamagedFileFails)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load opens it.
    std::ofstream(path("damaged.qv3"), std::ios::binary) << "not a measurement";
    int handle = 7;
    EXPECT_EQ(vurex_measurement_load(path("damaged.qv3").c_str(), &handle), VUREX_STATUS_ERROR);
    // As with a missing file, the 7 set above must be replaced by 0 when the content cannot be
    // read.
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(last_error(), "Invalid measurement binary data.");
}

TEST_F(MeasurementApi, HandlesAreDistinctAndFreeingOneLeavesTheOther)
{
    // The same file is loaded twice: a handle stands for one load and not for a path, so the two
    // numbers must differ.
    int first = load("items.qv3");
    int second = load("items.qv3");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    // Success has a last-error text of its own, so callers must go by the status and not by
    // whether the text is empty.
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");

    EXPECT_EQ(vurex_measurement_free(&first), VUREX_STATUS_OK);
    // free takes the address of the handle because it resets the caller's variable. The next free
    // of `first` therefore passes 0.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(metadata_name(second), "items");

    // Freeing 0 or a freed handle is no error; a freed handle is never reached again.
    EXPECT_EQ(vurex_measurement_free(&first), VUREX_STATUS_OK);
    // free zeroes only the variable it is given, so the number is kept twice more: `stale` for the
    // second free, which zeroes it too, and `freed` for the lookup at the end.
    const int freed = second;
    int stale = second;
    EXPECT_EQ(vurex_measurement_free(&second), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_measurement_free(&stale), VUREX_STATUS_OK);
    EXPECT_EQ(stale, 0);
    vurex_mesu_metadata_t metadata{};
    // Freeing a released number is accepted, but using it for a lookup is an error. If the number
    // were given out again, this call could reach an unrelated measurement.
    EXPECT_EQ(vurex_measurement_get_metadata(freed, &metadata), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
}

TEST_F(MeasurementApi, DeepCopyIsIndependentAndNamedCopy)
{
    const int source = load("items.qv3");
    int copy = 0;
    ASSERT_EQ(vurex_measurement_deep_copy(source, &copy), VUREX_STATUS_OK);
    EXPECT_NE(copy, source);
    // The copy does not keep the source's name: "items" becomes "items_copy". A save of the copy
    // is thus not expected under the source's name.
    EXPECT_EQ(metadata_name(copy), "items_copy");

    // Only the copy is changed. The checks that follow read both handles, so metadata shared
    // between them would show up as a changed source.
    ASSERT_EQ(vurex_measurement_set_comment(copy, "changed"), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_measurement_set_name(copy, "renamed"), VUREX_STATUS_OK);
    EXPECT_EQ(metadata_comment(copy), "changed");
    EXPECT_EQ(metadata_name(copy), "renamed");
    EXPECT_EQ(metadata_comment(source), "a comment");
    EXPECT_EQ(metadata_name(source), "items");

    // The items are copies: the cube of the copy is another block of memory.
    vurex_imbuffer_t original{};
    vurex_imbuffer_t copied{};
    ASSERT_EQ(vurex_measurement_get_data_image(source, "cube", &original), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_measurement_get_data_image(copy, "cube", &copied), VUREX_STATUS_OK);
    // Different addresses alone would not prove a good copy, so the bytes are compared as well.
    EXPECT_NE(original.raw, copied.raw);
    // Must be an ASSERT before the memcmp, which reads original.length bytes from both blocks and
    // would run past the end of a shorter copy.
    ASSERT_EQ(original.length, copied.length);
    EXPECT_EQ(std::memcmp(original.raw, copied.raw, static_cast<std::size_t>(original.length)), 0);
}

// One expected entry of the item list. The position in the vector below is the index passed to
// vurex_measurement_get_data_info, so the order of the rows is part of the expectation.
struct ItemRow {
    // Empty for items whose name is not reported. They still take up an index and count towards
    // the total.
    const char* name;
    // A plain int, matching the int that the call writes its kind to.
    int kind;
};

// Index 0 is the greatest name (byte order); hidden and unsupported items report an empty name and kind 0.
const std::vector<ItemRow> expected_items{
    {"white_ref", VUREX_DATA_TYPE_STRING},
    {"white_dark_ref", VUREX_DATA_TYPE_STRING},
    {"u8", VUREX_DATA_TYPE_IMAGE},
    {"u32", VUREX_DATA_TYPE_IMAGE},
    {"spectrum", VUREX_DATA_TYPE_IMAGE},
    {"raw_info", VUREX_DATA_TYPE_SENSOR_INFO},
    {"", VUREX_DATA_TYPE_UNSUPPORTED},  // profiling
    {"pan", VUREX_DATA_TYPE_IMAGE},
    {"note", VUREX_DATA_TYPE_STRING},
    {"", VUREX_DATA_TYPE_UNSUPPORTED},  // hidden: must stay inline
    {"f64", VUREX_DATA_TYPE_IMAGE},
    {"f32", VUREX_DATA_TYPE_IMAGE},
    {"dark_ref", VUREX_DATA_TYPE_STRING},
    {"cube", VUREX_DATA_TYPE_IMAGE},
    {"GPS_data", VUREX_DATA_TYPE_GPS},
    {"Flag_TemperatureMismatchWhiteDark", VUREX_DATA_TYPE_STRING},
    {"Flag_DataUsesPoorWhiteBalancingReference", VUREX_DATA_TYPE_STRING},
    {"Flag_DataIsOverilluminated", VUREX_DATA_TYPE_STRING},
    {"DISTANCE_DATA", VUREX_DATA_TYPE_STRING},
};

// Walks the whole list by index and compares each entry with expected_items. A new item in the
// fixture file needs a row at its sorted place, or the rows after it no longer match.
TEST_F(MeasurementApi, ItemsAreListedInDescendingNameOrderWithTheirKinds)
{
    const int mesu = load("items.qv3");
    int count = 0;
    ASSERT_EQ(vurex_measurement_get_data_count(mesu, &count), VUREX_STATUS_OK);
    // Stops here on a mismatch, because the loop indexes expected_items by i and a larger count
    // would read past the vector.
    ASSERT_EQ(count, static_cast<int>(expected_items.size()));
    for (int i = 0; i < count; ++i) {
        char key[256];
        // Fills the buffer with non-zero bytes, so the terminators checked below can only come
        // from the call.
        std::memset(key, 'x', sizeof key);
        int kind = -1;
        ASSERT_EQ(vurex_measurement_get_data_info(mesu, key, &kind, i), VUREX_STATUS_OK) << i;
        EXPECT_STREQ(key, expected_items[static_cast<std::size_t>(i)].name) << i;
        EXPECT_EQ(kind, expected_items[static_cast<std::size_t>(i)].kind) << i;
        // With a short name such as "u8" the string ends at byte 2, yet the last byte must be zero
        // too and no longer the 'x' from the fill.
        EXPECT_EQ(key[255], '\0');
    }
}

TEST_F(MeasurementApi, ItemIndexOutsideTheListIsRefusedAndOutputsStay)
{
    const int mesu = load("items.qv3");
    // The table has 19 rows, so 0 to 18 are valid. Tried are one below the range, 19 as the first
    // index past the end, and 1073741824 far beyond it.
    for (const int index : {-1, static_cast<int>(expected_items.size()), 1 << 30}) {
        // Set anew for each index, so a write by one refused call cannot hide behind the values
        // left by an earlier one.
        char key[256] = "unchanged";
        int kind = 42;
        EXPECT_EQ(vurex_measurement_get_data_info(mesu, key, &kind, index), VUREX_STATUS_ERROR) << index;
        EXPECT_EQ(last_error(), "Index exceeds limits.");
        EXPECT_STREQ(key, "unchanged");
        EXPECT_EQ(kind, 42);
    }
}

TEST_F(MeasurementApi, MetadataCarriesEveryField)
{
    const int mesu = load("items.qv3");
    vurex_mesu_metadata_t m{};
    ASSERT_EQ(vurex_measurement_get_metadata(mesu, &m), VUREX_STATUS_OK);
    EXPECT_STREQ(m.name, "items");
    // Compared as paths, not as text. The field holds the folder of the measurement without the
    // file name.
    EXPECT_EQ(std::filesystem::path(m.path), folder_);
    EXPECT_STREQ(m.comment, "a comment");
    // This value and the next need more than 32 bits, so a conversion through a 32-bit integer
    // would be noticed.
    EXPECT_EQ(m.capture_time, 1'700'000'000'123LL);
    EXPECT_EQ(m.factory_calibration, 1'600'000'000'987LL);
    EXPECT_STREQ(m.product_name, "Sim Cam");
    EXPECT_STREQ(m.serial_number, "SN-0042");
    EXPECT_STREQ(m.assembly, "3.3.0 platform: linux architecture: 64 Bit");
    EXPECT_DOUBLE_EQ(m.integration_time, 12.5);
    EXPECT_EQ(m.averages, 2);
    EXPECT_DOUBLE_EQ(m.distance, 1.75);
    EXPECT_STREQ(m.session_info_name, "session A");
    EXPECT_EQ(m.session_info_session_no, 4);
    EXPECT_EQ(m.session_info_sequence_no, 3);
    // The fixture has the same value for the current and the original mode, so this test would not
    // notice the two fields being swapped.
    EXPECT_EQ(m.processing_mode, VUREX_PROCESSING_MODE_CUBE_REFLECTANCE);
    EXPECT_EQ(m.processing_mode_orig, VUREX_PROCESSING_MODE_CUBE_REFLECTANCE);
    // "Flag_DataUsesPoorWhiteBalancingReference" has no bit.
    EXPECT_EQ(m.measurement_flags,
              VUREX_MEASUREMENT_FLAG_DATA_IS_OVERILLUMINATED | VUREX_MEASUREMENT_FLAG_TEMPERATURE_MISMATCH_WHITE_DARK);
    EXPECT_EQ(m.frame_id, 77u);
}

TEST_F(MeasurementApi, MetadataWithoutCubeDistanceOrFlags)
{
    const int mesu = load("plain.qv3");
    vurex_mesu_metadata_t m{};
    ASSERT_EQ(vurex_measurement_get_metadata(mesu, &m), VUREX_STATUS_OK);
    // A missing distance is reported as -1 and not as 0, so callers have to test for it before
    // they calculate with the value.
    EXPECT_DOUBLE_EQ(m.distance, -1.0);
    // Without a cube the mode falls back to preview. ClearingReferencesAndCube reaches the same
    // state by removing the cube from a loaded measurement.
    EXPECT_EQ(m.processing_mode, VUREX_PROCESSING_MODE_PREVIEW);
    EXPECT_EQ(m.measurement_flags, 0);
}

TEST_F(MeasurementApi, LongTextsAreCutAndTerminated)
{
    const int mesu = load("plain.qv3");
    // 300 characters do not fit the 256-byte field: 255 are kept and the last byte is the
    // terminator. The setter still returns OK, so the cut shows only when the metadata is read.
    const std::string long_comment(300, 'c');
    ASSERT_EQ(vurex_measurement_set_comment(mesu, long_comment.c_str()), VUREX_STATUS_OK);
    vurex_mesu_metadata_t m{};
    // A non-zero fill instead of the zeroed record used elsewhere. Otherwise the terminators
    // checked below could be left over from the initialisation.
    std::memset(&m, 0x7f, sizeof m);
    ASSERT_EQ(vurex_measurement_get_metadata(mesu, &m), VUREX_STATUS_OK);
    // The string is built up to the first zero byte, so this checks the cut length and the
    // terminator together.
    EXPECT_EQ(std::string(m.comment), long_comment.substr(0, 255));
    EXPECT_EQ(m.name[255], '\0');
    EXPECT_EQ(m.path[255], '\0');
}

TEST_F(MeasurementApi, CalibrationIdAndCapabilities)
{
    const int mesu = load("items.qv3");
    // The call takes no buffer size, so the caller has to supply enough room. These tests use 256
    // bytes, as they do for item names.
    char calib_id[256];
    ASSERT_EQ(vurex_measurement_get_calib_id(mesu, calib_id), VUREX_STATUS_OK);
    EXPECT_STREQ(calib_id, "factory-unit-7.xml");
    // The result is a bit mask built from the codes in the file. Comparing the whole value also
    // shows that no further bit is set.
    int capabilities = 0;
    ASSERT_EQ(vurex_measurement_get_capabilities(mesu, &capabilities), VUREX_STATUS_OK);
    // Codes 1010 and 2057; the unknown code 9999 sets nothing.
    EXPECT_EQ(capabilities, VUREX_CAPABILITY_ACQUISITION_CAPTURE | (1 << 25));
}

TEST_F(MeasurementApi, ClearingReferencesAndCube)
{
    const int mesu = load("items.qv3");
    // The count is taken first, so the check at the end depends on the difference and not on the
    // size of the fixture.
    int before = 0;
    ASSERT_EQ(vurex_measurement_get_data_count(mesu, &before), VUREX_STATUS_OK);

    // An unknown type is refused. The final count also confirms that this call removed nothing.
    EXPECT_EQ(vurex_measurement_clear_implicit_reference(mesu, 5), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "unkown reference type");

    ASSERT_EQ(vurex_measurement_clear_implicit_reference(mesu, 4), VUREX_STATUS_OK);  // distance
    uint64_t length = 0;
    // A removed item answers like a key that was never there: NOT_AVAILABLE, not ERROR.
    EXPECT_EQ(vurex_measurement_get_data_string_length(mesu, "DISTANCE_DATA", &length), VUREX_STATUS_NOT_AVAILABLE);
    ASSERT_EQ(vurex_measurement_clear_implicit_reference(mesu, 0), VUREX_STATUS_OK);  // dark
    EXPECT_EQ(vurex_measurement_get_data_string_length(mesu, "dark_ref", &length), VUREX_STATUS_NOT_AVAILABLE);
    ASSERT_EQ(vurex_measurement_clear_cube(mesu), VUREX_STATUS_OK);
    vurex_imbuffer_t image{};
    EXPECT_EQ(vurex_measurement_get_data_image(mesu, "cube", &image), VUREX_STATUS_NOT_AVAILABLE);

    int after = 0;
    ASSERT_EQ(vurex_measurement_get_data_count(mesu, &after), VUREX_STATUS_OK);
    // Three items are gone: DISTANCE_DATA, dark_ref and cube, so 19 entries become 16. The list
    // shrinks, and indexes obtained before a removal may name other items afterwards.
    EXPECT_EQ(after, before - 3);
    vurex_mesu_metadata_t m{};
    ASSERT_EQ(vurex_measurement_get_metadata(mesu, &m), VUREX_STATUS_OK);
    // The same file reads as cube reflectance right after loading, so the reported mode follows
    // the removal of the cube.
    EXPECT_EQ(m.processing_mode, VUREX_PROCESSING_MODE_PREVIEW);
}

// Builds the options passed by value to save. Value initialisation zeroes whatever is not set
// here. The order is fragmentation, then overwrite, so save_args(0, 1) means one file that may be
// replaced.
vurex_save_args_t save_args(int fragmentation, int overwrite)
{
    vurex_save_args_t args{};
    args.allow_fragmentation = fragmentation;
    args.allow_overwrite = overwrite;
    return args;
}

// Saves three times into one folder with a changed comment in between. The comment read back after
// each reload tells which save the file on disk came from.
TEST_F(MeasurementApi, SaveRoundTripAndOverwriteRules)
{
    const int mesu = load("items.qv3");
    // Two folder levels that the test itself does not create, so the save has to manage without an
    // existing target folder.
    const std::string out = path("out/nested");
    ASSERT_EQ(vurex_measurement_save(mesu, out.c_str(), save_args(0, 0)), VUREX_STATUS_OK) << last_error();
    // save receives only a folder. The file in it is expected under the measurement's name,
    // "items", with the extension .qv3.
    const std::string saved = out + "/items.qv3";

    // A second save without overwrite stores nothing, says so, and leaves the file as it was.
    ASSERT_EQ(vurex_measurement_set_comment(mesu, "second"), VUREX_STATUS_OK);
    // A refusal to overwrite has its own status, distinct from ERROR, so callers that test only
    // for ERROR would miss that nothing was written.
    EXPECT_EQ(vurex_measurement_save(mesu, out.c_str(), save_args(0, 0)), VUREX_STATUS_NOT_STORED);
    EXPECT_EQ(last_error(), "Measurement was supposed to be stored as '" + saved +
                                "' but that file already exists. The current measurement is not stored.");
    int reloaded = 0;
    ASSERT_EQ(vurex_measurement_load(saved.c_str(), &reloaded), VUREX_STATUS_OK);
    // The handle already carries "second", so finding the old text proves that the refused save
    // did not touch the file.
    EXPECT_EQ(metadata_comment(reloaded), "a comment");
    int count = 0;
    ASSERT_EQ(vurex_measurement_get_data_count(reloaded, &count), VUREX_STATUS_OK);
    // The count includes the items listed without a name, so unsupported and hidden entries must
    // survive the round trip too.
    EXPECT_EQ(count, static_cast<int>(expected_items.size()));
    // Released before the variable is used again, since the next load overwrites it and the old
    // handle would be lost.
    ASSERT_EQ(vurex_measurement_free(&reloaded), VUREX_STATUS_OK);

    // With overwrite the file is replaced.
    ASSERT_EQ(vurex_measurement_save(mesu, out.c_str(), save_args(0, 1)), VUREX_STATUS_OK);
    // Success replaces the "already exists" text left by the refused save.
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
    ASSERT_EQ(vurex_measurement_load(saved.c_str(), &reloaded), VUREX_STATUS_OK);
    EXPECT_EQ(metadata_comment(reloaded), "second");
}

// Saves with fragmentation allowed and reloads. The pixels must come back the same, however the
// save laid them out on disk.
TEST_F(MeasurementApi, SaveFragmentedKeepsTheImages)
{
    const int mesu = load("items.qv3");
    const std::string out = path("fragmented");
    ASSERT_EQ(vurex_measurement_save(mesu, out.c_str(), save_args(1, 0)), VUREX_STATUS_OK) << last_error();
    int reloaded = 0;
    // Only the main file is named, so load has to find from there whatever the save may have
    // stored apart from it.
    ASSERT_EQ(vurex_measurement_load((out + "/items.qv3").c_str(), &reloaded), VUREX_STATUS_OK) << last_error();
    vurex_imbuffer_t before{};
    vurex_imbuffer_t after{};
    // "pan" holds 640 * 480 * 2 = 614400 bytes, far more than the fixture's cube with 4800.
    ASSERT_EQ(vurex_measurement_get_data_image(mesu, "pan", &before), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_measurement_get_data_image(reloaded, "pan", &after), VUREX_STATUS_OK);
    // Equal lengths are required before the memcmp, which reads that many bytes from both images.
    ASSERT_EQ(before.length, after.length);
    EXPECT_EQ(std::memcmp(before.raw, after.raw, static_cast<std::size_t>(before.length)), 0);
}

TEST_F(MeasurementApi, SaveIntoAFileNamedLikeTheFolderStoresNothing)
{
    const int mesu = load("plain.qv3");
    // The folder text names an existing regular file: nothing can be stored there.
    const std::string blocked = path("items.qv3");
    // Overwriting is allowed here and the save is still refused: the option covers an existing
    // measurement file, not a file standing where the folder should be.
    EXPECT_EQ(vurex_measurement_save(mesu, blocked.c_str(), save_args(0, 1)), VUREX_STATUS_NOT_STORED);
    EXPECT_EQ(last_error(), "Measurement was supposed to be stored in '" + blocked +
                                "' but the directory could not be created. Measurement is not stored.");
    // The blocking file must neither be deleted nor turned into a folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(blocked));
}

/// One call with bad input and the last-error text it must leave.
struct BadCall {
    // Becomes part of the test name, so it must be unique in the list and use only letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    // Receives the handle of a freshly loaded measurement. Rows that test a bad handle ignore it
    // or add an offset to it.
    std::function<int(int mesu)> call;
    // Compared in full, including the parameter and function names inside it, so renaming a
    // parameter in the library's messages breaks the row.
    const char* message;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const BadCall& row, std::ostream* out)
{
    *out << row.name;
}

// Supplies the test name suffix to GoogleTest. PrintTo above serves only the printed value of a
// row.
std::string PrintBadCall(const ::testing::TestParamInfo<BadCall>& row)
{
    return row.param.name;
}

class MeasurementBadInput : public CApiTest, public ::testing::WithParamInterface<BadCall> {};

// Each row loads its own measurement, so a call in one row cannot affect the next. The load comes
// first because the text checked at the end must stem from the bad call.
TEST_P(MeasurementBadInput, FailsWithClearText)
{
    const int mesu = load("items.qv3");
    EXPECT_EQ(GetParam().call(mesu), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), GetParam().message);
}

// Targets for the output arguments of the rows below. They live at namespace scope, so the lambdas
// can use them without a capture and they outlast the calls. Their content is not checked.
char key_buffer[256];
int int_out;
uint64_t length_out;
vurex_imbuffer_t image_out;
vurex_sensor_info_t info_out;
vurex_gps_t gps_out;
vurex_mesu_metadata_t metadata_out;

// Null-argument rows otherwise pass usable values, so the null alone decides the message. `m +
// 1000` is a non-zero handle that was never given out. Handle 0 has no uniform text: deep_copy,
// save and get_data_image report "cannot be NULL", while get_calib_id and clear_implicit_reference
// report "Element does not exist.". A new row has to copy the text of its own function.
INSTANTIATE_TEST_SUITE_P(
    Calls, MeasurementBadInput,
    ::testing::Values(
        BadCall{"load_null_path", [](int) { return vurex_measurement_load(nullptr, &int_out); },
                "input 'i_path' cannot be NULL in function: vurex_measurement_load"},
        BadCall{"load_null_out", [](int) { return vurex_measurement_load("x.qv3", nullptr); },
                "input 'o_pMesu' cannot be NULL in function: vurex_measurement_load"},
        BadCall{"copy_null_out", [](int m) { return vurex_measurement_deep_copy(m, nullptr); },
                "input 'o_pMesu' cannot be NULL in function: vurex_measurement_deep_copy"},
        BadCall{"copy_zero", [](int) { return vurex_measurement_deep_copy(0, &int_out); },
                "input 'i_mesu' cannot be NULL in function: vurex_measurement_deep_copy"},
        BadCall{"copy_unknown", [](int m) { return vurex_measurement_deep_copy(m + 1000, &int_out); },
                "Element does not exist."},
        BadCall{"name_null", [](int m) { return vurex_measurement_set_name(m, nullptr); },
                "input 'i_name' cannot be NULL in function: vurex_measurement_set_name"},
        BadCall{"comment_null", [](int m) { return vurex_measurement_set_comment(m, nullptr); },
                "input 'i_comment' cannot be NULL in function: vurex_measurement_set_comment"},
        BadCall{"save_null_path", [](int m) { return vurex_measurement_save(m, nullptr, vurex_save_args_t{}); },
                "input 'i_path' cannot be NULL in function: vurex_measurement_save"},
        BadCall{"save_empty_folder", [](int m) { return vurex_measurement_save(m, "", vurex_save_args_t{}); },
                "Measurement folder is empty."},
        BadCall{"save_zero", [](int) { return vurex_measurement_save(0, "/tmp", vurex_save_args_t{}); },
                "input 'i_mesu' cannot be NULL in function: vurex_measurement_save"},
        BadCall{"metadata_null", [](int m) { return vurex_measurement_get_metadata(m, nullptr); },
                "input 'o_metadata' cannot be NULL in function: vurex_measurement_get_metadata"},
        BadCall{"metadata_unknown", [](int m) { return vurex_measurement_get_metadata(m + 1000, &metadata_out); },
                "Element does not exist."},
        BadCall{"count_null", [](int m) { return vurex_measurement_get_data_count(m, nullptr); },
                "input 'o_count' cannot be NULL in function: vurex_measurement_get_data_count"},
        BadCall{"info_null_key", [](int m) { return vurex_measurement_get_data_info(m, nullptr, &int_out, 0); },
                "input 'o_key' cannot be NULL in function: vurex_measurement_get_data_info"},
        BadCall{"info_null_type", [](int m) { return vurex_measurement_get_data_info(m, key_buffer, nullptr, 0); },
                "input 'o_type' cannot be NULL in function: vurex_measurement_get_data_info"},
        BadCall{"calib_id_zero", [](int) { return vurex_measurement_get_calib_id(0, key_buffer); },
                "Element does not exist."},
        BadCall{"calib_id_null", [](int m) { return vurex_measurement_get_calib_id(m, nullptr); },
                "input 'o_calib_id' cannot be NULL in function: vurex_measurement_get_calib_id"},
        BadCall{"clear_reference_zero", [](int) { return vurex_measurement_clear_implicit_reference(0, 0); },
                "Element does not exist."},
        BadCall{"clear_cube_unknown", [](int m) { return vurex_measurement_clear_cube(m + 1000); },
                "Element does not exist."},
        BadCall{"capabilities_null", [](int m) { return vurex_measurement_get_capabilities(m, nullptr); },
                "input 'o_capabilities' cannot be NULL in function: vurex_measurement_get_capabilities"},
        BadCall{"free_null", [](int) { return vurex_measurement_free(nullptr); },
                "input 'io_pMesu' cannot be NULL in function: vurex_measurement_free"},
        BadCall{"string_null_key", [](int m) { return vurex_measurement_get_data_string(m, nullptr, 4, key_buffer); },
                "input 'i_key' cannot be NULL in function: vurex_measurement_get_data_string"},
        BadCall{"string_null_buffer", [](int m) { return vurex_measurement_get_data_string(m, "note", 4, nullptr); },
                "input 'o_buffer' cannot be NULL in function: vurex_measurement_get_data_string"},
        BadCall{"string_length_null_key",
                [](int m) { return vurex_measurement_get_data_string_length(m, nullptr, &length_out); },
                "input 'i_key' cannot be NULL in function: vurex_measurement_get_data_string_length"},
        BadCall{"string_length_null_out",
                [](int m) { return vurex_measurement_get_data_string_length(m, "note", nullptr); },
                "input 'o_length' cannot be NULL in function: vurex_measurement_get_data_string_length"},
        BadCall{"image_zero", [](int) { return vurex_measurement_get_data_image(0, "pan", &image_out); },
                "input 'i_mesu' cannot be NULL in function: vurex_measurement_get_data_image"},
        BadCall{"image_null_key", [](int m) { return vurex_measurement_get_data_image(m, nullptr, &image_out); },
                "input 'i_key' cannot be NULL in function: vurex_measurement_get_data_image"},
        BadCall{"image_null_out", [](int m) { return vurex_measurement_get_data_image(m, "pan", nullptr); },
                "input 'o_image' cannot be NULL in function: vurex_measurement_get_data_image"},
        BadCall{"sensor_info_null_key",
                [](int m) { return vurex_measurement_get_data_sensor_info(m, nullptr, &info_out); },
                "input 'i_key' cannot be NULL in function: vurex_measurement_get_data_sensor_info"},
        BadCall{"sensor_info_null_out",
                [](int m) { return vurex_measurement_get_data_sensor_info(m, "raw_info", nullptr); },
                "input 'o_info' cannot be NULL in function: vurex_measurement_get_data_sensor_info"},
        BadCall{"gps_null_key", [](int m) { return vurex_measurement_get_data_gps(m, nullptr, &gps_out); },
                "input 'i_key' cannot be NULL in function: vurex_measurement_get_data_gps"},
        BadCall{"gps_null_out", [](int m) { return vurex_measurement_get_data_gps(m, "GPS_data", nullptr); },
                "input 'o_gps' cannot be NULL in function: vurex_measurement_get_data_gps"}),
    PrintBadCall);

}  // namespace
}  // namespace vurex_test
