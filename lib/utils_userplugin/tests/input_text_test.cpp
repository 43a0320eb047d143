// Numbers read out of input texts: spectrum lists (in the variable and the correlator alike) and scalars.
#include <cstddef>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/recording_sink.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "correlator_node.hpp"
#include "outputs.hpp"
#include "plugin_documents.hpp"
#include "tree_documents.hpp"
#include "variable.hpp"

namespace input_text_test {
namespace {
using halvex::test::data_document;
using halvex::test::input;

using Variable = halvex::userplugin::Variable<float, float>;
using Correlator = halvex::userplugin::Correlator<float, float>;

constexpr float largest = std::numeric_limits<float>::max();

// The calculation of the first data output of the float tree.
template <typename N>
const N& first_calculation(const halvex::userplugin::AlgorithmTree<unsigned char>& trees)
{
    // An empty output list or an unexpected type throws instead of giving a bad reference. The
    // result refers into the trees, so callers must keep them alive while they use it.
    const auto& output = dynamic_cast<const halvex::userplugin::Output_data<float, float>&>(
        *trees.tree_float().outputs().at(0));
    return dynamic_cast<const N&>(output.expression());
}

// Builds a correlator around the text and reads back the spectrum it holds. The threshold and
// labels only complete the element.
std::vector<float> correlator_reference(const std::string& text)
{
    const auto trees = halvex::test::trees_of(
        data_document(input("sp", "spectrum", text) + input("t", "scalar", "0.1"),
                      "<correlation method=\"euclidean\" spectrum_ref=\"sp\" threshold_ref=\"t\" match_label=\"1\" "
                      "nomatch_label=\"0\"/>"));
    const auto& spectrum = first_calculation<Correlator>(*trees).spectrum();
    // The values lie along the first dimension alone, so its size is the number of values to copy.
    EXPECT_EQ(spectrum->size()[1], 1U);
    EXPECT_EQ(spectrum->size()[2], 1U);
    const auto* values = static_cast<const float*>(spectrum->get_const_anonymous());
    // Copies the values out, because the trees that hold the spectrum are destroyed on return.
    return std::vector<float>(values, values + spectrum->size()[0]);
}

std::vector<float> variable_values(const std::string& text)
{
    const auto trees = halvex::test::trees_of(data_document(input("sp", "spectrum", text), "<variable ref=\"sp\"/>"));
    return first_calculation<Variable>(*trees).spectrum_values();
}

struct SpectrumText {
    const char* name;
    std::string text;
    std::vector<float> values;
};

class SpectrumValues : public ::testing::TestWithParam<SpectrumText> {};

TEST_P(SpectrumValues, AreTheSameInVariableAndCorrelator)
{
    EXPECT_EQ(variable_values(GetParam().text), GetParam().values);
    EXPECT_EQ(correlator_reference(GetParam().text), GetParam().values);
}

// Only a semicolon separates items. Each item is read as far as it forms a number and the rest is
// dropped, so "4abc" gives 4 and "0,5" gives 0. An item without a number counts as zero and keeps
// its place, but a final semicolon adds no item, whereas a blank after it does. Values beyond the
// float range, even 1e400, which exceeds a double as well, become the largest float with their
// sign.
INSTANTIATE_TEST_SUITE_P(Texts, SpectrumValues,
                         ::testing::Values(SpectrumText{"three", "1;2.5;3", {1.0F, 2.5F, 3.0F}},
                                           SpectrumText{"final_delimiter", "0.1;0.25;0.3;", {0.1F, 0.25F, 0.3F}},
                                           SpectrumText{"decimal_comma", "0,5", {0.0F}},
                                           SpectrumText{"saturated", "1e39;-1e39;1e400", {largest, -largest, largest}},
                                           SpectrumText{"trailing_letters", "4abc; 4", {4.0F, 4.0F}},
                                           SpectrumText{"letters", "abc", {0.0F}},
                                           SpectrumText{"empty_item_keeps_positions", "1;;2", {1.0F, 0.0F, 2.0F}},
                                           SpectrumText{"leading_delimiter", ";1", {0.0F, 1.0F}},
                                           SpectrumText{"blank_item", "1; ;2", {1.0F, 0.0F, 2.0F}},
                                           SpectrumText{"blank_last_item", "1; ", {1.0F, 0.0F}},
                                           SpectrumText{"empty", "", {}}),
                         [](const auto& row) { return std::string(row.param.name); });

// A process locale whose decimal mark is a comma does not change how the lists are read.
struct comma_decimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(SpectrumValues, AreReadInTheClassicLocale)
{
    // The locale takes ownership of the facet and deletes it. A reader that followed this locale
    // would give 0 and 0.5, the reverse of what is expected below.
    std::locale::global(std::locale(std::locale::classic(), new comma_decimal));
    EXPECT_EQ(variable_values("0.5;0,5"), (std::vector<float>{0.5F, 0.0F}));
    EXPECT_EQ(correlator_reference("0.5;0,5"), (std::vector<float>{0.5F, 0.0F}));
}

TEST(ScalarInput, WarnsOfDataLossOncePerNodeAndTree)
{
    // The sink must exist before the plug-in, since the warnings are logged during construction.
    const halvex::test::scoped_recording_sink sink;
    const halvex::userplugin::Userplugin<unsigned char> plugin(
        data_document(input("big", "scalar", "1e39") + input("fine", "scalar", "0.1"),
                      "<operator type=\"add\"><variable ref=\"big\"/><variable ref=\"fine\"/></operator>"));
    // One node warns four times, once for each tree. The input 0.1 has no exact float either, yet
    // it gives no warning, while 1e39 is beyond the float range.
    EXPECT_EQ(halvex::test::plugin_warnings(sink), std::vector<std::string>(4, "Possible data loss in variable big."));
}

TEST(ScalarInput, KeepsTheNearestFloat)
{
    const halvex::test::scoped_recording_sink sink;
    const auto trees = halvex::test::trees_of(
        data_document(input("odd", "wavelength", "16777217"), "<variable ref=\"odd\"/>"));
    // 16777217 is 2^24 + 1, the first whole number a float can't hold. It lies midway between
    // 16777216 and 16777218, and the tie goes to the even significand, 16777216.
    EXPECT_EQ(first_calculation<Variable>(*trees).value(), 16777216.0F);
    EXPECT_EQ(halvex::test::plugin_warnings(sink), std::vector<std::string>(4, "Possible data loss in variable odd."));
}

TEST(ScalarInput, WithoutTextIsZeroWithoutWarning)
{
    const halvex::test::scoped_recording_sink sink;
    const auto trees = halvex::test::trees_of(data_document(input("w", "wavelength", ""), "<variable ref=\"w\"/>"));
    const auto& variable = first_calculation<Variable>(*trees);
    EXPECT_EQ(variable.value(), 0.0F);
    // The variable stays a wavelength even without a value, so an empty text doesn't turn it into
    // a plain scalar.
    EXPECT_EQ(variable.data_type(), Variable::wavelength);
    EXPECT_TRUE(halvex::test::plugin_warnings(sink).empty());
}
}  // namespace
}  // namespace input_text_test
