// The gray display: where its colour map comes from, the map's parameters, and its formula text.
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/userplugin/keyword_dictionaries.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "algorithm_tree.hpp"
#include "gray_display.hpp"
#include "plugin_documents.hpp"

namespace gray_display_test {
namespace {
namespace cc = halvex::cuda::computation;
using Display = halvex::userplugin::GrayDisplay<float, unsigned short, unsigned char>;

// Every source a reference can name: a map with its own scale, two whose names differ from "jet"
// only by case or blanks, an input of another type, and an id that belongs to a block rather than
// an input.
const std::string inputs =
    "<input id=\"hot_map\" type=\"colormap\" min=\"10\" max=\"20\" discretize=\"true\">hot</input>"
    "<input id=\"capital\" type=\"colormap\">Jet</input>"
    "<input id=\"blanks\" type=\"colormap\"> jet </input>"
    "<input id=\"scalar\" type=\"scalar\">1</input>"
    "<evaluate id=\"block\"><cube/></evaluate>";

// The display of `gray` inside an image output of a configuration holding `inputs`.
struct BuiltDisplay {
    // Passes the configuration as root along with the gray element, because the inputs that
    // ref_colormap names are found there and not inside the element.
    explicit BuiltDisplay(const std::string& gray)
        : document(halvex::test::parsed("<configuration>" + inputs + "<output_image>" + gray +
                                        "</output_image></configuration>"))
    {
        const pugi::xml_node root = document->first_child();
        display = std::make_unique<Display>(root, root.child("output_image").child("gray"), storage);
    }
    // The member order matters. XML nodes are only handles into the document, so it has to exist
    // before the display is built, and as members are destroyed in reverse order, the display goes
    // before the storage and the document.
    std::unique_ptr<pugi::xml_document> document;
    halvex::userplugin::storage_t<unsigned short> storage;
    std::unique_ptr<Display> display;
};

// The attributes are pasted into the gray element as they stand; the remaining fields are what the
// finished colour map must report.
struct ColormapCase {
    const char* name;
    std::string attributes;
    cc::ColorMapType type;
    float min;
    float max;
    // Maximum minus minimum, so it's negative when only a maximum of -1 is given.
    float span;
    // The maximum cut to a whole number and reduced to 0 to 255: 0.8 gives 0, 300 gives 300 - 256
    // = 44, -1 wraps to 255, and 3e9, a multiple of 256, gives 0.
    float discrete_threshold;
    bool discretize;
};

// The plain tests below use the same suite name. They don't clash, since gtest runs the rows of
// this class as "Elements/GrayColormap".
class GrayColormap : public ::testing::TestWithParam<ColormapCase> {};

TEST_P(GrayColormap, TakesItsMapAndScaleFromOnePlace)
{
    const ColormapCase& row = GetParam();
    const BuiltDisplay built("<gray " + row.attributes + "><cube/></gray>");
    const auto& colormap = built.display->colormap();
    EXPECT_EQ(colormap.type(), row.type);
    EXPECT_EQ(colormap.min(), row.min);
    EXPECT_EQ(colormap.max(), row.max);
    EXPECT_EQ(colormap.span(), row.span);
    EXPECT_EQ(colormap.discrete_threshold(), row.discrete_threshold);
    EXPECT_EQ(colormap.discretize(), row.discretize);
    // The text is the same for every row: neither the colour map nor its scale is part of the
    // formula.
    EXPECT_EQ(built.display->to_string(), "{Gray: input cube }");
}

// The rows fix the order of the sources. A colormap attribute wins and takes the scale from the
// same element, with absent values as zero. Otherwise a referenced colormap input supplies both
// map and scale, so the element's own 1 to 2 is ignored in favour of 10 to 20. With neither, or
// with a reference that finds no input, the map is gray from 0 to 255. A referenced input with an
// unmatched name also gives gray, but keeps its own scale, here 0 to 0.
INSTANTIATE_TEST_SUITE_P(
    Elements, GrayColormap,
    ::testing::Values(
        ColormapCase{"jet_0_to_1", "colormap=\"jet\" min=\"0\" max=\"1\"", cc::ColorMapType::jet, 0, 1, 1, 1, false},
        ColormapCase{"gray_by_name", "colormap=\"gray\" min=\"2\" max=\"5\" discretize=\"1\"", cc::ColorMapType::gray,
                     2, 5, 3, 5, true},
        ColormapCase{"gray_inverted", "colormap=\"gray_inverted\"", cc::ColorMapType::gray_inverted, 0, 0, 0, 0, false},
        ColormapCase{"red_yellow", "colormap=\"red_yellow\"", cc::ColorMapType::red_yellow, 0, 0, 0, 0, false},
        ColormapCase{"hsv", "colormap=\"hsv\"", cc::ColorMapType::hsv, 0, 0, 0, 0, false},
        ColormapCase{"ndvi", "colormap=\"ndvi\" min=\"-1\" max=\"1\"", cc::ColorMapType::ndvi, -1, 1, 2, 1, false},
        ColormapCase{"threshold_truncates", "colormap=\"hot\" max=\"0.8\"", cc::ColorMapType::hot, 0, 0.8F, 0.8F, 0,
                     false},
        ColormapCase{"threshold_modulo_256", "colormap=\"hot\" max=\"300\"", cc::ColorMapType::hot, 0, 300, 300, 44,
                     false},
        ColormapCase{"threshold_of_minus_one", "colormap=\"hot\" max=\"-1\"", cc::ColorMapType::hot, 0, -1, -1, 255,
                     false},
        ColormapCase{"threshold_beyond_32_bits", "colormap=\"hot\" max=\"3e9\"", cc::ColorMapType::hot, 0, 3e9F, 3e9F,
                     0, false},
        ColormapCase{"attribute_before_reference", "colormap=\"ndvi\" ref_colormap=\"hot_map\"", cc::ColorMapType::ndvi,
                     0, 0, 0, 0, false},
        ColormapCase{"referenced_input", "ref_colormap=\"hot_map\" min=\"1\" max=\"2\" discretize=\"false\"",
                     cc::ColorMapType::hot, 10, 20, 10, 20, true},
        ColormapCase{"referenced_name_in_other_case", "ref_colormap=\"capital\"", cc::ColorMapType::gray, 0, 0, 0, 0,
                     false},
        ColormapCase{"referenced_name_with_blanks", "ref_colormap=\"blanks\"", cc::ColorMapType::gray, 0, 0, 0, 0,
                     false},
        ColormapCase{"reference_to_nothing", "ref_colormap=\"nothing\"", cc::ColorMapType::gray, 0, 255, 255, 255,
                     false},
        ColormapCase{"reference_to_a_block", "ref_colormap=\"block\"", cc::ColorMapType::gray, 0, 255, 255, 255, false},
        ColormapCase{"no_colormap", "min=\"3\" max=\"4\"", cc::ColorMapType::gray, 0, 255, 255, 255, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Only an input of the wrong type is an error; a reference to nothing or to a block falls back to
// gray in the rows above. The try block is there because the message is checked as well as the
// type.
TEST(GrayColormap, RefusesAReferenceToAnInputOfAnotherType)
{
    try {
        const BuiltDisplay built("<gray ref_colormap=\"scalar\"><cube/></gray>");
        ADD_FAILURE() << "built";
    } catch (const halvex::common::exception_xml_error& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()),
                  "Error while parsing user plug-in, referenced colormap input is not a colormap, invalid XML data.");
    }
}

TEST(GrayColormap, IsNotANumberThresholdZero)
{
    const BuiltDisplay built("<gray colormap=\"jet\" max=\"NaN\"><cube/></gray>");
    // NaN compares unequal even to itself, so the span can't be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(built.display->colormap().span()));
    EXPECT_EQ(built.display->colormap().discrete_threshold(), 0.0F);
}

// The legacy form: the gray element stands directly in the configuration and names its map by reference.
TEST(GrayColormap, ReadsTheLegacyFormToo)
{
    const auto parsed = halvex::test::parsed(halvex::test::fixture_document("legacy_gray.xml"));
    const halvex::userplugin::AlgorithmTree<unsigned char> trees(parsed->first_child().child("configuration"));
    // Casting to a reference throws if the output or its display is of another type, so the casts
    // check the types as well. The display comes from the unsigned 32-bit tree here, not the
    // 16-bit form used above.
    const auto& output = dynamic_cast<const halvex::userplugin::Output_image<unsigned char, float, unsigned int>&>(
        *trees.tree_uint().outputs().at(0));
    const auto& colormap = dynamic_cast<const halvex::userplugin::GrayDisplay<float, unsigned int, unsigned char>&>(
                               output.display())
                               .colormap();
    EXPECT_EQ(colormap.type(), cc::ColorMapType::hot);
    EXPECT_EQ(colormap.span(), 10.0F);
    EXPECT_EQ(colormap.discrete_threshold(), 20.0F);
    EXPECT_TRUE(colormap.discretize());
}

TEST(ColormapNames, AreTheSevenSchemaNamesWithDistinctKinds)
{
    EXPECT_EQ(cc::c_colormapNames.size(), 7U);
    std::set<cc::ColorMapType> kinds;
    for (const auto& [name, kind] : cc::c_colormapNames) {
        kinds.insert(kind);
    }
    // As many kinds as names means that no two names share a kind.
    EXPECT_EQ(kinds.size(), 7U);
    EXPECT_EQ(cc::c_colormapNames.at("red_yellow"), cc::ColorMapType::red_yellow);
    // Names match only in exact case and without blanks, in line with the "capital" and "blanks"
    // inputs ending up gray.
    EXPECT_EQ(cc::c_colormapNames.count("Jet"), 0U);
    EXPECT_EQ(cc::c_colormapNames.count("jet "), 0U);
}
}  // namespace
}  // namespace gray_display_test
