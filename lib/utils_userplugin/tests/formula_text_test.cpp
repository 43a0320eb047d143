// Formula texts: whole documents (the shipped samples and the viewer's fallback) and each node and display alone.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <halvex/test/build_paths.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "plugin_documents.hpp"
#include "tree_documents.hpp"

namespace formula_text_test {
namespace {
using halvex::test::data_document;
using halvex::test::image_document;
using halvex::test::input;
using Plugin = halvex::userplugin::Userplugin<unsigned char>;

// Reads in binary mode, so the parser gets the file's bytes with no newline translation. A file
// that can't be opened records a failure naming its path, but the function still goes on and
// returns an empty string, because EXPECT doesn't leave it.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    // The braces call the iterator-pair constructor of the string. Stream buffer iterators take
    // every byte, blanks and line ends included, and the default-constructed one marks the end of
    // the stream.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row for a whole document on disk. The name becomes part of the test's name, so it must be
// unique among the rows and hold only letters, digits and underscores. The text is the complete
// print of the plug-in, with its last newline.
struct DocumentText {
    const char* name;
    std::filesystem::path file;
    std::string text;
};

class DocumentFormula : public ::testing::TestWithParam<DocumentText> {};

// Loaded in full, so each document also passes the schema.
TEST_P(DocumentFormula, IsPrintedExactly)
{
    // The file is read when the test runs, not when the rows are listed. A document that fails to
    // load throws here, which gtest reports as a failure of that one row.
    const Plugin plugin(file_text(GetParam().file));
    EXPECT_EQ(plugin.to_string(), GetParam().text);
}

// Joining a file name to these directories doesn't touch the disk, so a missing file shows up only
// when file_text opens it.
const std::filesystem::path samples = halvex::test::userplugin_samples();
const std::filesystem::path fixtures = halvex::test::userplugin_fixtures();

// Each text pins layout as well as content. An output without a name starts directly with its
// bracket, as in the fallback row. Named blocks are printed first with ":=" and then referred to
// with "@", so the NDVI formula names its two bands instead of repeating them. Formula numbers
// carry six decimals, while the bounds of the fast displays and of the correlator are whole
// numbers. A spectrum ends with its own newline, which together with the output's newline leaves
// the blank line before "matches".
INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentFormula,
    ::testing::Values(
        DocumentText{"fallback", fixtures / "fallback.xml",
                     "(img) := {Gray: lowpass(( median(CUBE(300.000000 : 10000.000000 nm)) / RangeMax ) thd 0.800000 "
                     "default_to 0.800000) }\n"},
        DocumentText{"ndvi", samples / "ndvi.xml",
                     "nir_b:= CUBE(850.000000 nm)\n"
                     "red_b:= CUBE(660.000000 nm)\n"
                     "ndvi(img) := {Gray: ( ( @nir_b - @red_b ) / ( @nir_b + @red_b ) ) }\n"},
        DocumentText{"true_colour", samples / "true_colour.xml",
                     "rgb(img) := {R => ( ( avg(CUBE(600.000000 : 700.000000 nm)) / RangeMax ) * 255.000000 ),\n"
                     "     G => ( ( avg(CUBE(500.000000 : 600.000000 nm)) / RangeMax ) * 255.000000 ),\n"
                     "     B => ( ( avg(CUBE(400.000000 : 500.000000 nm)) / RangeMax ) * 255.000000 )}\n"},
        DocumentText{"fast_rgb_mono", samples / "fast_rgb_mono.xml",
                     "preview(img) := FastRGBDisplay (RED[600 - 700], GREEN[500 - 600], BLUE[400 - 500])\n"
                     "mono(img) := {Gray: Mono CUDA (from=500 to=600) }\n"},
        DocumentText{"spectral_angle", samples / "spectral_angle.xml",
                     "reference_values(output_variable) := Spectrum[0.050000, 0.060000, 0.080000, 0.070000, "
                     "0.050000, 0.040000, 0.120000, 0.350000, 0.450000, 0.480000]\n\n"
                     "matches(output_variable) := count(Correlator (cutoff angle=0.100000 Wavelengths from=450 to=900 "
                     "match label=1.000000 no match label=0.000000 minimum detection size=4) == 1.000000)\n"
                     "classes(img) := {Index: Correlator (cutoff angle=0.100000 Wavelengths from=450 to=900 match "
                     "label=1.000000 no match label=0.000000 minimum detection size=4)      ; \n"
                     "0 => (0,0,0)      ; \n"
                     "1 => (0,255,0)}\n"},
        DocumentText{"statistics", samples / "statistics.xml",
                     "mean(output_variable) := avg(avg(CUBE(450.000000 : 900.000000 nm)))\n"
                     "median(output_variable) := median(median(CUBE(450.000000 : 900.000000 nm)))\n"
                     "bright_pixels(output_variable) := count(Select CUDA (threshold=0.500000) == 1.000000)\n"
                     "log_energy(output_variable) := log_{ Eu }( sum(CUBE(450.000000 : 900.000000 nm)) )\n"
                     "peak_power(output_variable) := max(CUBE(450.000000 : 900.000000 nm)) ^( 2.000000 )\n"
                     "spread(img) := {Gray: lowpass(std(CUBE(450.000000 : 900.000000 nm)) thd 1000.000000 "
                     "default_to 1000.000000) }\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Goes through the samples directory itself, so a document without a row above is loaded too. The
// iterator doesn't descend into subdirectories, and whatever entry it finds is opened as a
// document.
TEST(Samples, EveryShippedDocumentLoads)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(samples)) {
        // Adds the path to the checks below, which otherwise wouldn't tell which document failed
        // them.
        SCOPED_TRACE(entry.path().string());
        const Plugin plugin(file_text(entry.path()));
        EXPECT_FALSE(plugin.name().empty());
        EXPECT_FALSE(plugin.to_string().empty());
        ++count;
    }
    // Without this check an empty directory would pass, as the loop would never run. Five matches
    // the five sample rows above; the fallback document lies in the fixtures and isn't counted.
    // Adding or removing a sample means changing this number.
    EXPECT_EQ(count, 5);
}

// One row for a single node or display in a document held in memory. The text leaves out the final
// newline, which the test appends.
struct NodeText {
    const char* name;
    std::string document;
    std::string text;  // of the one output
};

class NodeFormula : public ::testing::TestWithParam<NodeText> {};

TEST_P(NodeFormula, IsPrintedExactly)
{
    // The first field of the outcome is empty when the document loads and names the kind of
    // exception when it's refused. Comparing both fields at once means that a refused document
    // fails with its message in view.
    EXPECT_EQ(halvex::test::build(GetParam().document), (halvex::test::load_outcome{"", GetParam().text + "\n"}));
}

// The two values differ so that swapped operands would show: the rows expect 2 / 4, 2 to the power
// 4, and the logarithm of 2 to base 4.
const std::string a_and_b = input("a", "scalar", "2") + input("b", "scalar", "4");
const std::string bounds = input("lo", "wavelength", "450") + input("hi", "wavelength", "500");
// Only the threshold of 0.1 turns up in the correlator's text, as its cutoff angle; the spectrum's
// values aren't printed.
const std::string correlation_inputs = input("s", "spectrum", "1;2") + input("t", "scalar", "0.1");

// Puts the heading of an unnamed data output before a node's text, so that rows state only what
// their node prints. Rows with a block before the output add that part themselves.
std::string data_text(const std::string& text)
{
    return "(output_variable) := " + text;
}

// Several rows pin a rule beyond the layout. A select threshold that matches an input's id takes
// that input's value, so "1" prints 0.25, and "abc", which is neither an id nor a number, prints
// zero. The fast mono display cuts 450.7 to 450 and prints -1 for a missing bound. The threshold
// 1e20 prints exactly, which a float couldn't do, as its nearest value is 100000002004087734272. A
// range names its bounds and method but not its child, and label colours are sorted by channel, 3
// before 7.
INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeFormula,
    ::testing::Values(
        NodeText{"scalar", data_document(input("a", "scalar", "0.5"), "<variable ref=\"a\"/>"), data_text("0.500000")},
        NodeText{"wavelength", data_document(input("w", "wavelength", "550"), "<variable ref=\"w\"/>"),
                 data_text("CUBE(550.000000 nm)")},
        NodeText{"spectrum", data_document(input("s", "spectrum", "1;2.5;3"), "<variable ref=\"s\"/>"),
                 data_text("Spectrum[1.000000, 2.500000, 3.000000]\n")},
        NodeText{"empty_spectrum", data_document(input("s", "spectrum", ""), "<variable ref=\"s\"/>"),
                 data_text("Spectrum[]\n")},
        NodeText{"block_reference", data_document("<evaluate id=\"blk\"><Eu/></evaluate>", "<variable ref=\"blk\"/>"),
                 "blk:= Eu\n" + data_text("@blk")},
        NodeText{
            "divide",
            data_document(a_and_b, "<operator type=\"divide\"><variable ref=\"a\"/><variable ref=\"b\"/></operator>"),
            data_text("( 2.000000 / 4.000000 )")},
        NodeText{
            "power",
            data_document(a_and_b, "<operator type=\"power\"><variable ref=\"a\"/><variable ref=\"b\"/></operator>"),
            data_text("2.000000 ^( 4.000000 )")},
        NodeText{"logarithm",
                 data_document(a_and_b,
                               "<operator type=\"logarithm\"><variable ref=\"a\"/><variable ref=\"b\"/></operator>"),
                 data_text("log_{ 4.000000 }( 2.000000 )")},
        NodeText{"nested_operators",
                 data_document(a_and_b, "<operator type=\"multiply\"><operator type=\"add\"><variable ref=\"a\"/>"
                                        "<variable ref=\"b\"/></operator><Eu/></operator>"),
                 data_text("( ( 2.000000 + 4.000000 ) * Eu )")},
        NodeText{"accumulate_any_case", data_document("", "<accumulate method=\"Average\"><Eu/></accumulate>"),
                 data_text("avg(Eu)")},
        NodeText{"accumulate_sum", data_document("", "<accumulate method=\"sum\"><Ref100/></accumulate>"),
                 data_text("sum(Ref100)")},
        NodeText{"range_without_child",
                 data_document(bounds, "<range ref_min=\"lo\" ref_max=\"hi\" method=\"median\"/>"),
                 data_text("median(CUBE(450.000000 : 500.000000 nm))")},
        NodeText{"range_hides_its_operand",
                 data_document(bounds, "<range ref_min=\"lo\" ref_max=\"hi\" method=\"fwhm\"><Eu/></range>"),
                 data_text("fwhm(CUBE(450.000000 : 500.000000 nm))")},
        NodeText{"range_average_by_default", data_document(bounds, "<range ref_min=\"lo\" ref_max=\"hi\"/>"),
                 data_text("avg(CUBE(450.000000 : 500.000000 nm))")},
        NodeText{"count", data_document(bounds, "<count target=\"0.1\"><range ref_min=\"lo\" ref_max=\"hi\"/></count>"),
                 data_text("count(avg(CUBE(450.000000 : 500.000000 nm)) == 0.100000)")},
        NodeText{"threshold_defaults", data_document("", "<threshold threshold=\"1e20\"><Eu/></threshold>"),
                 data_text("highpass(Eu thd 100000000000000000000.000000 default_to 0.000000)")},
        NodeText{"threshold_lowpass_one",
                 data_document("", "<threshold threshold=\"0.8\" lowpass=\"1\" defaultto=\"0.8\"><Eu/></threshold>"),
                 data_text("lowpass(Eu thd 0.800000 default_to 0.800000)")},
        NodeText{"select_literal", data_document("", "<select threshold=\"0.5\"><Eu/><Eu/><Eu/></select>"),
                 data_text("Select CUDA (threshold=0.500000)")},
        NodeText{"select_from_scalar_input",
                 data_document(input("1", "scalar", "0.25"), "<select threshold=\"1\"><Eu/><Eu/><Eu/></select>"),
                 data_text("Select CUDA (threshold=0.250000)")},
        NodeText{"select_neither_number_nor_input",
                 data_document("", "<select threshold=\"abc\"><Eu/><Eu/><Eu/></select>"),
                 data_text("Select CUDA (threshold=0.000000)")},
        NodeText{"fastmono",
                 data_document(input("lo", "wavelength", "450.7") + input("hi", "wavelength", "650") +
                                   input("n", "scalar", "1"),
                               "<fastmono wl_min=\"lo\" wl_max=\"hi\" normalize=\"n\"><Eu/></fastmono>"),
                 data_text("Mono CUDA (from=450 to=650)")},
        NodeText{"fastmono_without_wavelengths", data_document("", "<fastmono/>"),
                 data_text("Mono CUDA (from=-1 to=-1)")},
        NodeText{"correlator_defaults",
                 data_document(correlation_inputs, "<correlation method=\"pearson\" spectrum_ref=\"s\" "
                                                   "threshold_ref=\"t\" match_label=\"1\" nomatch_label=\"0\"/>"),
                 data_text("Correlator (cutoff angle=0.100000 Wavelengths from=-1 to=-1 match label=1.000000 no match "
                           "label=0.000000 minimum detection size=1)")},
        NodeText{"rgb", image_document(a_and_b, "<R><variable ref=\"a\"/></R><G><Eu/></G><B><variable ref=\"b\"/></B>"),
                 "(img) := {R => 2.000000,\n     G => Eu,\n     B => 4.000000}"},
        NodeText{"labeled_without_assign", image_document("", "<labeled><Eu/></labeled>"), "(img) := {Index: Eu}"},
        NodeText{"labeled_in_key_order",
                 image_document("", "<labeled><Eu/><assign channel=\"7\" color=\"#00FF80\"/>"
                                    "<assign channel=\"3\" color=\"#800080\"/></labeled>"),
                 "(img) := {Index: Eu      ; \n3 => (128,0,128)      ; \n7 => (0,255,128)}"},
        NodeText{
            "fast_rgb_negative_and_operand",
            image_document(input("w", "wavelength", "-5") + input("v", "wavelength", "7") + input("n", "scalar", "0"),
                           "<fast_rgb red_min=\"w\" red_max=\"v\" green_min=\"v\" green_max=\"w\" blue_min=\"w\" "
                           "blue_max=\"w\" normalization=\"n\"><Eu/></fast_rgb>"),
            "(img) := FastRGBDisplay (RED[-5 - 7], GREEN[7 - -5], BLUE[-5 - -5])"}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
}  // namespace formula_text_test
