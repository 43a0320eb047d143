/*
 * Checks how GenericData converts and scales its elements, by comparing library results with a
 * second computation written here. conversion_cases crosses source types, factors and a read-only
 * flag; a row's function pointer runs check_all_targets, which builds a source item from samples,
 * converts it to five target types and hands the results to expect_converted, where reference
 * supplies the expected values. The later tests pin literal values, the shape and memory of
 * results, and refused inputs. Note that create takes rows before columns, while at takes the
 * column first.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "test_support.hpp"

namespace halvex::data::conversion_test {
namespace {

using testing::args_for;
using testing::expected_type;

struct Record {
    double a;
    double b;
};

// Independent computation of one converted element: the product in double, then for integer targets rounded to
// nearest (ties to even) and saturated to the target's range; unsigned 32-bit values are unsigned on both sides.
template <typename Out>
Out reference(double value, float factor)
{
    const double product = value * static_cast<double>(factor);
    if constexpr (std::is_floating_point_v<Out>) {
        return static_cast<Out>(product);
    } else {
        // nearbyint follows the current rounding mode, by default ties to even: 0.5 gives 0, 2.5
        // gives 2 and 63.5 gives 64.
        const double rounded = std::nearbyint(product);
        // Both limits are tested before the cast, because converting an out-of-range double to an
        // integer type is undefined behaviour. For unsigned char, 300.7 rounds to 301 and returns
        // 255, while -3.2 rounds to -3 and returns 0. A NaN would pass both tests, so the samples
        // must not contain one.
        if (rounded <= static_cast<double>(std::numeric_limits<Out>::lowest())) {
            return std::numeric_limits<Out>::lowest();
        }
        if (rounded >= static_cast<double>(std::numeric_limits<Out>::max())) {
            return std::numeric_limits<Out>::max();
        }
        return static_cast<Out>(rounded);
    }
}

// Source values for one element type. A list must hold eight values to match the 4 by 1 by 2 item
// built in item_of: with fewer, length() would still report 8 and the length check would fail, and
// a ninth would address column 4, which is outside.
template <typename In>
std::vector<In> samples();
template <>
std::vector<unsigned char> samples()
{
    // At factor 0.5 the odd values are ties: 1 becomes 0, 5 becomes 2 and 127 becomes 64. At
    // factor 2, 128 becomes 256 and must stop at 255.
    return {0, 1, 3, 5, 127, 128, 254, 255};
}
template <>
std::vector<unsigned short> samples()
{
    return {0, 3, 255, 256, 4095, 4000, 40000, 65535};
}
template <>
std::vector<unsigned int> samples()
{
    // 2147483647 and 2147483648 straddle the signed 32-bit limit, so an uncorrected detour through
    // signed integers would show.
    return {0, 5, 70000, 2147483647U, 2147483648U, 3000000000U, 4294967295U, 3};
}
template <>
std::vector<float> samples()
{
    return {-3.2F, 300.7F, 17.4F, 0.5F, 2.5F, -1.0F, 70000.25F, 1.0e6F};
}
template <>
std::vector<double> samples()
{
    return {-3.2, 300.7, 17.4, 0.5, 2.5, -1.0, 70000.25, -1.0e6};
}

// Four columns, one row, two channels, so channels and columns both take part.
template <typename In>
std::shared_ptr<GenericData<In>> item_of(const std::vector<In>& values)
{
    auto item = GenericData<In>::create(1, 4, 2, args_for(Host));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Value 5 goes to column 2, channel 1. In the default layout channels vary fastest and
        // columns next, so it is also element 5 of the buffer, which lets expect_converted compare
        // by plain index.
        item->at(i / 2, 0, i % 2) = values[i];
    }
    return item;
}

template <typename Out, typename In>
void expect_converted(const IGenericData& result, const std::vector<In>& values, float factor, const char* target)
{
    // The element size is checked before the pointer is cast, since a wrong width would misread
    // the buffer. A fatal failure leaves just this function, so check_all_targets still tries the
    // next target.
    ASSERT_EQ(result.bytes(), sizeof(Out)) << target;
    ASSERT_EQ(result.length(), values.size());
    const auto* out = static_cast<const Out*>(result.get_const_anonymous());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(out[i], reference<Out>(static_cast<double>(values[i]), factor))
            << "to " << target << ", value " << +values[i] << ", factor " << factor;
    }
}

template <typename In>
void check_all_targets(float factor, bool read_only)
{
    const auto values = samples<In>();
    std::shared_ptr<IGenericData> source = item_of(values);
    if (read_only) {
        source = source->freeze();
    }
    const auto args = args_for(Host);
    expect_converted<unsigned char>(*source->convert_to_uint8(args, factor), values, factor, "uint8");
    expect_converted<unsigned short>(*source->convert_to_uint16(args, factor), values, factor, "uint16");
    expect_converted<unsigned int>(*source->convert_to_uint32(args, factor), values, factor, "uint32");
    expect_converted<float>(*source->convert_to_float(args, factor), values, factor, "float");
    expect_converted<double>(*source->convert_to_double(args, factor), values, factor, "double");
}

// One row of the parameter table. The function pointer hides the source type, so instantiations
// for different types share one fixture.
struct ConversionCase {
    const char* name;
    void (*run)(float, bool);
    float factor;
    bool read_only;
    friend void PrintTo(const ConversionCase& row, std::ostream* out) { *out << row.name; }
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, EveryTargetMatchesTheIndependentComputation)
{
    GetParam().run(GetParam().factor, GetParam().read_only);
}

std::vector<ConversionCase> conversion_cases()
{
    struct Source {
        const char* name;
        void (*run)(float, bool);
    };
    const Source sources[] = {{"uint8", &check_all_targets<unsigned char>},
                              {"uint16", &check_all_targets<unsigned short>},
                              {"uint32", &check_all_targets<unsigned int>},
                              {"float", &check_all_targets<float>},
                              {"double", &check_all_targets<double>}};
    const struct {
        const char* name;
        float value;
    } factors[] = {{"x1", 1.0F}, {"x2", 2.0F}, {"x0_5", 0.5F}, {"x0_0625", 0.0625F}, {"x0", 0.0F}};
    std::vector<ConversionCase> rows;
    static std::vector<std::string> names;  // keeps the row names alive for the test names
    // The rows keep c_str() pointers, and a growing vector would move its strings, which
    // invalidates the pointers of short strings stored inside the string object. One call adds 5 *
    // 5 * 2 = 50 names, so room for 100 covers two calls; a larger table needs a larger reserve.
    names.reserve(100);
    for (const auto& source : sources) {
        for (const auto& factor : factors) {
            for (bool read_only : {false, true}) {
                names.push_back(std::string(source.name) + "_" + factor.name + (read_only ? "_const" : ""));
                rows.push_back({names.back().c_str(), source.run, factor.value, read_only});
            }
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(FiveTypes, Conversion, ::testing::ValuesIn(conversion_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionValues, ExamplesOfTheSaturatingRules)
{
    auto floats = GenericData<float>::create(1, 3, 1, args_for(Host));
    floats->at(0, 0, 0) = 300.7F;
    floats->at(1, 0, 0) = -3.2F;
    floats->at(2, 0, 0) = 17.4F;
    auto bytes = floats->convertTo<unsigned char>(args_for(Host), 1.0F);
    EXPECT_EQ(bytes->at(0, 0, 0), 255);
    EXPECT_EQ(bytes->at(1, 0, 0), 0);
    EXPECT_EQ(bytes->at(2, 0, 0), 17);

    auto words = GenericData<unsigned short>::create(1, 2, 1, args_for(Host));
    words->at(0, 0, 0) = 4095;
    words->at(1, 0, 0) = 4000;
    auto scaled = words->convertTo<unsigned char>(args_for(Host), 0.0625F);
    // 4095 times 0.0625 is 255.9375, which rounds up to 256, one past the range, and has to
    // saturate instead of wrapping to 0.
    EXPECT_EQ(scaled->at(0, 0, 0), 255);
    EXPECT_EQ(scaled->at(1, 0, 0), 250);
}

// 3000000000 lies above the signed 32-bit maximum; read as signed it would be -1294967296. It is a
// multiple of 512, so float holds it exactly and equality is a fair check.
TEST(ConversionValues, Unsigned32KeepsItsRangeBothWays)
{
    auto large = GenericData<unsigned int>::create(1, 1, 1, args_for(Host));
    large->at(0, 0, 0) = 3000000000U;
    EXPECT_EQ(large->convertTo<float>(args_for(Host), 1.0F)->at(0, 0, 0), 3.0e9F);
    EXPECT_EQ(large->convertTo<unsigned short>(args_for(Host), 1.0F)->at(0, 0, 0), 65535);

    auto floats = GenericData<float>::create(1, 2, 1, args_for(Host));
    floats->at(0, 0, 0) = -1.0F;
    floats->at(1, 0, 0) = 3.0e9F;
    auto unsigned32 = floats->convertTo<unsigned int>(args_for(Host), 1.0F);
    EXPECT_EQ(unsigned32->at(0, 0, 0), 0U);
    EXPECT_EQ(unsigned32->at(1, 0, 0), 3000000000U);
}

TEST(ConversionShape, ResultKeepsShapeLayoutAndFlagAndTakesTheRequestedMemory)
{
    for (MemoryType type : {Host, CudaManaged, CudaOptimized}) {
        auto source = GenericData<unsigned short>::create(3, 5, 2, args_for(Host, true), true, ColumnRowChannel);
        // This is the last of the 30 elements, so a conversion that stops short would miss it.
        // Factors 1 and 2 below cover conversion without and with scaling.
        source->at(4, 2, 1) = 100;
        for (float factor : {1.0F, 2.0F}) {
            auto result = source->convertTo<float>(args_for(type), factor);
            EXPECT_EQ(result->getColumns(), 5U);
            EXPECT_EQ(result->getRows(), 3U);
            EXPECT_EQ(result->getChannels(), 2U);
            EXPECT_EQ(result->getMemoryLayout(), ColumnRowChannel);
            EXPECT_TRUE(result->get_forceNoFragment());
            EXPECT_EQ(result->getMemoryType(), expected_type(type));
            EXPECT_EQ(result->at(4, 2, 1), 100.0F * factor);
        }
    }
}

TEST(ConversionShape, SameTypeConversionScalesAndHonoursTheMemoryRequest)
{
    auto source = GenericData<float>::create(1, 2, 1, args_for(Host));
    source->at(0, 0, 0) = 1.5F;
    source->at(1, 0, 0) = -4.0F;
    for (bool read_only : {false, true}) {
        std::shared_ptr<IGenericData> item = source;
        if (read_only) {
            item = source->freeze();
        }
        auto doubled = item->convert_to_float(args_for(CudaManaged), 2.0F);
        EXPECT_EQ(doubled->getMemoryType(), expected_type(CudaManaged));
        const auto* values = static_cast<const float*>(doubled->get_const_anonymous());
        EXPECT_EQ(values[0], 3.0F);
        EXPECT_EQ(values[1], -8.0F);
        auto copy = item->convert_to_float(args_for(CudaOptimized), 1.0F);
        EXPECT_EQ(copy->getMemoryType(), expected_type(CudaOptimized));
        // Even with type and values unchanged the result must be a new buffer. Comparing with
        // source also works in the read-only round, because freeze shares the source's buffer.
        EXPECT_NE(copy->get_const_anonymous(), source->get_const_anonymous());
        EXPECT_EQ(static_cast<const float*>(copy->get_const_anonymous())[1], -4.0F);
    }
}

TEST(ConversionShape, DeviceSourceIsReadThroughItsNewestBytes)
{
    if (!testing::gpu_route()) {
        GTEST_SKIP() << "no device side on the host route";
    }
    auto source = GenericData<unsigned short>::create(1, 2, 1, args_for(CudaOptimized, true));
    const unsigned short values[2] = {10, 20};
    // The values are written straight to the device, so the host side is out of date. The
    // conversion has to start from the device bytes: 20 times 0.5 gives 10.
    ASSERT_EQ(cudaMemcpy(source->memory()->get_mutable_device(), values, sizeof(values), cudaMemcpyHostToDevice),
              cudaSuccess);
    auto result = source->convertTo<float>(args_for(CudaOptimized), 0.5F);
    EXPECT_EQ(result->at(1, 0, 0), 10.0F);
}

TEST(ConversionRefusals, ViewLimitsApply)
{
    // The layout's innermost axis becomes the channels of an OpenCV matrix, which allows at most
    // 511 here. With 600 columns innermost the conversion is refused; the same shape in
    // RowColumnChannel ends in one channel and passes.
    auto wide = GenericData<float>::create(2, 600, 1, args_for(Host), false, ChannelRowColumn);
    EXPECT_THROW_MESSAGE(wide->convert_to_uint8(args_for(Host), 1.0F), common::exception_invalid_argument,
                         "invalid argument exception");
    auto same_data = GenericData<float>::create(2, 600, 1, args_for(Host), false, RowColumnChannel);
    EXPECT_NO_THROW(same_data->convert_to_uint8(args_for(Host), 1.0F));

    EXPECT_NO_THROW(GenericData<unsigned char>::create(1, 1, 511, args_for(Host))->convert_to_float({}, 1.0F));
    EXPECT_THROW(GenericData<unsigned char>::create(1, 1, 512, args_for(Host))->convert_to_float({}, 1.0F),
                 common::exception_invalid_argument);
}

TEST(ConversionRefusals, RecordsCannotBeConverted)
{
    auto records = GenericData<Record>::create(1, 1, 1, args_for(Host));
    // Factor 1 is tried as well, so that a request without scaling cannot slip through as a plain
    // copy.
    for (float factor : {1.0F, 2.0F}) {
        EXPECT_THROW_MESSAGE(records->convert_to_uint8({}, factor), common::exception_implementation_error,
                             "implementation error exception");
        EXPECT_THROW(records->convert_to_double({}, factor), common::exception_implementation_error);
    }
    auto frozen = records->freeze();
    EXPECT_THROW(frozen->convert_to_float({}, 1.0F), common::exception_implementation_error);
}

TEST(ConversionRefusals, CharSourcesConvert)
{
    auto chars = GenericData<const char>::create(1, 2, 1, args_for(Host));
    auto writable = GenericData<char>::create(1, 2, 1, args_for(Host));
    // The conversion goes by numeric value: -5 saturates to 0, whereas reinterpreting its byte
    // would give 251.
    writable->at(0, 0, 0) = -5;
    writable->at(1, 0, 0) = 100;
    auto frozen = writable->freeze();
    auto result = frozen->convert_to_uint8({}, 1.0F);
    EXPECT_EQ(static_cast<const unsigned char*>(result->get_const_anonymous())[0], 0);
    EXPECT_EQ(static_cast<const unsigned char*>(result->get_const_anonymous())[1], 100);
    EXPECT_NO_THROW(chars->convert_to_double({}, 2.0F));
}

}  // namespace
}  // namespace halvex::data::conversion_test
