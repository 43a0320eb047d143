/*
 * Checks the three ways one item relates to another: freeze, which shares a buffer read-only; the
 * copy functions, which duplicate it; and comparison, which looks at shape and type but not at
 * values. ramp_item supplies a small filled item to the freeze and comparison tests, while the
 * Copies fixture runs one test body over pairs of memory types. Tests that depend on a device, or
 * on its absence, ask gpu_route first and skip themselves. The last test applies comparison to
 * Cube, where wavelengths count too.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "test_support.hpp"

namespace halvex::data {
namespace {

using testing::args_for;
using testing::expected_type;
using testing::gpu_route;

// Fills 2 rows, 3 columns and 2 channels in buffer order, whatever the layout, so the element with
// buffer index i holds i + 0.5. An index therefore names the same value in two layouts but a
// different column, row and channel.
std::shared_ptr<GenericData<float>> ramp_item(MemoryType type, MemoryLayout layout = RowColumnChannel)
{
    auto item = GenericData<float>::create(2, 3, 2, args_for(type), false, layout);
    auto* values = static_cast<float*>(item->memory()->get_mutable());
    for (int i = 0; i < 12; ++i) {
        values[i] = static_cast<float>(i) + 0.5F;
    }
    return item;
}

TEST(Freeze, MutableItemGivesNewReadOnlyItemsOverTheSameBuffer)
{
    auto item = ramp_item(Host);
    item->persistent = false;
    auto first = item->freeze();
    auto second = item->freeze();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    auto* frozen = dynamic_cast<GenericData<const float>*>(first.get());
    ASSERT_NE(frozen, nullptr);
    EXPECT_EQ(frozen->memory(), item->memory());
    EXPECT_EQ(frozen->getDataPersistancy(), Derived);
    // The frozen item takes over Derived from its source, but a copy of it has data of its own and
    // starts as Permanent.
    EXPECT_EQ(first->copy_const({})->getDataPersistancy(), Permanent);

    item->at(1, 1, 1) = 99.0F;
    // Column 1, row 1, channel 1 is element 1 * 6 + 1 * 2 + 1 = 9. Seeing the later write through
    // the frozen item proves that read-only limits access through that item and is no snapshot.
    EXPECT_EQ(static_cast<const float*>(first->get_const_anonymous())[9], 99.0F);
}

TEST(Freeze, ReadOnlyItemFreezesToItself)
{
    auto frozen = ramp_item(Host)->freeze();
    // With nothing left to restrict, freeze returns the same object, so the pointers themselves
    // are equal.
    EXPECT_EQ(frozen->freeze(), frozen);
}

TEST(Freeze, DoesNotTouchDeviceData)
{
    if (!gpu_route()) {
        GTEST_SKIP() << "no device side on the host route";
    }
    auto item = ramp_item(CudaOptimized);
    // Asking for the mutable device pointer makes the device side the current one. Freezing must
    // not bring the data back to the host, hence the check that the host side is still not
    // current.
    item->memory()->get_mutable_device();
    ASSERT_TRUE(item->memory()->is_on_device());
    auto frozen = item->freeze();
    EXPECT_TRUE(item->memory()->is_on_device());
    EXPECT_FALSE(item->memory()->is_on_host());
}

// Memory type, values and constness of the elements do not count. Layout does, and so does the
// exact element type: short and unsigned short have the same size but differ. The 3 by 2 item also
// has 12 elements, so comparing lengths would not be enough. A null pointer compares unequal.
TEST(Compare, ShapeAndElementTypeDecideNotValues)
{
    auto a = ramp_item(Host);
    auto b = GenericData<float>::create(2, 3, 2, args_for(CudaOptimized, true));
    EXPECT_TRUE(*a == std::shared_ptr<IGenericData>(b));
    EXPECT_TRUE(*a == a->freeze());
    EXPECT_TRUE(*a->freeze() == std::shared_ptr<IGenericData>(a));
    EXPECT_FALSE(*a == std::shared_ptr<IGenericData>());

    auto unsigned_words = GenericData<unsigned short>::create(2, 3, 2, args_for(Host));
    auto signed_words = GenericData<short>::create(2, 3, 2, args_for(Host));
    EXPECT_FALSE(*unsigned_words == std::shared_ptr<IGenericData>(signed_words));
    auto other_layout = ramp_item(Host, ChannelRowColumn);
    EXPECT_FALSE(*a == std::shared_ptr<IGenericData>(other_layout));
    auto other_shape = GenericData<float>::create(3, 2, 2, args_for(Host));
    EXPECT_FALSE(*a == std::shared_ptr<IGenericData>(other_shape));
}

// Copies from and to every memory type, as mutable and read-only items.
struct CopyRoute {
    MemoryType from;
    MemoryType to;
    friend void PrintTo(const CopyRoute& row, std::ostream* out) { *out << row.from << " to " << row.to; }
};

class Copies : public ::testing::TestWithParam<CopyRoute> {};

TEST_P(Copies, AreDeepAndKeepShapeLayoutAndFlag)
{
    const CopyRoute route = GetParam();
    auto source = GenericData<float>::create(2, 3, 2, args_for(route.from), true, ColumnRowChannel);
    for (std::uint64_t i = 0; i < 12; ++i) {
        // Columns vary fastest here, then rows, then channels, so the buffer order of
        // ColumnRowChannel is not a simple ramp. The last value, 11, lands at column 2, row 1,
        // channel 1, which is read again at the end.
        source->at(i % 3, (i / 3) % 2, i / 6) = static_cast<float>(i);
    }
    // Set so that the Permanent check below proves that copies do not inherit the flag.
    source->persistent = false;
    const std::vector<std::shared_ptr<IGenericData>> copies = {source->copy_mutable(args_for(route.to)),
                                                               source->copy_const(args_for(route.to)),
                                                               source->freeze()->copy_mutable(args_for(route.to))};
    for (const auto& copy : copies) {
        EXPECT_EQ(copy->getMemoryType(), expected_type(route.to));
        EXPECT_TRUE(*copy == std::shared_ptr<IGenericData>(source));
        EXPECT_TRUE(copy->get_forceNoFragment());
        EXPECT_EQ(copy->getDataPersistancy(), Permanent);
        // A managed copy is queued on its stream; the host reads it only once that stream has run.
        if (copy->getMemoryType() == CudaManaged) {
            ASSERT_EQ(cudaStreamSynchronize(copy->get_cuda_stream()), cudaSuccess);
        }
        EXPECT_EQ(std::memcmp(copy->get_const_anonymous(), source->get_const_anonymous(), 48), 0);
    }
    // The static type is the interface for all three, so a cast has to show which copies are
    // writable. The third was made from a read-only item and still comes out writable.
    EXPECT_NE(dynamic_cast<GenericData<float>*>(copies[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<GenericData<const float>*>(copies[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<GenericData<float>*>(copies[2].get()), nullptr);

    auto writable = std::dynamic_pointer_cast<GenericData<float>>(copies[2]);
    writable->at(0, 0, 0) = -1.0F;
    EXPECT_EQ(source->at(0, 0, 0), 0.0F);

    auto frozen = std::dynamic_pointer_cast<GenericData<const float>>(source->freeze());
    // Returns the typed item, so at can be used without the cast needed above.
    auto explicit_copy = frozen->copy_mutable_explicit(args_for(route.to));
    explicit_copy->at(2, 1, 1) = 123.0F;
    EXPECT_EQ(source->at(2, 1, 1), 11.0F);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, Copies,
                         ::testing::Values(CopyRoute{Host, Host}, CopyRoute{Host, CudaManaged},
                                           CopyRoute{Host, CudaOptimized}, CopyRoute{CudaManaged, Host},
                                           CopyRoute{CudaManaged, CudaManaged}, CopyRoute{CudaManaged, CudaOptimized},
                                           CopyRoute{CudaOptimized, Host}, CopyRoute{CudaOptimized, CudaManaged},
                                           CopyRoute{CudaOptimized, CudaOptimized}),
                         [](const auto& info) {
                             return "from" + std::to_string(info.param.from) + "_to" + std::to_string(info.param.to);
                         });

// A plain test, listed under Copies, while the parameterised ones are listed under
// AllPairs/Copies; a test filter has to allow for both.
TEST(Copies, CudaRequestWithoutCudaGivesHostItem)
{
    if (gpu_route()) {
        GTEST_SKIP() << "CUDA is in use on this route";
    }
    auto copy = ramp_item(Host)->copy_const(args_for(CudaOptimized));
    EXPECT_EQ(copy->getMemoryType(), Host);
}

TEST(CubeCompare, ShapeElementSizeAndWavelengthPrefix)
{
    auto data = [](std::uint64_t channels) {
        return std::shared_ptr<const IGenericData>(GenericData<float>::create(2, 3, channels, args_for(Host)));
    };
    auto wavelengths = [](std::vector<std::uint32_t> values) {
        return std::make_shared<const std::vector<std::uint32_t>>(std::move(values));
    };
    Cube a(data(3), wavelengths({500, 510, 520}), 1);
    Cube same(data(3), wavelengths({500, 510, 520}), 4);
    Cube longer(data(3), wavelengths({500, 510, 520, 530}), 1);
    Cube shorter(data(3), wavelengths({500, 510}), 1);
    Cube other(data(3), wavelengths({500, 511, 520}), 1);
    Cube empty(data(3), wavelengths({}), 1);
    Cube other_shape(data(4), wavelengths({500, 510, 520}), 1);
    Cube other_size(std::shared_ptr<const IGenericData>(GenericData<double>::create(2, 3, 3, args_for(Host))),
                    wavelengths({500, 510, 520}), 1);

    // The last constructor argument differs, 1 against 4, and does not count.
    EXPECT_TRUE(a == same);
    // The left list must be a prefix of the right one, so the comparison is not symmetric: 500,
    // 510, 520 matches the longer list but not the shorter one, and an empty list on the left
    // matches a.
    EXPECT_TRUE(a == longer);
    EXPECT_FALSE(a == shorter);
    EXPECT_FALSE(a == other);
    EXPECT_TRUE(empty == a);
    EXPECT_FALSE(a == other_shape);
    EXPECT_FALSE(a == other_size);
    EXPECT_EQ(a.size()[0], 3U);
    EXPECT_EQ(a.size()[1], 2U);
    EXPECT_EQ(a.size()[2], 3U);
}

}  // namespace
}  // namespace halvex::data
