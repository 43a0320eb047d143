// Offsets compare within 0.001, order strictly, and survive a trip through a measurement's data items under either
// set of item names the camera module uses.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/delvane_common/offsets.hpp>

namespace {
namespace dc = halvex::delvane_common;
namespace data = halvex::data;
using points = dc::offsets::point_list;

// Gives a measurement that holds no items of these tests yet, so what a test reads back is either
// what it put in itself or a start value.
std::shared_ptr<data::Measurement> empty_measurement()
{
    return std::make_shared<data::Measurement>(
        "", "offsets", 1.0, nullptr, nullptr, data::Measurement::time_point(), data::Measurement::time_point(), "",
        nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "", 0, 0, 1, 0, data::Measurement::capabilities_t{},
        false, data::OperatingMode::Software, std::nullopt);
}

// One set of item names, in the order in which the constructor and saveToMeasurement of the
// offsets take them. An empty string stands for an item that has no name in this set.
struct Names {
    const char* name;
    std::vector<std::string> keys;  // key 1 to key 8
};
// GoogleTest finds this overload through the argument's type and prints the short name when a row
// fails, instead of the raw bytes of the struct.
void PrintTo(const Names& row, std::ostream* out)
{
    *out << row.name;
}

// By position the names stand for the channel offsets, the zoom, the pan offset, the factory flag,
// the pan distance zoom, the distance, and the info layers of cube and pan.
const Names distance_calibration{"distance_calibration",
                                 {"DISTANCE_CHANNEL_OFFSETS", "DISTANCE_ZOOM", "DISTANCE_PAN_OFFSETS",
                                  "DISTANCE_IS_FACTORY", "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER",
                                  "OFFSETS_PAN_INFO_LAYER"}};
// The fourth name is empty, so this set has no place for the factory flag. The last four names
// equal those of the other set, which means both sets address the same items when used on one
// measurement.
const Names used_for_cube{"used_for_cube",
                          {"DISTANCE_CHANNEL_OFFSETS_USED", "DISTANCE_ZOOM_USED", "DISTANCE_PAN_OFFSETS_USED", "",
                           "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER"}};

// Takes a plain pointer because a null measurement is a valid source. The list must hold eight
// names, since the indexes are not checked.
dc::offsets read(const data::Measurement* m, const std::vector<std::string>& k)
{
    return dc::offsets(m, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]);
}

void save(const dc::offsets& o, const std::shared_ptr<data::Measurement>& m, const std::vector<std::string>& k)
{
    o.saveToMeasurement(m, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]);
}

// Two offsets and whether they count as equal; the test compares them in both directions and with
// the negated operator.
struct Pair {
    const char* name;
    dc::offsets a;
    dc::offsets b;
    bool equal;
};
void PrintTo(const Pair& row, std::ostream* out)
{
    *out << row.name;
}

// Differs from a default object in the zoom at most: no channel offsets, no pan offset and a
// distance of -1.
dc::offsets zoomed(double zoom)
{
    return {std::nullopt, std::nullopt, zoom, false, std::nullopt, -1.0};
}

// Offsets with a single channel point and zoom 1, so that rows built with it differ just in the
// point, the distance or the pan offset.
dc::offsets channel(cv::Point2f point, double distance = -1.0, std::optional<cv::Point2f> pan = std::nullopt)
{
    return {points{point}, pan, 1.0, false, std::nullopt, distance};
}

class OffsetsEquality : public ::testing::TestWithParam<Pair> {};
TEST_P(OffsetsEquality, WithinTolerance)
{
    const auto& row = GetParam();
    EXPECT_EQ(row.a == row.b, row.equal);
    // The swapped comparison catches a rule that looks at the optional fields of one side only.
    EXPECT_EQ(row.b == row.a, row.equal);
    EXPECT_EQ(row.a != row.b, !row.equal);
}
// The rows stand on both sides of the 0.001 limit: zooms 0.0009 apart are equal, 0.0011 apart are
// not. A missing pan offset differs from one of (0, 0), and an extra point of (0, 0) makes two
// lists differ.
INSTANTIATE_TEST_SUITE_P(
    Table, OffsetsEquality,
    ::testing::Values(
        Pair{"zoom_1_0009", zoomed(1.0), zoomed(1.0009), true}, Pair{"zoom_1_0011", zoomed(1.0), zoomed(1.0011), false},
        Pair{"points_0_0005_apart", channel({1.0f, 2.0f}), channel({1.0005f, 2.0f}), true},
        Pair{"points_0_002_apart", channel({1.0f, 2.0f}), channel({1.0f, 2.002f}), false},
        Pair{"distance_factory_and_pan_zoom_ignored", channel({1.0f, 2.0f}, 500.0),
             dc::offsets(points{{1.0f, 2.0f}}, std::nullopt, 1.0, true, 1.3, 2000.0), true},
        Pair{"pan_offsets_ignored_without_channel_offsets",
             dc::offsets(std::nullopt, cv::Point2f(1.0f, 1.0f), 1.0, false, std::nullopt, -1.0),
             dc::offsets(std::nullopt, cv::Point2f(9.0f, 9.0f), 1.0, false, std::nullopt, -1.0), true},
        Pair{"pan_offset_on_one_side", channel({1.0f, 2.0f}, -1.0, cv::Point2f(0.0f, 0.0f)), channel({1.0f, 2.0f}),
             false},
        Pair{"channel_offsets_on_one_side", channel({1.0f, 2.0f}), zoomed(1.0), false},
        Pair{"lists_of_other_length", channel({1.0f, 2.0f}),
             dc::offsets(points{{1.0f, 2.0f}, {0.0f, 0.0f}}, std::nullopt, 1.0, false, std::nullopt, -1.0), false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OffsetsOrder, IsStrictAndAgreesWithEquality)
{
    using less = dc::offsets::compare_less;
    // The mix covers values within the tolerance of each other, such as zoom 1.0 and 1.0009, and
    // objects with and without channel offsets, where an order that treats optional fields
    // carelessly tends to contradict itself.
    const std::vector<dc::offsets> values{
        zoomed(1.0),
        zoomed(1.0009),
        zoomed(1.5),
        dc::offsets(std::nullopt, cv::Point2f(1.0f, 1.0f), 1.0, false, std::nullopt, -1.0),
        dc::offsets(std::nullopt, std::nullopt, 1.0, false, 1.2, -1.0),
        channel({1.0f, 2.0f}),
        channel({1.0005f, 2.0f}),
        channel({3.0f, 2.0f}),
        dc::offsets(points{{1.0f, 2.0f}}, std::nullopt, 1.0, false, 1.1, -1.0),
        dc::offsets(points{{1.0f, 2.0f}}, std::nullopt, 1.0, false, 1.3, -1.0),
        dc::offsets(points{{1.0f, 2.0f}, {0.0f, 0.0f}}, std::nullopt, 1.0, false, std::nullopt, -1.0),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_FALSE(less::compare(values[i], values[i])) << i;
        for (std::size_t j = 0; j < values.size(); ++j) {
            // Both directions may be false, which means the two are equivalent, but they may not
            // both be true: a sort or an ordered container relies on that.
            EXPECT_FALSE(less::compare(values[i], values[j]) && less::compare(values[j], values[i])) << i << " " << j;
        }
    }
    EXPECT_TRUE(less::compare(zoomed(1.0), zoomed(1.5)));
    EXPECT_TRUE(less::compare(channel({1.0f, 2.0f}), zoomed(1.0)));  // channel offsets come first
    EXPECT_TRUE(less::compare(channel({1.0f, 2.0f}), channel({3.0f, 2.0f})));
    // The two differ in the pan distance zoom alone, 1.3 against 1.1. The indexes count from zero
    // in the list above, so a value inserted before them shifts what is compared here.
    EXPECT_TRUE(less::compare(values[9], values[8]));  // the larger pan distance zoom comes first
}

TEST(Offsets, DefaultsAndStartValues)
{
    // A default object starts at zoom 1.0, unlike one read from a measurement without a zoom item,
    // which starts at 1.0811 as checked below.
    const dc::offsets none;
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_EQ(none.get_zoom(), 1.0);
    EXPECT_TRUE(none.is_distance_infinite());
    EXPECT_FALSE(none.is_factory());

    const auto measurement = empty_measurement();
    // A null pointer and a measurement without the items must lead to the same start values. The
    // casts give both entries one type, which the braced list needs.
    for (const data::Measurement* source :
         {static_cast<const data::Measurement*>(nullptr), static_cast<const data::Measurement*>(measurement.get())}) {
        const auto read_back = read(source, distance_calibration.keys);
        EXPECT_EQ(read_back.get_zoom(), 1.0811);
        EXPECT_EQ(read_back.get_distance(), -1.0);
        EXPECT_FALSE(static_cast<bool>(read_back));
        EXPECT_FALSE(read_back.get_info().has_value());
    }
}

class OffsetsStorage : public ::testing::TestWithParam<Names> {};
TEST_P(OffsetsStorage, RoundTripsThroughAMeasurement)
{
    const auto& keys = GetParam().keys;
    // The points are exact in a float, while the zoom, the pan distance zoom and the distance are
    // not; that makes the narrowing on save visible in the checks below.
    dc::offsets saved(points{{1.25f, -2.5f}, {0.0f, 0.75f}, {3.0f, 4.0f}}, cv::Point2f(5.5f, -6.5f), 1.0123456789, true,
                      0.987654321, 1234.5678);
    cv::Mat info(4, 6, CV_16U, cv::Scalar(64));
    saved.add_info(info);
    // Another size and depth than the cube's info layer, so layers swapped on the way would show.
    saved.add_pan_info(cv::Mat(3, 2, CV_8U, cv::Scalar(7)));
    const auto measurement = empty_measurement();
    save(saved, measurement, keys);
    const auto read_back = read(measurement.get(), keys);

    EXPECT_EQ(read_back.get_cube_offsets(), saved.get_cube_offsets());
    EXPECT_EQ(read_back.get_pan_offset(), saved.get_pan_offset());
    // The value is stored as a float, so the expected number is the double narrowed and widened
    // again, not the literal that was saved.
    EXPECT_EQ(read_back.get_pan_dist_zoom(), std::optional<double>(static_cast<float>(0.987654321)));
    EXPECT_EQ(read_back.get_zoom(), static_cast<float>(1.0123456789));
    EXPECT_EQ(read_back.get_distance(), static_cast<float>(1234.5678));
    EXPECT_EQ(read_back.is_factory(), !keys[3].empty());  // no factory item without its name
    ASSERT_TRUE(read_back.get_info() && read_back.get_pan_info());
    // The largest absolute difference is zero only if each pixel agrees, and the norm demands
    // equal size and type as well.
    EXPECT_EQ(cv::norm(*read_back.get_info(), info, cv::NORM_INF), 0.0);
    EXPECT_EQ(read_back.get_pan_info()->type(), CV_8U);
    // In the set without a factory name, saving must skip the item and not add one under the empty
    // name.
    EXPECT_FALSE(measurement->has_tag(""));
}
INSTANTIATE_TEST_SUITE_P(ItemNames, OffsetsStorage, ::testing::Values(distance_calibration, used_for_cube),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(OffsetsStorage, SaveRemovesAStalePanOffsetAndKeepsAStalePanZoom)
{
    const auto& keys = distance_calibration.keys;
    const auto measurement = empty_measurement();
    save(dc::offsets(points{{1.0f, 1.0f}}, cv::Point2f(2.0f, 2.0f), 1.0, false, 1.5, -1.0), measurement, keys);
    // The second save has neither a pan offset nor a pan distance zoom. The first is removed from
    // the measurement, the second is left as the earlier save wrote it.
    save(dc::offsets(points{{3.0f, 3.0f}}, std::nullopt, 1.1, false, std::nullopt, -1.0), measurement, keys);
    const auto read_back = read(measurement.get(), keys);
    EXPECT_FALSE(read_back.get_pan_offset().has_value());
    EXPECT_EQ(read_back.get_pan_dist_zoom(), std::optional<double>(1.5));  // the older item stays
    EXPECT_EQ(read_back.get_cube_offsets(), (points{{3.0f, 3.0f}}));
    // The item itself is gone; the reader is not merely passing over it.
    EXPECT_FALSE(measurement->has_tag(keys[2]));
}

TEST(OffsetsStorage, MisshapedItemsLeaveTheirFieldsAlone)
{
    const auto& keys = distance_calibration.keys;
    const auto measurement = empty_measurement();
    // Each item below exists under the right name but has a shape or type the reader does not
    // take, so the read must get past it without throwing.
    measurement->addDataElement(
        keys[0], {data::GenericData<float>::create(4, 3, 1, data::MemoryFactory::FactoryArgs{})});  // (N, 3, 1)
    measurement->addDataElement(keys[1], {data::genericdata_from_point({2.0f, 3.0f})});             // not (1, 1, 1)
    measurement->addDataElement(
        keys[2], {data::GenericData<unsigned short>::create(2, 1, 1, data::MemoryFactory::FactoryArgs{})});
    // A text that looks like a number is still not a numeric item, so the distance keeps its start
    // value of -1.
    measurement->addDataElement(keys[5], {std::make_shared<data::StringData>("1.75")});
    const auto read_back = read(measurement.get(), keys);
    // This field is the exception: a channel item of the wrong shape gives an empty list, which
    // differs from having no list at all.
    ASSERT_TRUE(read_back.get_cube_offsets().has_value());  // present, but empty
    EXPECT_TRUE(read_back.get_cube_offsets()->empty());
    EXPECT_EQ(read_back.get_zoom(), 1.0811);
    EXPECT_FALSE(read_back.get_pan_offset().has_value());
    EXPECT_EQ(read_back.get_distance(), -1.0);
}

TEST(OffsetsStorage, InfoLayerOutlivesTheMeasurementItem)
{
    const auto& keys = distance_calibration.keys;
    auto measurement = empty_measurement();
    measurement->addDataElement(keys[6], {data::genericdata_from_mat(cv::Mat(5, 5, CV_16U, cv::Scalar(64)), false)});
    const auto read_back = read(measurement.get(), keys);
    // First the item goes, then the measurement that held it. From here on the offsets that were
    // read must keep the pixels alive themselves.
    measurement->del_Data(keys[6]);
    measurement.reset();
    ASSERT_TRUE(read_back.get_info().has_value());
    // All 5 * 5 pixels still hold 64, so the layer refers to valid memory.
    EXPECT_EQ(cv::countNonZero(*read_back.get_info() == 64), 25);
}
}  // namespace
