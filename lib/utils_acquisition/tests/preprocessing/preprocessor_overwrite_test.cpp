// The setting "overwrite_raw_frame_deletion" is read once per process, so this program holds no other test.
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/settings_file.hpp>
#include <halvex/computation/preprocessing/preprocessor.hpp>

#include "frame_support.hpp"

namespace {
using halvex::acquisition::testing::frame;
using halvex::computation::data_map;

TEST(PreprocessorDelete, OverwriteRawFrameDeletionKeepsFramesThatAllowIt)
{
    // Forced before the preprocessor is built and applied, so the single reading of the setting
    // sees "true" whichever of the two steps makes it.
    halvex::common::settings_file::instance("").force_property("overwrite_raw_frame_deletion", "true");
    pugi::xml_document document;
    // The elements differ in allow_overwrite: left out, it lets the setting keep the frame, while
    // an explicit "false" makes the deletion go ahead in spite of the setting.
    ASSERT_TRUE(document.load_string(
        R"(<preprocessor><delete_frame id="kept"/><delete_frame id="gone" allow_overwrite="false"/></preprocessor>)"));
    const halvex::computation::preprocessing::Preprocessor preprocessor(document.child("preprocessor"));
    data_map map{{"kept", {frame<unsigned char>(1, 1, 1, {1})}}, {"gone", {frame<unsigned char>(1, 1, 1, {1})}}};
    preprocessor.apply(map);
    EXPECT_EQ(map.count("kept"), 1U);
    EXPECT_EQ(map.count("gone"), 0U);
}
}  // namespace
