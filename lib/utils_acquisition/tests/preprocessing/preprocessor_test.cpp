/*
 * Checks a Preprocessor from its XML children to the frames it leaves in a data_map. Typically a
 * test builds one through directive(), fills a map with small frames, calls apply() and reads the
 * pixels back. Together the tests pin down that virtual frames are created first, copies follow
 * and deletions come last, whatever the document order, and that crop and resize act before
 * rotation. Further tests cover rounding, refused copies, profiling marks and a preprocessor
 * obtained from a calibration. Settings, thread pool and module registry are shared by the whole
 * process, so state left there outlives a single test.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/acquisition/register.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/computation/average.hpp>
#include <halvex/computation/preprocessing/preprocessor.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>

#include "factory_test_support.hpp"
#include "frame_support.hpp"

namespace {
using halvex::acquisition::testing::elements;
using halvex::acquisition::testing::frame;
using halvex::computation::data_map;
using halvex::computation::preprocessing::Preprocessor;
namespace data = halvex::data;

/// A preprocessor built from the children given as XML text.
Preprocessor directive(const std::string& children)
{
    // The document is destroyed on return, so the tests rely on the Preprocessor having taken all
    // it needs from the nodes during construction. EXPECT_TRUE is used because the ASSERT macros
    // return without a value and cannot stand in a function that returns one.
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(("<preprocessor>" + children + "</preprocessor>").c_str()));
    return Preprocessor(document.child("preprocessor"));
}

// Looks at the first entry under the id alone. An id that is not in the map throws
// std::out_of_range, an entry of another pixel type gives null, and the list under the id must not
// be empty, since front() needs an element.
template <typename T>
std::shared_ptr<const data::GenericData<T>> item(const data_map& map, const std::string& id)
{
    return std::dynamic_pointer_cast<const data::GenericData<T>>(map.at(id).front());
}

std::vector<std::string> warnings(const halvex::test::scoped_recording_sink& sink)
{
    return halvex::test::texts_at(sink, halvex::common::level::warning);
}

TEST(PreprocessorParsing, RequiredAttributesAndUnknownDatatypesAreRefused)
{
    // The virtual frame lacks its datatype and the deletion its id; both are refused while the
    // object is being built, before any apply().
    EXPECT_THROW(directive(R"(<virtual_frame id="v" width="2" height="2"/>)"), halvex::common::exception_xml_error);
    EXPECT_THROW(directive(R"(<delete_frame allow_overwrite="false"/>)"), halvex::common::exception_xml_error);
    // A try block instead of EXPECT_THROW, because the text of the error is examined too: it has
    // to quote the datatype that was not recognised.
    try {
        directive(R"(<virtual_frame id="v" datatype="uint12"/>)");
        FAIL() << "an unknown datatype was accepted";
    } catch (const halvex::common::exception_xml_error& error) {
        EXPECT_NE(halvex::get_msgid(error.message()).find("'uint12'"), std::string::npos);
    }
}

TEST(PreprocessorParsing, AnUnknownElementWarnsOnceAndTheOthersAreBuilt)
{
    halvex::test::scoped_recording_sink sink;
    // The unknown element stands between two valid ones, so the test also shows that parsing goes
    // on after it. The virtual frame has no initialize attribute and is still reported as
    // initialised to zero, which is the default.
    const auto preprocessor = directive(R"(<virtual_frame id="v" datatype="uint8" width="2" height="1"/>
        <sharpen amount="3"/><delete_frame id="gone"/>)");
    EXPECT_EQ(warnings(sink),
              (std::vector<std::string>{"Unknown operation specified in init file preprocessing directive!"}));
    EXPECT_EQ(preprocessor.toString(), "Preprocessing Steps:\n"
                                       "virtual_frame(id: 'v'; Size: (2, 1), bits: 8; initialize to zero: true)\n"
                                       "delete_frame(id: 'gone')\n");
}

TEST(PreprocessorPhases, RunInPhaseOrderWhateverTheDocumentOrder)
{
    // The document lists the phases backwards. Run in that order, the deletion would take "raw"
    // away before the copy could read it, and the copy would find no "out". The scale is likewise
    // written before the crop but listed after it.
    const auto preprocessor = directive(R"(<delete_frame id="raw"/>
        <copy_frame from_id="raw" to_id="out" to_x_pos="1"><value_scale factor="0.5"/><crop x_pos="1" y_pos="0" width="2" height="2"/></copy_frame>
        <virtual_frame id="out" datatype="float32" width="4" height="2" initialize="yes"/>)");
    EXPECT_EQ(preprocessor.toString(),
              "Preprocessing Steps:\n"
              "virtual_frame(id: 'out'; Size: (4, 2), bits: 32; initialize to zero: true)\n"
              "copy_frame(From 'raw'[0]; To 'out'; At (1, 0)){ Processing options: Crop: (1, 0)[2, 2]; Value Scale "
              "by: 0.5; }\n"
              "delete_frame(id: 'raw')\n");
    // The rows are 10 20 30 and 40 50 60. The crop at (1, 0) takes 20 30 and 50 60, the factor 0.5
    // makes them 10 15 and 25 30, and to_x_pos 1 puts them in the middle two columns of the zeroed
    // 4 by 2 frame.
    data_map map{{"raw", {frame<unsigned short>(3, 2, 1, {10, 20, 30, 40, 50, 60})}}};
    preprocessor.apply(map);
    EXPECT_EQ(map.count("raw"), 0U);
    EXPECT_EQ(elements(*item<float>(map, "out")), (std::vector<float>{0, 10, 15, 0, 0, 25, 30, 0}));
}

// One row of the value table: a pixel of source_type is copied into a pixel of destination_type.
// An empty factor leaves the value_scale element out altogether, which is not the same path as a
// factor of 1.
struct ValueCase {
    const char* name;
    const char* source_type;
    const char* destination_type;
    double value;
    std::optional<double> factor;
    double expected;
};

class PreprocessorValueRule : public ::testing::TestWithParam<ValueCase> {};

// The value must be representable in T once its fraction is cut off, because converting an
// out-of-range double to an integer type is undefined. Saturation is therefore tested through the
// copy and not through this cast.
template <typename T>
std::shared_ptr<data::IData> one_pixel(double value)
{
    return frame<T>(1, 1, 1, {static_cast<T>(value)});
}

// Any name other than "uint8" and "uint16" gives a float pixel, so a misspelt type in the table
// would silently test float.
std::shared_ptr<data::IData> one_pixel_of(const std::string& type, double value)
{
    if (type == "uint8") {
        return one_pixel<unsigned char>(value);
    }
    if (type == "uint16") {
        return one_pixel<unsigned short>(value);
    }
    return one_pixel<float>(value);
}

// Finds the pixel type by trial. The two pointer casts give null on a mismatch, while the last
// cast is to a reference and throws std::bad_cast for a type that is none of the three.
double pixel(const data::IData& item)
{
    if (const auto* u8 = dynamic_cast<const data::GenericData<unsigned char>*>(&item)) {
        return elements(*u8).front();
    }
    if (const auto* u16 = dynamic_cast<const data::GenericData<unsigned short>*>(&item)) {
        return elements(*u16).front();
    }
    return elements(dynamic_cast<const data::GenericData<float>&>(item)).front();
}

TEST_P(PreprocessorValueRule, ScalesRoundsHalfToEvenAndSaturates)
{
    const auto& c = GetParam();
    // std::to_string writes six decimals, so a factor in the table must be exact within them:
    // 0.0625 becomes 0.062500 and loses nothing, whereas a finer factor would be rounded before
    // the parser sees it.
    const std::string scale = c.factor ? "<value_scale factor=\"" + std::to_string(*c.factor) + "\"/>" : std::string();
    const auto preprocessor = directive("<copy_frame from_id=\"s\" to_id=\"d\">" + scale + "</copy_frame>");
    // The destination starts at 1, a value no row expects, so a copy that did nothing would fail
    // every row.
    data_map map{{"s", {one_pixel_of(c.source_type, c.value)}}, {"d", {one_pixel_of(c.destination_type, 1)}}};
    preprocessor.apply(map);
    EXPECT_EQ(pixel(*map.at("d").front()), c.expected);
    // The expected value goes through float because -3.7 has no exact float form; compared as a
    // double it would differ from the stored pixel. The other values in the table are exact in
    // either type.
    EXPECT_EQ(pixel(*map.at("s").front()), static_cast<float>(c.value)) << "the source is only read";
}

// Rounding comes before the limit: 4095 * 0.0625 is 255.94, which rounds to 256 and is held at
// 255. Halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4, and 7 * 0.5 also gives 4.
// The product 255 * 300 = 76500 is held at 65535.
INSTANTIATE_TEST_SUITE_P(Table, PreprocessorValueRule,
                         ::testing::Values(ValueCase{"u16_to_u8_saturates", "uint16", "uint8", 300, std::nullopt, 255},
                                           ValueCase{"u16_to_u8_scaled", "uint16", "uint8", 4000, 0.0625, 250},
                                           ValueCase{"u16_to_u8_scaled_top", "uint16", "uint8", 4095, 0.0625, 255},
                                           ValueCase{"float_negative", "float32", "uint8", -3.7, std::nullopt, 0},
                                           ValueCase{"float_half_down", "float32", "uint8", 2.5, std::nullopt, 2},
                                           ValueCase{"float_half_up", "float32", "uint8", 3.5, std::nullopt, 4},
                                           ValueCase{"u8_to_u16_scaled", "uint8", "uint16", 255, 300.0, 65535},
                                           ValueCase{"u8_to_float_exact", "uint8", "float32", 201, std::nullopt, 201},
                                           ValueCase{"float_to_u16_half", "float32", "uint16", 6.5, std::nullopt, 6},
                                           ValueCase{"u16_same_type_scaled", "uint16", "uint16", 7, 0.5, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

/// Pixel (x, y) of a float image of `columns` columns numbered y * 1000 + x.
std::shared_ptr<data::GenericData<float>> numbered(std::uint64_t columns, std::uint64_t rows)
{
    std::vector<float> values(columns * rows);
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint64_t x = 0; x < columns; ++x) {
            // Each pixel names its own position, as long as there are at most 1000 columns, so a
            // wrong offset or turn shows in the value. Numbers of this size are exact in a float.
            values[y * columns + x] = static_cast<float>(y * 1000 + x);
        }
    }
    return frame<float>(columns, rows, 1, values);
}

TEST(PreprocessorGeometry, CropThenRotateFillsTheTurnedRectangle)
{
    // The rotation is written first, yet the crop is applied first. The 100 by 50 crop becomes 50
    // wide and 100 high after the turn, and at (3, 2) it covers columns 3 to 52 and rows 2 to 101.
    const auto preprocessor = directive(R"(<copy_frame from_id="s" to_id="d" to_x_pos="3" to_y_pos="2">
        <rotate degrees="90"/><crop x_pos="10" y_pos="5" width="100" height="50"/></copy_frame>)");
    data_map map{{"s", {numbered(120, 60)}}, {"d", {frame<float>(60, 110, 1, {-1.0f})}}};
    preprocessor.apply(map);
    const auto got = elements(*item<float>(map, "d"));
    for (std::uint64_t y = 0; y < 110; ++y) {
        for (std::uint64_t x = 0; x < 60; ++x) {
            // Pixels outside the target rectangle must keep the -1 the destination was filled
            // with, so a copy that writes too far is noticed as well.
            float expected = -1.0f;
            if (x >= 3 && x < 53 && y >= 2 && y < 102) {
                // A clockwise quarter turn: column c of the target is row (height - 1 - c) of the crop.
                const std::uint64_t c = x - 3;
                const std::uint64_t r = y - 2;
                // At target (3, 2) both c and r are 0 and the value is 54010, the bottom left
                // pixel of the crop. At (52, 2) c is 49 and the value is 5010, its top left pixel,
                // now at the top right.
                expected = static_cast<float>((5 + 49 - c) * 1000 + 10 + r);
            }
            ASSERT_EQ(got[y * 60 + x], expected) << x << ", " << y;
        }
    }
}

TEST(PreprocessorGeometry, ResizeThenRotateUsesTheUnrotatedSizes)
{
    // The width and height of the resize describe the image before the turn: 200 by 100 ends up
    // 100 wide and 200 high. Were the sizes taken after the turn, the copy would be 200 wide and
    // would not fit the 150 columns.
    const auto preprocessor = directive(R"(<copy_frame from_id="s" to_id="d">
        <rotate degrees="270"/><resize width="200" height="100"/></copy_frame>)");
    // A uniform source keeps interpolation out of the result, so the test depends on the covered
    // area alone.
    data_map map{{"s", {frame<unsigned short>(40, 30, 1, {7})}}, {"d", {frame<unsigned short>(150, 250, 1, {0})}}};
    preprocessor.apply(map);
    const auto got = elements(*item<unsigned short>(map, "d"));
    for (std::uint64_t y = 0; y < 250; ++y) {
        for (std::uint64_t x = 0; x < 150; ++x) {
            ASSERT_EQ(got[y * 150 + x], (x < 100 && y < 200) ? 7 : 0) << x << ", " << y;
        }
    }
}

struct RefusalCase {
    const char* name;
    const char* copy;
    const char* message;  // empty: the matrix library's error
};

class PreprocessorRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Building the preprocessor lies outside the try block: even an angle of 45 degrees is accepted by
// the parser and refused when the copy is applied.
TEST_P(PreprocessorRefusal, LeavesTheDestinationUnchanged)
{
    const auto preprocessor = directive(GetParam().copy);
    data_map map{{"s", {numbered(4, 3)}}, {"d", {frame<float>(5, 4, 1, {-2.0f})}}};
    try {
        preprocessor.apply(map);
        FAIL() << "the copy was accepted";
    } catch (const halvex::common::exception_invalid_value& error) {
        // The exception type has to match the row as well as the text. An empty message expects
        // exception_invalid_argument, so the other type arriving there fails on its text, and the
        // reverse case fails below.
        EXPECT_EQ(halvex::get_msgid(error.message()), GetParam().message);
    } catch (const halvex::common::exception_invalid_argument&) {
        EXPECT_STREQ(GetParam().message, "");
    }
    EXPECT_EQ(elements(*item<float>(map, "d")), std::vector<float>(20, -2.0f));
    EXPECT_EQ(elements(*item<float>(map, "s")), elements(*numbered(4, 3)));
}

// The source is 4 by 3 and the destination 5 by 4. Offset 2 in x needs 2 + 4 = 6 columns, and
// offset 2 in y needs 2 + 3 = 5 rows. The out-of-bounds rows with an empty rotate element expect
// the directive's own message, while the plain copy expects the matrix library's error.
INSTANTIATE_TEST_SUITE_P(
    Table, PreprocessorRefusal,
    ::testing::Values(
        RefusalCase{"rotate_45", R"(<copy_frame from_id="s" to_id="d"><rotate degrees="45"/></copy_frame>)",
                    "Calibration preprocessor directive is invalid! Rotation only supported for 90, 180 or 270 "
                    "degrees!"},
        RefusalCase{"negative_x", R"(<copy_frame from_id="s" to_id="d" to_x_pos="-1"><rotate/></copy_frame>)",
                    "Calibration preprocessor directive is invalid! Destination for frame copy is out of bounds!"},
        RefusalCase{"too_far_right", R"(<copy_frame from_id="s" to_id="d" to_x_pos="2"><rotate/></copy_frame>)",
                    "Calibration preprocessor directive is invalid! Destination for frame copy is out of bounds!"},
        RefusalCase{"plain_copy_outside", R"(<copy_frame from_id="s" to_id="d" to_y_pos="2"/>)", ""},
        RefusalCase{"crop_outside", R"(<copy_frame from_id="s" to_id="d"><crop width="5" height="1"/></copy_frame>)",
                    ""},
        RefusalCase{"missing_source", R"(<copy_frame from_id="x" to_id="d"/>)",
                    "Calibration preprocessor directive is invalid! Cannot find specified source data for frame copy!"},
        RefusalCase{"missing_destination", R"(<copy_frame from_id="s" to_id="x"/>)",
                    "Calibration preprocessor directive is invalid! Cannot find specified destination data for frame "
                    "copy!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreprocessorCopy, ChannelChoiceAndIgnoredFrames)
{
    const std::vector<unsigned short> rgb{1, 2, 3, 4, 5, 6};
    // from_channel counts from zero, so 2 picks 3 and 6 out of the pixels (1, 2, 3) and (4, 5, 6).
    // With a destination of three channels the choice has no effect and all channels are copied.
    const auto preprocessor = directive(R"(<copy_frame from_id="rgb" to_id="mono" from_channel="2"/>
        <copy_frame from_id="rgb" to_id="rgb_copy" from_channel="1"/>
        <copy_frame from_id="u32" to_id="nowhere"/>
        <virtual_frame id="mono" datatype="uint8" width="9" height="9"/>)");
    const auto kept = frame<unsigned short>(2, 1, 1, {0});
    // A frame of unsigned int is passed over by the copy. Its destination "nowhere" does not
    // exist, yet apply() must not throw, unlike a copy of a supported type into an absent frame.
    const auto u32 = frame<unsigned int>(2, 1, 1, {9});
    data_map map{{"rgb", {frame<unsigned short>(2, 1, 3, rgb)}},
                 {"mono", {kept}},
                 {"rgb_copy", {frame<unsigned short>(2, 1, 3, {0})}},
                 {"u32", {u32}}};
    preprocessor.apply(map);
    EXPECT_EQ(map.at("mono").front(), kept) << "an existing frame is not replaced by a virtual one";
    EXPECT_EQ(elements(*kept), (std::vector<unsigned short>{3, 6}));
    EXPECT_EQ(elements(*item<unsigned short>(map, "rgb_copy")), rgb);
    EXPECT_EQ(elements(*u32), (std::vector<unsigned int>{9, 9}));
}

TEST(PreprocessorDelete, AMissingFrameIsLoggedAndTheOthersGo)
{
    (void)halvex::common::settings_file::instance("");  // its own warnings about a missing folder come first
    halvex::test::scoped_recording_sink sink;
    // Deleting an absent frame is no failure, in contrast to copying from one: it leaves one
    // warning, and the deletion of "a" is still carried out.
    const auto preprocessor = directive(R"(<delete_frame id="a"/><delete_frame id="ghost"/>)");
    data_map map{{"a", {frame<unsigned char>(1, 1, 1, {1})}}, {"b", {frame<unsigned char>(1, 1, 1, {1})}}};
    preprocessor.apply(map);
    EXPECT_EQ(map.count("a"), 0U);
    EXPECT_EQ(map.count("b"), 1U);
    EXPECT_EQ(warnings(sink),
              (std::vector<std::string>{"[PreProc] DeleteFrame: Could not delete frame ghost! Does not exist."}));
}

TEST(PreprocessorProfiling, MarksEnterAndLeaveWhenARecordIsPresent)
{
    const auto record = std::make_shared<data::ProfileData>("m", 1);
    data_map map{{"profiling", {record}}};
    // A directive without children still marks the record, so the marks belong to apply() itself
    // and not to any step.
    directive("").apply(map);
    const auto steps = record->steps();
    ASSERT_EQ(steps.size(), 2U);
    EXPECT_EQ(steps[0].first, "enter_Preprocessing");
    EXPECT_EQ(steps[1].first, "leave_Preprocessing");
    // Less or equal, because both marks can fall on the same clock reading when there is no work
    // between them.
    EXPECT_LE(steps[0].second, steps[1].second);

    // The key "profiling" may hold an item of another type or an empty list. Neither may be taken
    // for a record, and the empty one must be noticed before its first entry is used.
    data_map other{{"profiling", {frame<unsigned char>(1, 1, 1, {1})}}, {"x", {}}};
    EXPECT_NO_THROW(directive("").apply(other));
    data_map empty{{"profiling", {}}};
    EXPECT_NO_THROW(directive("").apply(empty));
}

TEST(PreprocessorFailure, RaisesAfterThePhaseAndRunsNoLaterPhase)
{
    // The first copy fails for want of its source, but the two after it must still be completed.
    // Deleting "s" belongs to the next phase, which the error prevents.
    const auto preprocessor = directive(R"(<copy_frame from_id="missing" to_id="d"/>
        <copy_frame from_id="s" to_id="e"/><copy_frame from_id="s" to_id="f"/><delete_frame id="s"/>)");
    data_map map{{"s", {frame<unsigned char>(2, 1, 1, {5})}},
                 {"d", {frame<unsigned char>(2, 1, 1, {0})}},
                 {"e", {frame<unsigned char>(2, 1, 1, {0})}},
                 {"f", {frame<unsigned char>(2, 1, 1, {0})}}};
    EXPECT_THROW(preprocessor.apply(map), halvex::common::exception_invalid_value);
    EXPECT_EQ(map.count("s"), 1U) << "the deletion phase did not run";
    EXPECT_EQ(elements(*item<unsigned char>(map, "e")), (std::vector<unsigned char>{5, 5}));
    EXPECT_EQ(elements(*item<unsigned char>(map, "f")), (std::vector<unsigned char>{5, 5}));
    // A job still queued after the error could later work on frames the caller has already changed
    // or released.
    EXPECT_EQ(halvex::common::HalvexThreadPool::globalInstance()->queuedJobCount(), 0U);
    // The source "missing" is still absent, so the second call has to fail with the same exception
    // type instead of hanging on the pool.
    map.erase("d");
    EXPECT_THROW(preprocessor.apply(map), halvex::common::exception_invalid_value) << "the pool still serves";
}

TEST(PreprocessorOrder, CopiesIntoOneFrameAndChainedCopiesKeepTheDocumentOrder)
{
    // a -> b, then b -> c: c must get a's values; two copies into d: the later one wins.
    const auto preprocessor = directive(R"(<copy_frame from_id="a" to_id="b"/><copy_frame from_id="b" to_id="c"/>
        <copy_frame from_id="a" to_id="d"/><copy_frame from_id="z" to_id="d"/>)");
    // Copies running side by side would give a wrong order only now and then, hence the repeats.
    // Each round builds a new map, so results of an earlier round cannot hide an error.
    for (int round = 0; round < 20; ++round) {
        data_map map{{"a", {frame<unsigned char>(64, 64, 1, {1})}},
                     {"b", {frame<unsigned char>(64, 64, 1, {0})}},
                     {"c", {frame<unsigned char>(64, 64, 1, {0})}},
                     {"d", {frame<unsigned char>(64, 64, 1, {0})}},
                     {"z", {frame<unsigned char>(64, 64, 1, {9})}}};
        preprocessor.apply(map);
        // If b were copied before a had reached it, c would hold 0. If the two copies into d
        // changed places, d would hold 1.
        ASSERT_EQ(elements(*item<unsigned char>(map, "c")), std::vector<unsigned char>(64 * 64, 1));
        ASSERT_EQ(elements(*item<unsigned char>(map, "d")), std::vector<unsigned char>(64 * 64, 9));
    }
}

TEST(PreprocessorPipeline, FramesAveragedOnTheDeviceArePreprocessed)
{
    // The two values given for each frame repeat over its eight pixels, which is why the expected
    // result alternates between two numbers.
    data_map raw{{"cam", {frame<unsigned short>(4, 2, 1, {1000, 3001}), frame<unsigned short>(4, 2, 1, {2000, 4000})}}};
    auto averaged = halvex::computation::average_by_type(raw, true).second;
    directive(R"(<virtual_frame id="view" datatype="uint8" width="4" height="2"/>
        <copy_frame from_id="cam" to_id="view"><value_scale factor="0.0625"/></copy_frame>
        <delete_frame id="cam"/>)")
        .apply(averaged);
    // Means 1500 and 3500.5 (3500 on the GPU, 3501 on the host); times 1/16: 93.75 and 218.75 or 218.81.
    EXPECT_EQ(elements(*item<unsigned char>(averaged, "view")),
              (std::vector<unsigned char>{94, 219, 94, 219, 94, 219, 94, 219}));
    EXPECT_EQ(averaged.count("cam"), 0U);
}

TEST(PreprocessorCalibration, ThePreprocessorElementGivesAWorkingPreprocessor)
{
    auto registry = halvex::factory::ModuleRegistry::process();
    halvex::acquisition::register_module(registry);
    const auto calibration = std::make_shared<halvex::factory::Calibration>(
        halvex::test::calibration_document(
            R"(<preprocessor><virtual_frame id="v" datatype="uint16" width="2048" height="1088"/></preprocessor>)"),
        "", "init_id.xml", "/calibrations/cam/init.xml", false, std::nullopt, std::nullopt);
    const auto preprocessor = calibration->getPreprocessor();
    ASSERT_NE(preprocessor, nullptr);
    // The map starts empty, so the virtual frame is the sole source of "v". Its zeros come from
    // the default, as the element has no initialize attribute.
    data_map map;
    preprocessor->apply(map);
    const auto v = item<unsigned short>(map, "v");
    // item() gives null if the frame was made with another pixel type, and the lines below
    // dereference it.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getColumns(), 2048U);
    EXPECT_EQ(v->getRows(), 1088U);
    EXPECT_EQ(v->getChannels(), 1U);
    const auto values = elements(*v);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](unsigned short x) { return x == 0; }));
}
}  // namespace
