// Chunks whose matrix headers or sizes would make the storage library or a model allocate far more than the
// document holds (negative, huge and mismatched counts) are refused with the field named, before anything is made
// from them.
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "chunk_text.hpp"
#include "record_support.hpp"

namespace {
namespace dc = halvex::delvane_common;

// Wraps the body in the root element that OpenCV's XML storage expects, so each case has to spell
// out only its own fields.
std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + body + "</opencv_storage>\n";
}

// The header and the values are passed separately so that a case can make them contradict each
// other, which no matrix written by OpenCV would do.
std::string matrix(const std::string& key, const std::string& header, const std::string& values)
{
    return "<" + key + " type_id=\"opencv-matrix\">" + header + "<data>" + values + "</data></" + key + ">\n";
}

// Rows and columns are text, not numbers, so that a case can write negative, oversized or quoted
// values.
std::string dims(const std::string& rows, const std::string& cols, const std::string& dt = "d")
{
    return "<rows>" + rows + "</rows><cols>" + cols + "</cols><dt>\"" + dt + "\"</dt>";
}

// Nine values that fill a 3 x 3 matrix of one channel as well as a 3 x 1 matrix of three channels;
// the readable case at the end uses both.
const std::string identity = "1. 0. 0. 0. 1. 0. 0. 0. 1.";

// A lens record of one 8 x 8 region whose intrinsics hold `intrinsics` (a list element).
std::string lens(const std::string& intrinsics, const std::string& version = "0.2.0", const std::string& more = "")
{
    // The lists u, v and roi have one matching entry each, so a refusal comes from the intrinsics
    // or from what `more` appends, not from the regions.
    return document("<version>\"" + version + "\"</version><angle>0.</angle><u>0</u><v>0</v><roi>0 0 8 8</roi>\n" +
                    "<intrinsics>" + intrinsics + "</intrinsics>\n" + more);
}

struct Hostile {
    const char* name;
    std::string document;
    // Builds the record from the chunk; the refusal has to come from that constructor.
    std::function<void(const pugi::xml_node&)> read;
    std::string message;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Hostile& row, std::ostream* out)
{
    *out << row.name;
}

// Building the record is the whole check; the result is dropped. The readers below do the same for
// their own record types.
void read_lens(const pugi::xml_node& node)
{
    const dc::lensCalib::data record(node);
}
void read_homography(const pugi::xml_node& node)
{
    const dc::homography::data record(node);
}
void read_dispersion(const pugi::xml_node& node)
{
    // No bad-pixel chunk is passed, so a refusal can only concern the parameters.
    const dc::dispersion::data record(node, std::nullopt);
}
void read_lattice(const pugi::xml_node& node)
{
    const dc::latticeCalib::data record(node);
}

// Composes the range message that most rows expect. The value is text because it is quoted as it
// stands in the document, including a row count written as a string. Both bounds are inclusive, so
// equal bounds such as 9 and 9 demand an exact count.
std::string refusal(const std::string& field, const std::string& value, const std::string& low, const std::string& high)
{
    return "Calibration value '" + field + "' is " + value + "; it must lie from " + low + " to " + high + ".";
}

// Version and target region are valid, so the row that uses this head is refused for its matrix
// alone.
const std::string homography_head = "<version>\"0.5.0\"</version><target_roi>0 0 8 8</target_roi>\n";

// The products show why the check needs wide arithmetic: 65536 * 65536 is 4294967296, which wraps
// to 0 in 32 bits, and 2147483647 squared still fits in 64 bits. Channels count too: 3 * 3 * 512
// is 4608 and exceeds the limit of 9. Each message names the first field that breaks its rule,
// with the list index where there is one. The table must stay below the strings it uses, because
// objects at namespace scope are initialised in order of definition.
const Hostile hostile_chunks[] = {
    {"intrinsics_of_int_max_rows_and_cols", lens(matrix("_", dims("2147483647", "2147483647"), identity)), read_lens,
     refusal("lens intrinsics[0] rows", "2147483647", "0", "9")},
    {"intrinsics_of_negative_rows", lens(matrix("_", dims("-3", "3"), identity)), read_lens,
     refusal("lens intrinsics[0] rows", "-3", "0", "9")},
    {"intrinsics_rows_as_text", lens(matrix("_", dims("\"3\"", "3"), identity)), read_lens,
     refusal("lens intrinsics[0] rows", "\"3\"", "0", "9")},
    {"intrinsics_of_512_channels", lens(matrix("_", dims("3", "3", "512d"), identity)), read_lens,
     refusal("lens intrinsics[0] rows x cols x channels", "4608", "0", "9")},
    {"intrinsics_of_no_element_type", lens(matrix("_", dims("3", "3", "dq"), identity)), read_lens,
     "Calibration value 'lens intrinsics[0] dt' is \"dq\"; it must be one element type of 1 to 512 channels."},
    {"intrinsics_with_fewer_values", lens(matrix("_", dims("3", "3"), "1. 0. 0.")), read_lens,
     refusal("lens intrinsics[0] data", "3", "9", "9")},
    {"intrinsics_no_matrix", lens("<_>1. 2. 3.</_>"), read_lens,
     "Calibration value 'lens intrinsics[0]' is a list; it must be a matrix."},
    {"intrinsics_of_huge_dimensions",
     lens("<_ type_id=\"opencv-nd-matrix\"><sizes>65536 65536 65536</sizes><dt>d</dt><data>1.</data></_>"), read_lens,
     refusal("lens intrinsics[0] sizes", "65536", "0", "9")},
    {"second_distortion_of_huge_cols",
     lens(matrix("_", dims("3", "3"), identity), "0.3.0",
          "<distcoeff2>" + matrix("_", dims("1", "1000000000"), "0.") + "</distcoeff2>"),
     read_lens, refusal("lens distcoeff2[0] cols", "1000000000", "0", "14")},
    {"regions_beyond_a_sensor", document("<version>\"0.1.0\"</version><u>0</u><v>0</v><roi>0 0 100000 100000</roi>\n"),
     read_lens, refusal("lens roi area", "10000000000", "0", "8388608")},
    {"region_of_negative_width", document("<version>\"0.1.0\"</version><u>0</u><v>0</v><roi>0 0 -8 8</roi>\n"),
     read_lens, refusal("lens roi width", "-8", "0", "8388608")},
    {"homography_of_huge_cols",
     document(homography_head + "<homographies>" + matrix("_", dims("3", "3"), identity) +
              matrix("_", dims("3", "2147483647"), identity) + "</homographies>\n"),
     read_homography, refusal("homography homographies[1] cols", "2147483647", "0", "9")},
    {"target_beyond_a_sensor", document("<version>\"0.5.0\"</version><target_roi>0 0 65536 65536</target_roi>\n"),
     read_homography, refusal("homography target_roi area", "4294967296", "0", "8388608")},
    {"wavelength_map_of_huge_header_and_one_value",
     document("<version>\"0.2.0\"</version>" + matrix("sensitivityData", dims("100000", "100000", "f"), "500.")),
     read_dispersion, refusal("dispersion sensitivityData rows x cols x channels", "10000000000", "0", "8388608")},
    {"wavelength_map_with_more_values",
     document("<version>\"0.3.0\"</version><mapMode>1</mapMode>" +
              matrix("sensitivityData", dims("2", "2", "f"), "1. 2. 3. 4. 5.")),
     read_dispersion, refusal("dispersion sensitivityData data", "5", "4", "4")},
    {"derived_map_beyond_a_sensor",
     document("<version>\"0.3.0\"</version><mapMode>2</mapMode><sensor_size>2147483647 2147483647</sensor_size>"),
     read_dispersion, refusal("dispersion sensor_size area", "4611686014132420609", "0", "8388608")},
    {"derived_map_of_negative_height",
     document("<version>\"0.3.0\"</version><mapMode>2</mapMode><sensor_size>2048 -1</sensor_size>"), read_dispersion,
     refusal("dispersion sensor_size height", "-1", "0", "8388608")},
    {"lattice_target_beyond_a_sensor", document("<version>\"0.1.0\"</version><target_roi>100000 100000</target_roi>"),
     read_lattice, refusal("lattice target_roi area", "10000000000", "0", "8388608")},
};

class HostileChunk : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileChunk, IsRefusedNamingTheField)
{
    // The XML text is first turned into chunk form, so the case takes the same route as a record
    // embedded in a product document. The object owns the nodes and must outlive the read.
    const dc::test::ChunkDocument chunks({halvex::tools::synth::chunk_of_document(GetParam().document)});
    // Both the exception type and its message are checked, so a refusal for another reason does
    // not pass.
    halvex::test::expect_refusal<halvex::common::exception_corrupted_calibration>(
        [&] { GetParam().read(chunks.node()); }, GetParam().message);
}
INSTANTIATE_TEST_SUITE_P(Chunks, HostileChunk, ::testing::ValuesIn(hostile_chunks),
                         [](const auto& row) { return std::string(row.param.name); });

// The counterpart to the table above: it guards against checks so strict that they reject valid
// matrices, including several channels and an empty list.
TEST(HostileChunk, MatricesThatDescribeTheirDataStillRead)
{
    const dc::test::ChunkDocument chunks({halvex::tools::synth::chunk_of_document(
        lens(matrix("_", dims("3", "3"), identity), "0.3.0",
             "<distcoeff>" + matrix("_", dims("1", "5"), "0. 0. 0. 0. 0.") + "</distcoeff><intrinsics2>" +
                 matrix("_", dims("3", "1", "3d"), identity) + "</intrinsics2><distcoeff2></distcoeff2>"))});
    const dc::lensCalib::data record(chunks.node());
    ASSERT_EQ(record.intrinsics.size(), 1U);
    EXPECT_TRUE(dc::test::same_matrix(record.intrinsics[0], cv::Mat::eye(3, 3, CV_64F)));
    ASSERT_EQ(record.distcoeff.size(), 1U);
    // cv::Size takes the width first, so this is one row of five columns.
    EXPECT_EQ(record.distcoeff[0].size(), cv::Size(5, 1));
    ASSERT_EQ(record.intrinsics2.size(), 1U);
    EXPECT_EQ(record.intrinsics2[0].type(), CV_64FC3);
    EXPECT_TRUE(record.distcoeff2.empty());
}

TEST(HostileChunk, TheChunksPropertyNamesTheField)
{
    pugi::xml_document product;
    auto property = product.append_child("product").append_child("property");
    // The property's id replaces the general record name in the message: the field is reported
    // under pan_homography and not under homography as in the table.
    property.append_attribute("id") = "pan_homography";
    const std::string text = halvex::tools::synth::chunk_of_document(
        document("<version>\"0.5.0\"</version><target_roi>0 0 -1 8</target_roi>\n"));
    property.append_child(pugi::node_pcdata).set_value(text.c_str());
    halvex::test::expect_refusal<halvex::common::exception_corrupted_calibration>(
        [&] { read_homography(property.first_child()); },
        refusal("pan_homography target_roi width", "-1", "0", "8388608"));
}
}  // namespace
