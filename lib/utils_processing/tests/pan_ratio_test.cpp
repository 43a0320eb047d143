/*
 * Calls add_pan_ratio directly, without a context, and checks the stored ratio or the logged
 * reason for not storing one. Each table row describes the pan images of a measurement and of a
 * white; add_pan turns the descriptions into data elements, and the one test body runs the
 * function and compares the result with the row. Success is read from the measurement's own data,
 * since the ratio is added to it, and a refusal from the recorded log texts.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/log.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "add_pan_ratio.hpp"
#include "reference_fixtures.hpp"
#include <halvex/test/recording_sink.hpp>

namespace {
using halvex::data::Measurement;
using namespace halvex::processing::testing;

// A panchromatic image: `rows` x `columns` x `channels` with every pixel `value` except the first, `first`.
struct Pan {
    int depth;  // CV_16U or CV_8U
    int rows = 4;
    int columns = 6;
    int channels = 1;
    // Rows that list only depth and size fall back to 200 for both values, so a row about sizes
    // need not give pixels.
    double value = 200;
    double first = 200;
};

// The depth picks both the element type and the item name, so one measurement can hold a 16-bit
// and an 8-bit image side by side.
void add_pan(Measurement& m, const Pan& pan)
{
    cv::Mat image(pan.rows, pan.columns, CV_MAKETYPE(pan.depth, pan.channels), cv::Scalar::all(pan.value));
    halvex::data::MemoryFactory::FactoryArgs args;
    if (pan.depth == CV_16U) {
        // reshape(1) gives a single-channel view of the same memory, which lets a scalar write
        // reach the image whatever its channel count. With several channels only the first one of
        // the first pixel changes.
        image.reshape(1).at<std::uint16_t>(0, 0) = static_cast<std::uint16_t>(pan.first);
        m.addDataElement(halvex::data::literals::pan_name16,
                         {halvex::data::GenericData<std::uint16_t>::create(image, args)});
    } else {
        image.reshape(1).at<std::uint8_t>(0, 0) = static_cast<std::uint8_t>(pan.first);
        m.addDataElement(halvex::data::literals::pan_name,
                         {halvex::data::GenericData<std::uint8_t>::create(image, args)});
    }
}

struct RatioRow {
    const char* name;
    std::vector<Pan> measurement;
    std::vector<Pan> white;
    bool with_white;
    // Infinity is a valid expectation here and is compared separately from finite values.
    std::optional<float> first;  // expected ratio of the first pixel; absent: no item
    float rest;                  // expected ratio of the other pixels
    const char* record;          // a record expected among the texts, or nullptr
};
class PanRatio : public ::testing::TestWithParam<RatioRow> {};

TEST_P(PanRatio, StoresMeasurementOverWhiteTimes10000)
{
    const auto& row = GetParam();
    const sandbox box;
    // The sink has to exist before add_pan_ratio runs, or its records would not be caught.
    halvex::test::scoped_recording_sink sink;
    auto measurement = cube_measurement(box.cwd(), "m", 1);
    auto white = cube_measurement(box.cwd(), "w", 1);
    for (const auto& pan : row.measurement) {
        add_pan(*measurement, pan);
    }
    for (const auto& pan : row.white) {
        add_pan(*white, pan);
    }
    // A row without a white still builds one, but the function gets a null pointer in its place.
    halvex::processing::add_pan_ratio(measurement, row.with_white ? white.get() : nullptr);

    const auto& items = measurement->getData();
    const auto item = items.find(halvex::data::literals::pan_ratio_name);
    if (!row.first) {
        EXPECT_EQ(item, items.end());
    } else {
        ASSERT_NE(item, items.end());
        // The cast names the exact element type, const float, so a ratio stored with another type
        // gives null and ends the test.
        const auto* ratio = dynamic_cast<const halvex::data::GenericData<const float>*>(item->second.at(0).get());
        ASSERT_NE(ratio, nullptr);
        const float* values = static_cast<const float*>(ratio->memory()->get_const());
        EXPECT_EQ(ratio->getRows(), 4U);
        EXPECT_EQ(ratio->getColumns(), 6U);
        // EXPECT_FLOAT_EQ tolerates a few units in the last place and would take the largest
        // finite float for infinity, so infinity is asked for by name.
        if (std::isinf(*row.first)) {
            EXPECT_TRUE(std::isinf(values[0]));
        } else {
            EXPECT_FLOAT_EQ(values[0], *row.first);
        }
        // Starts at 1 because element 0 has its own expectation.
        for (std::uint64_t i = 1; i < ratio->length(); ++i) {
            ASSERT_FLOAT_EQ(values[i], row.rest) << "element " << i;
        }
    }
    if (row.record != nullptr) {
        // The text must match a whole record, but other records may stand before or after it.
        bool found = false;
        for (const auto& text : sink.texts()) {
            found = found || text == row.record;
        }
        EXPECT_TRUE(found) << row.record;
    }
}

const Pan pan16{CV_16U};
const Pan pan8{CV_8U};

// The ratio is measurement over white times 10000: 20 over 40 gives 5000 for the 8-bit row. The
// size texts print columns, rows and channels in that order, so 480 rows by 640 columns reads
// 640/480/1. In the last row the first pixel is 7 over 0 and becomes infinity, while its
// neighbours, 50 over 200, still give 2500: a zero in the white spoils its own pixel and does not
// stop the calculation.
INSTANTIATE_TEST_SUITE_P(
    Processing, PanRatio,
    ::testing::Values(
        RatioRow{"fifty_over_two_hundred", {{CV_16U, 4, 6, 1, 50, 50}}, {pan16}, true, 2500.0F, 2500.0F, nullptr},
        RatioRow{"sixteen_bit_preferred",
                 {{CV_16U, 4, 6, 1, 100, 100}, {CV_8U, 4, 6, 1, 20, 20}},
                 {pan16, {CV_8U, 4, 6, 1, 40, 40}},
                 true,
                 5000.0F,
                 5000.0F,
                 nullptr},
        RatioRow{"eight_bit", {{CV_8U, 4, 6, 1, 20, 20}}, {{CV_8U, 4, 6, 1, 40, 40}}, true, 5000.0F, 5000.0F, nullptr},
        RatioRow{"types_differ",
                 {pan8},
                 {pan16},
                 true,
                 std::nullopt,
                 0,
                 "add_pan_ratio(..): Failed to calculate pan_ratio data: measurement and white data types do not "
                 "match"},
        RatioRow{"no_white",
                 {pan16},
                 {pan16},
                 false,
                 std::nullopt,
                 0,
                 "add_pan_ratio(..): Failed to calculate pan_ratio data: no white"},
        RatioRow{"rows_differ",
                 {{CV_16U, 480, 640}},
                 {{CV_16U, 512, 640}},
                 true,
                 std::nullopt,
                 0,
                 "add_pan_ratio(..): Failed due to mismatching sizes. Measurement: 640/480/1 and white: 640/512/1"},
        RatioRow{"channels_differ",
                 {{CV_16U, 4, 6, 1}},
                 {{CV_16U, 4, 6, 3}},
                 true,
                 std::nullopt,
                 0,
                 "add_pan_ratio(..): Failed due to mismatching sizes. Measurement: 6/4/1 and white: 6/4/3"},
        RatioRow{"white_of_zero",
                 {{CV_16U, 4, 6, 1, 50, 7}},
                 {{CV_16U, 4, 6, 1, 200, 0}},
                 true,
                 std::numeric_limits<float>::infinity(),
                 2500.0F,
                 nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
