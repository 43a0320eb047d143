// The viewer: its fallbacks, which plug-in outputs it returns, pan-sharpening of image outputs, its settings and
// how failures reach the caller.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/processing/viewer.hpp>
#include <halvex/processing/viewer_settings.hpp>

#include "view_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

using Settings = ViewerSettings;

// Builds a viewer around its own settings, with defaults that return only shown outputs. An empty
// plugin text selects the fallback views. Noop does not switch pan-sharpening off: with a pan
// present, image outputs still end up on the pan's grid.
std::shared_ptr<const Viewer> make_viewer(const std::string& plugin, bool complete = false,
                                          Algorithm algorithm = Algorithm::Noop, double pan_scale = 1.0)
{
    // The two flags are pre-pan-sharpening of the cube, kept off here, and complete; the final 1.0
    // is the opacity.
    return std::make_shared<const Viewer>(
        std::make_shared<const Settings>(plugin, pan_scale, Interpolation::Nearest, algorithm, false, complete, 1.0));
}

// Returns a bare pointer for identity checks. The measurement keeps ownership, so the pointer must
// not outlive it, and at() throws when the item is missing.
const data::IData* first_of(const data::Measurement& m, const std::string& item)
{
    return m.getData().at(item).front().get();
}

// One fallback case. For "preview" and "pan" the expected text is also the key under which the
// item is looked up in the measurement, so it must match the item's name.
struct FallbackCase {
    std::string name;
    ViewItems items;
    std::string expected;  // "preview", "pan", "gray" or "" for no output
};

class ViewerFallback : public ::testing::TestWithParam<FallbackCase> {};

// Without a plug-in the viewer takes the first available of preview, pan and a gray view of the
// cube, and returns it as one shown image with an empty id.
TEST_P(ViewerFallback, ShowsPreviewThenPanThenGrayViewOfTheCube)
{
    const auto& c = GetParam();
    const LogRecording log;
    const auto m = view_measurement(c.items);
    const auto outputs = make_viewer("")->apply(m);

    // With nothing to show, the viewer does not throw: it returns an empty list and logs one
    // error, and the measurement gets no "leave_Viewer" step.
    if (c.expected.empty()) {
        EXPECT_TRUE(outputs.empty());
        EXPECT_EQ(log.errors(), std::vector<std::string>{"Cube could not be processed."});
        EXPECT_FALSE(has_step(*m, "Viewer"));
        return;
    }
    ASSERT_EQ(outputs.size(), 1U);
    EXPECT_EQ(outputs[0].id, "");
    EXPECT_EQ(outputs[0].kind, userplugin::output_image);
    EXPECT_TRUE(outputs[0].show);
    EXPECT_TRUE(has_step(*m, "Viewer"));
    if (c.expected == "gray") {
        // The cast succeeds only for a read-only 8-bit buffer, so it checks the type of the gray
        // view as well as giving access to its extents.
        const auto image = std::dynamic_pointer_cast<const data::GenericData<const unsigned char>>(outputs[0].data);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->getColumns(), cube_columns);
        EXPECT_EQ(image->getRows(), cube_rows);
    } else {
        // Pointers are compared, not pixels: the viewer must hand out the measurement's own item,
        // not a copy.
        EXPECT_EQ(outputs[0].data.get(), first_of(*m, c.expected));
    }
}

// The braces read cube, preview, pan. The fourth case shows that a preview is enough by itself; a
// missing cube matters only when the gray view is needed.
INSTANTIATE_TEST_SUITE_P(Items, ViewerFallback,
                         ::testing::Values(FallbackCase{"preview_first", {true, true, true}, "preview"},
                                           FallbackCase{"then_pan", {true, false, true}, "pan"},
                                           FallbackCase{"then_gray_view", {true, false, false}, "gray"},
                                           FallbackCase{"preview_without_cube", {false, true, false}, "preview"},
                                           FallbackCase{"nothing", {false, false, false}, ""}),
                         [](const auto& info) { return info.param.name; });

// One visibility case: the outputs of the plug-in, the complete flag, and the ids expected in the
// order they are returned.
struct ShowCase {
    std::string name;
    std::string body;
    bool complete;
    std::vector<std::string> ids;  // "" stands for the preview fallback
};

class ViewerShow : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ViewerShow, ReturnsShownOutputsOrAllWhenComplete)
{
    const auto& c = GetParam();
    // The preview is there so that a fallback can be recognised: it comes back as a single output
    // with an empty id.
    const auto m = view_measurement({true, true, false});
    std::vector<std::string> ids;
    for (const auto& output : make_viewer(view_document(c.body), c.complete)->apply(m)) {
        ids.push_back(output.id);
    }
    EXPECT_EQ(ids, c.ids);
}

const std::string mixed = image_output("A", "false") + data_output("B", "false") + image_output("C");
// Hides one output with "false" and the other with "0", as both spellings must count as not shown.
const std::string hidden = image_output("A", "false") + data_output("B", "0");

// Data outputs come before image outputs whatever their place in the document, so A, B, C is
// returned as B, A, C. With complete set, hidden outputs are returned as they are and no fallback
// takes over.
INSTANTIATE_TEST_SUITE_P(Flags, ViewerShow,
                         ::testing::Values(ShowCase{"shown_only", mixed, false, {"C"}},
                                           ShowCase{"complete", mixed, true, {"B", "A", "C"}},
                                           ShowCase{"none_shown_falls_back", hidden, false, {""}},
                                           ShowCase{"none_shown_complete", hidden, true, {"B", "A"}}),
                         [](const auto& info) { return info.param.name; });

// The cube is 4 columns wide and the pan 8 x 6, so the width of an output tells whether it was
// sharpened.
TEST(Viewer, PanSharpensImageOutputsAndLeavesDataOutputsUntouched)
{
    const auto m = view_measurement({true, false, true});
    const auto outputs = make_viewer(view_document(data_output("d") + image_output("i")))->apply(m);
    ASSERT_EQ(outputs.size(), 2U);
    EXPECT_EQ(outputs[0].id, "d");
    EXPECT_EQ(outputs[0].kind, userplugin::output_data);
    EXPECT_EQ(outputs[0].data->getColumns(), cube_columns);
    EXPECT_EQ(outputs[1].id, "i");
    EXPECT_EQ(outputs[1].data->getColumns(), 8U);  // on the pan's grid
    EXPECT_EQ(outputs[1].data->getRows(), 6U);
    // has_step looks for the matching "leave_" entry, so each of the three stages must have
    // finished, not just started.
    for (const std::string step : {"Userplugin", "Pansharpening (post)", "Viewer"}) {
        EXPECT_TRUE(has_step(*m, step)) << step;
    }
}

// The measurement has a cube and a preview but no pan. Alphablend then uses the preview's 8-column
// grid, while Noop leaves the image at the cube's 4 columns.
TEST(Viewer, AlphablendTakesThePreviewAsPanWhenThereIsNone)
{
    const auto doc = view_document(image_output("i"));
    const auto with_blend = make_viewer(doc, false, Algorithm::Alphablend)->apply(view_measurement({true, true}));
    const auto with_noop = make_viewer(doc, false, Algorithm::Noop)->apply(view_measurement({true, true}));
    ASSERT_EQ(with_blend.size(), 1U);
    ASSERT_EQ(with_noop.size(), 1U);
    EXPECT_EQ(with_blend[0].data->getColumns(), 8U);
    EXPECT_EQ(with_noop[0].data->getColumns(), cube_columns);
}

// The pan scale is limited to 0 through 1, so 1.5 becomes 1 and -0.2 becomes 0, while 0.4 passes
// unchanged. The opacity has no such limit here: 2.5 is kept.
TEST(ViewerSettings, ClampsThePanScaleAndKeepsTheOpacity)
{
    for (const auto& [given, held] : std::vector<std::pair<double, double>>{{1.5, 1.0}, {-0.2, 0.0}, {0.4, 0.4}}) {
        const Settings s("", given, Interpolation::Cubic, Algorithm::Alphablend, true, true, 2.5);
        EXPECT_EQ(s.get_pan_scale(), held) << given;
        EXPECT_EQ(s.get_opacity(), 2.5);
        EXPECT_EQ(s.get_pan_sharpening_interpolation_type(), Interpolation::Cubic);
        EXPECT_EQ(s.get_pan_sharpening_algorithm(), Algorithm::Alphablend);
        EXPECT_TRUE(s.get_pre_pan_sharpen_cube());
        EXPECT_TRUE(s.get_complete());
    }
}

// The exception comes while the settings and viewer are built, before any measurement is involved.
TEST(Viewer, RefusesADocumentItCannotLoad)
{
    EXPECT_THROW(make_viewer("<not a plug-in"), common::exception_invalid_argument);
}

TEST(Viewer, AFailingEvaluationReachesTheCallerAndTheViewerGoesOn)
{
    // The same viewer serves the failing and the following call, which shows that an exception
    // leaves it usable.
    const auto viewer = make_viewer(view_document(image_output("i")));
    // A writable cube is refused by the plug-in.
    auto bad = bare_measurement("", "bad");
    // Rows come first, so this has the fixture cube's 4 x 3 x 5 extents, and the wavelengths below
    // match too. The buffer is passed on without being frozen, which keeps it writable.
    auto writable = data::GenericData<std::uint16_t>::create(3, 4, 5, data::MemoryFactory::FactoryArgs{});
    bad->addDataElement(
        data::literals::cube_name,
        {std::make_shared<data::ProcDataGen>(std::make_shared<const data::Cube>(
            writable,
            std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{500, 550, 600, 650, 700}),
            std::uint8_t{0}))});
    EXPECT_THROW(viewer->apply(bad), common::exception_base);
    EXPECT_EQ(viewer->apply(view_measurement({})).size(), 1U);

    // The settings accept the out-of-range value, and the refusal comes only from apply. It
    // happens even with no plug-in and no pan.
    const auto unknown = make_viewer("", false, static_cast<Algorithm>(9));
    expect_refusal<common::exception_invalid_argument>([&] { unknown->apply(view_measurement({})); },
                                                       "Unkown algorithm.");
}

// Data outputs are not sharpened after evaluation, so a width of 8 instead of 4 can only come from
// a cube that was already on the pan's grid when the plug-in ran.
TEST(Viewer, PrePanSharpensTheCubeBeforeThePluginSeesIt)
{
    const auto m = view_measurement({true, false, true});
    const auto viewer = std::make_shared<const Viewer>(std::make_shared<const Settings>(
        view_document(data_output("d")), 1.0, Interpolation::Nearest, Algorithm::Noop, true, false, 1.0));
    const auto outputs = viewer->apply(m);
    ASSERT_EQ(outputs.size(), 1U);
    EXPECT_EQ(outputs[0].data->getColumns(), 8U);
}

}  // namespace
}  // namespace halvex::processing::testing
