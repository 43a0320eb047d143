// The look-up table as a typed buffer: it is shared and copied like any other, and refuses to be stored, converted
// or viewed, since its elements are no numbers.
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/delvane_common/lut_table.hpp>
#include <halvex/test/temp_directory.hpp>

namespace {
namespace dc = halvex::delvane_common;
namespace hd = halvex::data;
using args_t = hd::MemoryFactory::FactoryArgs;

// Builds a table of 2 x 3 x 4 = 24 records whose values follow from their index, so that a record
// read back tells where in memory it came from. The tests below share this builder; the layout can
// be changed to get the same shape in another element order.
std::shared_ptr<dc::lut_table> numbered_table(hd::MemoryLayout layout = hd::RowColumnChannel)
{
    auto table = dc::lut_table::create(2, 3, 4, args_t{}, false, layout);  // 2 rows, 3 columns, 4 channels
    auto* records = static_cast<dc::lut_data_t*>(table->memory()->get_mutable());
    // The index runs over the memory in storage order and not over rows, columns and channels, so
    // record i starts with the value i under whatever layout was asked for.
    for (std::uint64_t i = 0; i < table->length(); ++i) {
        const float f = static_cast<float>(i);
        // Quarters added to small whole numbers are exact in a float, so later comparisons need no
        // tolerance.
        records[i] = {f, f + 0.25F, 0.5F, f + 1.0F, f + 1.25F, 0.5F};
    }
    return table;
}

TEST(LutTable, HoldsTwentyFourByteRecords)
{
    const auto table = numbered_table();
    // One record is six floats of 4 bytes. That the table also has 24 records is a coincidence of
    // the shape, 2 * 3 * 4.
    EXPECT_EQ(table->bytes(), 24u);
    EXPECT_EQ(table->length(), 24u);
    EXPECT_EQ(table->totalBytes(), 24u * 24u);
    EXPECT_EQ(table->getColumns(), 3u);
    EXPECT_EQ(table->getRows(), 2u);
    EXPECT_EQ(table->getChannels(), 4u);
    // The arguments are column, row and channel, so at(2, 1, 3) is record (1 * 3 + 2) * 4 + 3 =
    // 23, the last one.
    EXPECT_EQ(table->at(2, 1, 3).x0, static_cast<float>((1 * 3 + 2) * 4 + 3));  // layout: row, column, channel
}

TEST(LutTable, FreezingSharesTheRecords)
{
    const auto table = numbered_table();
    const auto frozen = table->freeze();
    ASSERT_TRUE(frozen);
    EXPECT_NE(std::dynamic_pointer_cast<const dc::lut_table_const>(frozen), nullptr);
    EXPECT_EQ(frozen->get_const_anonymous(), table->get_const_anonymous());  // no copy
    // Freezing what is already frozen hands back the same object and makes no second wrapper.
    EXPECT_EQ(frozen->freeze(), frozen);

    const auto copy = table->copy_const(args_t{});
    // The addresses must differ first, else the byte comparison below would compare the memory
    // with itself.
    ASSERT_NE(copy->get_const_anonymous(), table->get_const_anonymous());
    EXPECT_EQ(std::memcmp(copy->get_const_anonymous(), table->get_const_anonymous(), table->totalBytes()), 0);
}

TEST(LutTable, EqualShapesCompareEqualWhateverTheRecords)
{
    const auto a = numbered_table();
    // The records of b are not filled here, so a match with the numbered table can come from shape
    // and layout alone.
    auto b = dc::lut_table::create(2, 3, 4, args_t{hd::Host, std::nullopt, true});
    EXPECT_TRUE(*a == b);
    EXPECT_TRUE(*a == std::const_pointer_cast<hd::IGenericData>(b->freeze()));
    EXPECT_FALSE(*a == numbered_table(hd::ChannelRowColumn));
    // This float buffer takes as many bytes as the table, 2 * 3 * 24 * 4 = 576, and is still
    // unequal.
    EXPECT_FALSE(*a == std::shared_ptr<hd::IGenericData>(hd::GenericData<float>::create(2, 3, 24, args_t{})));
    EXPECT_FALSE(*a == nullptr);
}

TEST(LutTable, RefusesMemoryOfAnotherSize)
{
    // One byte short of the 144 that six records need; the constructor and the factory both have
    // to notice.
    auto memory = hd::MemoryFactory::create(24 * 6 - 1, args_t{});
    EXPECT_THROW(dc::lut_table(2, 3, 1, memory, false, hd::RowColumnChannel), halvex::common::exception_corrupted_data);
    EXPECT_THROW(dc::lut_table_const::create(2, 3, 1, memory), halvex::common::exception_corrupted_data);
    EXPECT_NO_THROW(dc::lut_table_const::create(1, 6, 1, hd::MemoryFactory::create(24 * 6, args_t{})));
}

TEST(LutTable, LayoutOutsideTheSixIsRefusedAtElementAccess)
{
    // Creation accepts the odd layout value, as it stands outside the expected throw; the refusal
    // comes when an element's position has to be worked out.
    auto table = dc::lut_table::create(1, 1, 1, args_t{}, false, static_cast<hd::MemoryLayout>(3));
    EXPECT_THROW(table->at(0, 0, 0), halvex::common::exception_enum_not_handled);
}

// One refused call, with the kind of exception it must end in. The call takes the base type, so it
// goes through the interface other buffers share.
struct Refusal {
    const char* name;
    std::function<void(const hd::IGenericData&)> call;
    bool not_implemented;  // else an implementation error
};

class LutTableRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(LutTableRefuses, StoringConvertingAndViewing)
{
    const auto table = numbered_table();
    // The copy owns its memory, so the comparison at the end shows whether a refused call changed
    // a record before it threw.
    const auto before = table->copy_const(args_t{});
    for (const std::shared_ptr<const hd::IGenericData>& item :
         {std::shared_ptr<const hd::IGenericData>(table), std::shared_ptr<const hd::IGenericData>(table->freeze())}) {
        // The expected exception is a type and not a value, hence two branches instead of one
        // expression.
        if (GetParam().not_implemented)
            EXPECT_THROW(GetParam().call(*item), halvex::common::exception_not_implemented);
        else
            EXPECT_THROW(GetParam().call(*item), halvex::common::exception_implementation_error);
    }
    EXPECT_EQ(std::memcmp(before->get_const_anonymous(), table->get_const_anonymous(), table->totalBytes()), 0);
}

// Views and conversions end in an implementation error, the three ways of storing in a
// not-implemented error. A new row needs the flag that matches its group.
INSTANTIATE_TEST_SUITE_P(
    Lut, LutTableRefuses,
    ::testing::Values(
        Refusal{"to_mat_const", [](const hd::IGenericData& t) { (void)t.to_mat_const(); }, false},
        Refusal{"to_mat_3d_const", [](const hd::IGenericData& t) { (void)t.to_mat_3d_const(); }, false},
        Refusal{"getMatCopy", [](const hd::IGenericData& t) { (void)t.getMatCopy(); }, false},
        Refusal{"convert_to_uint8", [](const hd::IGenericData& t) { t.convert_to_uint8(args_t{}, 1.0F); }, false},
        Refusal{"convert_to_uint16", [](const hd::IGenericData& t) { t.convert_to_uint16(args_t{}, 1.0F); }, false},
        Refusal{"convert_to_uint32", [](const hd::IGenericData& t) { t.convert_to_uint32(args_t{}, 1.0F); }, false},
        Refusal{"convert_to_float", [](const hd::IGenericData& t) { t.convert_to_float(args_t{}, 1.0F); }, false},
        Refusal{"convert_to_double", [](const hd::IGenericData& t) { t.convert_to_double(args_t{}, 1.0F); }, false},
        Refusal{"write",
                [](const hd::IGenericData& t) {
                    flatbuffers::FlatBufferBuilder builder;
                    t.write(builder, false, "lut", "");
                },
                true},
        Refusal{"write_type",
                [](const hd::IGenericData& t) {
                    flatbuffers::FlatBufferBuilder builder;
                    t.write_type(builder, true, "lut", "");
                },
                true},
        Refusal{"save_raw",
                [](const hd::IGenericData& t) {
                    const halvex::test::temp_directory folder;
                    t.save_raw(folder.path().string(), "lut");
                },
                true}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
