// The data-item accessors of the C interface on the fixture measurement: image views without copies, texts and
// their lengths, sensor information, GPS, and the refusals.

#include <vurex.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "c_api_fixture.hpp"

namespace vurex_test {
namespace {

using MeasurementData = CApiTest;

/// The expected view of an image item of the fixture; its bytes are i * 7 + 3 (mod 256), except the spectrum.
struct ImageRow {
    // Also used as the test name, so keys in this table are limited to letters, digits and
    // underscores.
    const char* key;
    // Size of one value of one channel, not of the image: 2 for "pan", 4 for the float items.
    int bytes;
    // Size of the whole image in bytes, the product of width, height, channels and bytes. The cube
    // gives 4 * 3 * 100 * 4 = 4800.
    int length;
    int width;
    int height;
    int channels;
    int format;
    uint32_t first_wavelength;  // 0: no wavelengths
    // Expected at index channels - 1, as the wavelength array has one entry per channel.
    uint32_t last_wavelength;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const ImageRow& row, std::ostream* out)
{
    *out << row.key;
}

class MeasurementImage : public CApiTest, public ::testing::WithParamInterface<ImageRow> {};

// Checks the described layout first, then the content, then that a repeated call returns the same
// pointers. The content loops rely on the length and pointer checks before them.
TEST_P(MeasurementImage, ViewPointsIntoTheItem)
{
    const auto& row = GetParam();
    const int mesu = load("items.qv3");
    vurex_imbuffer_t image{};
    ASSERT_EQ(vurex_measurement_get_data_image(mesu, row.key, &image), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(image.bytes, row.bytes);
    EXPECT_EQ(image.length, row.length);
    EXPECT_EQ(image.width, row.width);
    EXPECT_EQ(image.height, row.height);
    EXPECT_EQ(image.channels, row.channels);
    EXPECT_EQ(image.format, row.format);
    // Checks the record against itself, independent of the table. For "f32" this is 3 * 4 * 2 * 4
    // = 96.
    EXPECT_EQ(image.length, image.width * image.height * image.channels * image.bytes);
    // Must stop the test on null, since the loops below read through this pointer.
    ASSERT_NE(image.raw, nullptr);
    // Images without wavelengths have a null pointer here, so callers must test it before
    // indexing.
    if (row.first_wavelength == 0) {
        EXPECT_EQ(image.wavelength, nullptr);
    } else {
        ASSERT_NE(image.wavelength, nullptr);
        EXPECT_EQ(image.wavelength[0], row.first_wavelength);
        // Only the two ends are compared: for the cube, index 0 holds 400 and index 99 holds 895.
        EXPECT_EQ(image.wavelength[image.channels - 1], row.last_wavelength);
    }
    // Converted to std::string to compare the text; comparing the two char pointers would test
    // addresses.
    if (std::string(row.key) == "spectrum") {
        const auto* values = static_cast<const float*>(image.raw);
        for (int i = 0; i < image.channels; ++i) {
            // The spectrum rises by 0.25 per channel, from 0 at index 0 to 6 at index 24.
            EXPECT_FLOAT_EQ(values[i], 0.25f * static_cast<float>(i));
        }
    } else {
        const auto* bytes = static_cast<const std::uint8_t*>(image.raw);
        for (int i = 0; i < image.length; ++i) {
            // The cast wraps at 256: byte 36 is 255, and byte 37 is 262 - 256 = 6. Wider pixel
            // types are checked byte by byte too. ASSERT ends at the first mismatch instead of
            // reporting up to 614400 of them.
            ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i * 7 + 3)) << i;
        }
    }
    // No copy: a second call hands out the same memory.
    vurex_imbuffer_t again{};
    ASSERT_EQ(vurex_measurement_get_data_image(mesu, row.key, &again), VUREX_STATUS_OK);
    EXPECT_EQ(again.raw, image.raw);
    EXPECT_EQ(again.wavelength, image.wavelength);
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
}

// One row for each supported pixel format, plus the two items with wavelengths. The lambda turns
// the key into the test name.
INSTANTIATE_TEST_SUITE_P(
    Items, MeasurementImage,
    ::testing::Values(ImageRow{"u8", 1, 12, 4, 3, 1, VUREX_IMBUFFER_FORMAT_UINT8, 0, 0},
                      ImageRow{"pan", 2, 640 * 480 * 2, 640, 480, 1, VUREX_IMBUFFER_FORMAT_UINT16, 0, 0},
                      ImageRow{"u32", 4, 24, 3, 2, 1, VUREX_IMBUFFER_FORMAT_UINT32, 0, 0},
                      ImageRow{"f32", 4, 96, 3, 4, 2, VUREX_IMBUFFER_FORMAT_FLOAT, 0, 0},
                      ImageRow{"cube", 4, 4 * 3 * 100 * 4, 4, 3, 100, VUREX_IMBUFFER_FORMAT_FLOAT, 400, 895},
                      ImageRow{"spectrum", 4, 100, 1, 1, 25, VUREX_IMBUFFER_FORMAT_FLOAT, 500, 740}),
    [](const auto& row) { return std::string(row.param.key); });

// An item that exists but has no image view, with the exact error text.
struct RefusedRow {
    const char* key;
    const char* message;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const RefusedRow& row, std::ostream* out)
{
    *out << row.key;
}

class MeasurementImageRefused : public CApiTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(MeasurementImageRefused, LeavesTheRecordAlone)
{
    const int mesu = load("items.qv3");
    vurex_imbuffer_t image{};
    // A marker in an otherwise zeroed record. A refused call must leave both the 99 and the null
    // `raw` as they were.
    image.width = 99;
    EXPECT_EQ(vurex_measurement_get_data_image(mesu, GetParam().key, &image), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), GetParam().message);
    EXPECT_EQ(image.width, 99);
    EXPECT_EQ(image.raw, nullptr);
}

// "f64" is listed as an image and is still refused. "hidden" and "profiling" are listed without a
// name, yet their keys are found here: the answer is ERROR, not NOT_AVAILABLE.
INSTANTIATE_TEST_SUITE_P(Items, MeasurementImageRefused,
                         ::testing::Values(RefusedRow{"f64", "Unsupported buffer format."},
                                           RefusedRow{"hidden", "Unsupported buffer format."},
                                           RefusedRow{"GPS_data", "Unsupported buffer format."},
                                           RefusedRow{"note", "Unsupported buffer format."},
                                           RefusedRow{"raw_info", "Unsupported buffer format."},
                                           RefusedRow{"profiling", "Unsupported buffer format."}),
                         [](const auto& row) { return std::string(row.param.key); });

TEST_F(MeasurementData, StringLengthsAndTerminators)
{
    const int mesu = load("items.qv3");
    uint64_t length = 0;
    ASSERT_EQ(vurex_measurement_get_data_string_length(mesu, "note", &length), VUREX_STATUS_OK);
    // "abc" has three characters; the reported length includes the terminator, so it can be used
    // directly as the buffer size.
    EXPECT_EQ(length, 4u);

    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(vurex_measurement_get_data_string(mesu, "note", 4, buffer), VUREX_STATUS_OK);
    // The explicit length of 5 keeps the embedded zero in the comparison. The fifth byte is still
    // '#', so nothing was written past the given 4.
    EXPECT_EQ(std::string(buffer, 5), std::string("abc\0#", 5));

    // A buffer as long as the text gets the text without terminator; nothing past the given length is written.
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(vurex_measurement_get_data_string(mesu, "note", 3, buffer), VUREX_STATUS_OK);
    EXPECT_EQ(std::string(buffer, 4), "abc#");

    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(vurex_measurement_get_data_string(mesu, "note", 10, buffer), VUREX_STATUS_OK);
    // With 10 bytes given, the three characters are followed by seven zeros: the rest of the
    // buffer is cleared, and byte 10 keeps its '#'.
    EXPECT_EQ(std::string(buffer, 11), std::string("abc\0\0\0\0\0\0\0#", 11));
}

// A key and the text its item must return, for a plain note as well as for the reference items.
struct TextRow {
    const char* key;
    const char* text;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const TextRow& row, std::ostream* out)
{
    *out << row.key;
}

class MeasurementText : public CApiTest, public ::testing::WithParamInterface<TextRow> {};

TEST_P(MeasurementText, ReferenceItemsNameTheirFile)
{
    const int mesu = load("items.qv3");
    uint64_t length = 0;
    ASSERT_EQ(vurex_measurement_get_data_string_length(mesu, GetParam().key, &length), VUREX_STATUS_OK);
    // Again one more than the visible text: "/data/m1.qv3" has 12 characters and reports 13.
    EXPECT_EQ(length, std::strlen(GetParam().text) + 1);
    char buffer[256];
    ASSERT_EQ(vurex_measurement_get_data_string(mesu, GetParam().key, sizeof buffer, buffer), VUREX_STATUS_OK);
    EXPECT_STREQ(buffer, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Items, MeasurementText,
                         ::testing::Values(TextRow{"note", "abc"}, TextRow{"dark_ref", "/data/m1.qv3"},
                                           TextRow{"white_ref", "/data/m1.qv3"},
                                           TextRow{"white_dark_ref", "/s/a.qv3s/wd.qv3"}),
                         [](const auto& row) { return std::string(row.param.key); });

TEST_F(MeasurementData, TextOfAnotherKindIsRefusedWithZeroedBuffer)
{
    const int mesu = load("items.qv3");
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // "pan" exists but holds no text, so the call fails with ERROR. The buffer is cleared all the
    // same, and its earlier content is lost.
    EXPECT_EQ(vurex_measurement_get_data_string(mesu, "pan", sizeof buffer, buffer), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Unsupported buffer format.");
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
    uint64_t length = 77;
    EXPECT_EQ(vurex_measurement_get_data_string_length(mesu, "GPS_data", &length), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Unsupported buffer format.");
    // Unlike the text buffer, the length output keeps its value when the call is refused.
    EXPECT_EQ(length, 77u);
}

TEST_F(MeasurementData, MissingKeyIsNotAvailableEverywhereAndKeepsTheLastError)
{
    const int mesu = load("items.qv3");
    // Has to come after load, which could replace the text. The marker must still be there after
    // all the calls below.
    mark_last_error();
    // Each output starts with a value of its own, so a write by a call that finds no key would be
    // seen. The text buffer is left alone too, unlike in the wrong-kind case above.
    char buffer[4] = {'#', '#', '#', '#'};
    uint64_t length = 5;
    vurex_imbuffer_t image{};
    image.width = 3;
    vurex_sensor_info_t info{};
    info.width = 3;
    vurex_gps_t gps{};
    gps.altitude = 3.0;
    EXPECT_EQ(vurex_measurement_get_data_string(mesu, "absent", sizeof buffer, buffer), VUREX_STATUS_NOT_AVAILABLE);
    EXPECT_EQ(vurex_measurement_get_data_string_length(mesu, "absent", &length), VUREX_STATUS_NOT_AVAILABLE);
    EXPECT_EQ(vurex_measurement_get_data_image(mesu, "absent", &image), VUREX_STATUS_NOT_AVAILABLE);
    EXPECT_EQ(vurex_measurement_get_data_sensor_info(mesu, "absent", &info), VUREX_STATUS_NOT_AVAILABLE);
    EXPECT_EQ(vurex_measurement_get_data_gps(mesu, "absent", &gps), VUREX_STATUS_NOT_AVAILABLE);
    // Keys are compared byte for byte.
    EXPECT_EQ(vurex_measurement_get_data_image(mesu, "PAN", &image), VUREX_STATUS_NOT_AVAILABLE);
    // NOT_AVAILABLE does not set the last error, so a caller reading the text after it sees that
    // of an earlier call.
    EXPECT_EQ(last_error(), marker_text);
    EXPECT_EQ(std::string(buffer, 4), "####");
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(gps.altitude, 3.0);
}

TEST_F(MeasurementData, SensorInfoFromCameraData)
{
    const int mesu = load("items.qv3");
    vurex_sensor_info_t info{};
    // A non-zero fill, so the fields checked below and the last byte of pixel_format must be
    // written by the call.
    std::memset(&info, 0x7f, sizeof info);
    ASSERT_EQ(vurex_measurement_get_data_sensor_info(mesu, "raw_info", &info), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(info.averages, 200);
    EXPECT_DOUBLE_EQ(info.temperature, 31.5);
    EXPECT_DOUBLE_EQ(info.gain, 2.0);
    EXPECT_EQ(info.timestamp, 1'700'000'000'555LL);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    // 9000000000 is above 4294967295, the largest 32-bit value, so the field has to carry 64 bits.
    EXPECT_EQ(info.frame_id, 9'000'000'000ULL);
    EXPECT_STREQ(info.pixel_format, "Mono12");
    EXPECT_EQ(info.pixel_format[255], '\0');
    EXPECT_EQ(info.binning, 1);

    // The key exists but holds another kind, which gives ERROR; a key that is absent gives
    // NOT_AVAILABLE.
    EXPECT_EQ(vurex_measurement_get_data_sensor_info(mesu, "GPS_data", &info), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Unsupported buffer format.");
}

TEST_F(MeasurementData, GpsFix)
{
    const int mesu = load("items.qv3");
    vurex_gps_t gps{};
    ASSERT_EQ(vurex_measurement_get_data_gps(mesu, "GPS_data", &gps), VUREX_STATUS_OK) << last_error();
    EXPECT_DOUBLE_EQ(gps.longitude, 8.5);
    EXPECT_DOUBLE_EQ(gps.latitude, 47.25);
    EXPECT_DOUBLE_EQ(gps.altitude, 410.0);
    EXPECT_EQ(gps.time, 1'700'000'000'123LL);

    // The cube is present but is no GPS item, so the kind of the item decides, as for the other
    // accessors.
    EXPECT_EQ(vurex_measurement_get_data_gps(mesu, "cube", &gps), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Unsupported buffer format.");
}

TEST_F(MeasurementData, ImageStaysValidWhileAnotherHandleHoldsTheMeasurement)
{
    int first = load("items.qv3");
    vurex_imbuffer_t image{};
    ASSERT_EQ(vurex_measurement_get_data_image(first, "pan", &image), VUREX_STATUS_OK);
    int copy = 0;
    // The copy must be made while `first` is still loaded, because free releases its handle and
    // zeroes the variable.
    ASSERT_EQ(vurex_measurement_deep_copy(first, &copy), VUREX_STATUS_OK);
    vurex_imbuffer_t copied{};
    ASSERT_EQ(vurex_measurement_get_data_image(copy, "pan", &copied), VUREX_STATUS_OK);
    // From here on only `copied` is read. `image` points into the measurement of `first` and must
    // not be followed any more.
    ASSERT_EQ(vurex_measurement_free(&first), VUREX_STATUS_OK);
    // The copy owns its own pixels, readable after the source is gone (the sanitizer build checks the reads).
    const auto* bytes = static_cast<const std::uint8_t*>(copied.raw);
    // Samples 617 of the 614400 bytes. The step is odd, so the reads alternate between the first
    // and second byte of the 16-bit pixels.
    for (int i = 0; i < copied.length; i += 997) {
        ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i * 7 + 3)) << i;
    }
}

}  // namespace
}  // namespace vurex_test
