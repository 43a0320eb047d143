/*
 * Checks two properties of data items: that an object handed to a shared pointer with
 * ForeignDelete::static_release is released through its own override exactly once, and that a
 * GenericData<float> keeps its element type behind the IData interface and becomes a const float
 * item when frozen.
 */
#include <memory>

#include <gtest/gtest.h>

#include <halvex/data/types/foreign_delete.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "test_support.hpp"

namespace halvex::data {
namespace {

// Counts how often its own release and destructor run.
struct Counted : ForeignDelete {
    explicit Counted(int& releases, int& destructions) : releases_(releases), destructions_(destructions) {}
    ~Counted() override { ++destructions_; }
    // Deletes the object itself, so it must live on the heap and nothing may touch its members
    // after the call.
    void release() override
    {
        ++releases_;
        delete this;
    }
    // References to the test's own counters, which can still be read after the object has deleted
    // itself.
    int& releases_;
    int& destructions_;
};

TEST(ForeignDelete, StaticReleaseRunsTheClassesOwnReleaseOnce)
{
    int releases = 0;
    int destructions = 0;
    {
        // The deleter belongs to the control block that both pointers share, so it runs once, when
        // the last of them leaves the block.
        std::shared_ptr<Counted> shared(new Counted(releases, destructions), &ForeignDelete::static_release);
        auto second = shared;
    }
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(destructions, 1);
}

TEST(DataItems, GenericDataIsADataItemOfItsOwnKind)
{
    std::shared_ptr<IData> item = GenericData<float>::create(1, 1, 1, testing::args_for(Host));
    EXPECT_NE(std::dynamic_pointer_cast<IGenericData>(item), nullptr);
    EXPECT_EQ(item->getDataPersistancy(), Permanent);
    auto frozen = std::dynamic_pointer_cast<IGenericData>(item)->freeze();
    EXPECT_NE(std::dynamic_pointer_cast<GenericData<const float>>(frozen), nullptr);
}

}  // namespace
}  // namespace halvex::data
