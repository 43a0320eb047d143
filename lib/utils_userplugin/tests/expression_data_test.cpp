// Plug-in values: comparison, zero fill, and the buffer's file forms, on every route.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_file.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/userplugin/expression_data.hpp>

#include "measurement_test_support.hpp"

namespace {
using halvex::userplugin::ExpressionData;
using halvex::userplugin::IExpressionData;

std::shared_ptr<IExpressionData> float_data(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                            std::vector<unsigned int> wavelengths = {})
{
    const std::uint64_t dims[3] = {columns, rows, channels};
    auto value = std::make_shared<ExpressionData<float>>(dims, true);
    if (!wavelengths.empty()) {
        value->set_wavelengths(std::move(wavelengths));
    }
    return value;
}

std::shared_ptr<IExpressionData> byte_data(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels)
{
    return std::make_shared<ExpressionData<unsigned char>>(halvex::data::GenericData<unsigned char>::create(
        rows, columns, channels, halvex::data::MemoryFactory::FactoryArgs{}));
}

// One side of a comparison, made when the test runs (the memory provider is installed by then).
struct Shape {
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t channels;
    std::vector<unsigned int> wavelengths;
    bool bytes = false;  // unsigned char elements instead of float

    std::shared_ptr<IExpressionData> make() const
    {
        return bytes ? byte_data(columns, rows, channels) : float_data(columns, rows, channels, wavelengths);
    }
};

struct Comparison {
    const char* name;
    Shape a;
    Shape b;
    bool equal;
};

class ExpressionDataComparison : public ::testing::TestWithParam<Comparison> {};

TEST_P(ExpressionDataComparison, LooksAtExtentsElementSizeAndWavelengths)
{
    const auto a = GetParam().a.make();
    const auto b = GetParam().b.make();
    EXPECT_EQ(*a == *b, GetParam().equal);
    EXPECT_EQ(*b == *a, GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ExpressionDataComparison,
    ::testing::Values(Comparison{"same_extents", {3, 2, 4, {}}, {3, 2, 4, {}}, true},
                      Comparison{"same_wavelengths", {1, 1, 2, {500, 600}}, {1, 1, 2, {500, 600}}, true},
                      Comparison{"other_columns", {3, 2, 4, {}}, {2, 3, 4, {}}, false},
                      Comparison{"other_channels", {3, 2, 4, {}}, {3, 2, 5, {}}, false},
                      Comparison{"wavelengths_on_one", {1, 1, 2, {}}, {1, 1, 2, {500, 600}}, false},
                      Comparison{"wavelength_prefix", {1, 1, 2, {500}}, {1, 1, 2, {500, 600}}, false},
                      Comparison{"other_element_size", {2, 2, 1, {}}, {2, 2, 1, {}, true}, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ExpressionData, StartsZeroFilledWithoutWavelengths)
{
    const auto one = float_data(1, 1, 1);
    EXPECT_EQ(one->length(), 1U);
    EXPECT_EQ(one->bytes(), 4U);
    EXPECT_TRUE(one->get_wavelengths().empty());
    EXPECT_EQ(*static_cast<const float*>(one->get_const_anonymous()), 0.0F);

    const auto many = float_data(5, 3, 7);
    const auto* values = static_cast<const float*>(many->get_const_anonymous());
    EXPECT_EQ(std::vector<float>(values, values + many->length()), std::vector<float>(5 * 3 * 7, 0.0F));
    EXPECT_EQ(many->to_mat().total() * many->to_mat().channels(), many->length());
}

TEST(ExpressionData, WritesTheElementItsBufferWrites)
{
    const auto value = float_data(2, 3, 2, {400, 500});
    flatbuffers::FlatBufferBuilder through_value;
    through_value.Finish(value->write(through_value, false, "v", ""));
    flatbuffers::FlatBufferBuilder through_buffer;
    through_buffer.Finish(value->get_gendata()->write(through_buffer, false, "v", ""));
    ASSERT_EQ(through_value.GetSize(), through_buffer.GetSize());
    EXPECT_EQ(std::vector<std::uint8_t>(through_value.GetBufferPointer(),
                                        through_value.GetBufferPointer() + through_value.GetSize()),
              std::vector<std::uint8_t>(through_buffer.GetBufferPointer(),
                                        through_buffer.GetBufferPointer() + through_buffer.GetSize()));
}

// Plug-in values are never stored: a measurement holding one writes and reads back without it.
TEST(ExpressionData, IsLeftOutOfMeasurementFiles)
{
    const auto value = float_data(2, 2, 1);
    EXPECT_EQ(value->getDataPersistancy(), 2);
    auto measurement = halvex::data::testing::empty_measurement("folder", "m");
    measurement->addDataElement("view", {value});
    measurement->addDataElement("kept", {halvex::data::testing::ramp<float>(2, 2, 1)});
    const auto bytes = halvex::data::measurement_file::encode(*measurement, false, "", "m");
    const halvex::data::Measurement read(bytes.data(), bytes.size(), "", "m", true);
    EXPECT_EQ(read.getData().count("view"), 0U);
    EXPECT_EQ(read.getData().count("kept"), 1U);
}

// Saving goes to the file the buffer itself would write: the name in the folder, with ".tiff".
TEST(ExpressionData, SavesRawWhereItsBufferSaves)
{
    const halvex::test::temp_directory directory;
    const auto value = float_data(4, 3, 1);
    value->save_raw(directory.path().string(), "view");
    value->get_gendata()->save_raw(directory.path().string(), "buffer");
    EXPECT_TRUE(std::filesystem::is_regular_file(directory.path() / "view.tiff"));
    EXPECT_EQ(std::filesystem::file_size(directory.path() / "view.tiff"),
              std::filesystem::file_size(directory.path() / "buffer.tiff"));
}
}  // namespace
