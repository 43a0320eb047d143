/*
 * Checks that ProcessingArguments behaves as a plain value holding a capture mode and a
 * recalibration flag, through copying, assigning and moving.
 */
#include <utility>

#include <gtest/gtest.h>

#include <halvex/processing/processing_arguments.hpp>

namespace {
using halvex::data::CaptureMode::Cube_Raw;
using halvex::data::CaptureMode::Cube_Reflectance;
using halvex::data::CaptureMode::Preview;
using halvex::processing::ProcessingArguments;

TEST(ProcessingArguments, CopiesAreIndependent)
{
    ProcessingArguments original(Cube_Reflectance, true);
    ProcessingArguments copy(original);
    // Both values of the original change after the copy was made, so state shared between the two
    // would show in the copy.
    original = ProcessingArguments(Preview, false);
    EXPECT_EQ(copy.get_capture_mode(), Cube_Reflectance);
    EXPECT_TRUE(copy.get_allow_recalib());
    EXPECT_EQ(original.get_capture_mode(), Preview);
    EXPECT_FALSE(original.get_allow_recalib());

    // A move copies: the source stays usable.
    ProcessingArguments moved(std::move(original));
    EXPECT_EQ(moved.get_capture_mode(), Preview);
    EXPECT_EQ(original.get_capture_mode(), Preview);
}

TEST(ProcessingArguments, SelfAssignmentKeepsBothValues)
{
    ProcessingArguments arguments(Cube_Raw, true);
    // The assignment goes through a second name for the same object, as compilers may warn about a
    // plain self-assignment.
    auto& same = arguments;
    arguments = same;
    EXPECT_EQ(arguments.get_capture_mode(), Cube_Raw);
    EXPECT_TRUE(arguments.get_allow_recalib());
}

}  // namespace
