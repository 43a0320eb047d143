// Broken chunks end in their record's refusal: a fatal line and an empty record, or an exception, never a crash,
// and decoding leaves nothing in the temporary folder.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <zlib.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/embedded_chunk.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/temp_directory.hpp>

#include "chunk_text.hpp"
#include "record_support.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace hc = halvex::common;
using dc::test::chunk;
using dc::test::ChunkDocument;
using halvex::common::level;

// A gzip stream of `size` zero bytes, made piecewise so the test never holds them all.
std::string gzip_of_zeros(std::size_t size)
{
    // Zero initialisation leaves the allocator pointers null, which tells zlib to use its own
    // allocation functions.
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    std::size_t left = size;
    int status = Z_OK;
    // The body runs at least once, so a size of zero still reaches Z_FINISH and yields a complete,
    // empty stream.
    do {
        const std::size_t piece = std::min(left, zeros.size());
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(piece);
        left -= piece;
        // A full output buffer means deflate may hold more output, so it is called again until it
        // leaves room. Going on to the next piece earlier would overwrite next_in while input is
        // still pending.
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            // left is already reduced by the current piece, so zero here marks the last one and
            // lets deflate close the stream.
            status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (left > 0);
    EXPECT_EQ(status, Z_STREAM_END);
    deflateEnd(&stream);
    return out;
}

// What the log must show after a read. An absent fatal text is a demand too: the test then
// requires that no fatal line was written. An absent debug text demands nothing.
struct Expect {
    std::optional<std::string> fatal;  // the fatal line, when the record reads empty
    std::optional<std::string> debug;  // a debug line the refusal must leave
};

// One row of the table. The chunk is a function, not a string, so the rows that build storage
// documents or compress data do so when their test runs and not while the table is initialised
// before main.
struct Broken {
    const char* name;
    std::function<std::string()> chunk;
    // Reads the chunk and checks the outcome; returns the log lines it expects.
    std::function<Expect(const pugi::xml_node&)> read;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const Broken& row, std::ostream* out)
{
    *out << row.name;
}

// Carries the version the dispersion record accepts, so the outcome depends on the map mode: 2 is
// accepted and 3 is refused.
std::string dispersion_chunk(int map_mode)
{
    return chunk([&](cv::FileStorage& s) {
        s << "version"
          << "0.3.0"
          << "mapMode" << map_mode;
    });
}

// Builds the record, which has to return normally, and checks that its fields kept their empty
// values. The fatal line is not checked here but handed back, because the log belongs to the
// calling test.
template <class Record>
Expect reads_empty(const pugi::xml_node& node, const std::string& fatal)
{
    const Record record(node);
    // The branches name members that exist in one record type each, so they must be chosen at
    // compile time; a plain if would not compile.
    if constexpr (std::is_same_v<Record, dc::lensCalib::data>) {
        EXPECT_TRUE(record.u.empty() && record.roi.empty());
        EXPECT_EQ(record.angle, 0.0);
    } else if constexpr (std::is_same_v<Record, dc::homography::data>) {
        EXPECT_TRUE(record.homographies.empty());
        EXPECT_EQ(record.target_roi, cv::Rect());
        EXPECT_EQ(record.square_size, 0.0);
        EXPECT_EQ(record.calib_distance + record.chn_distanceY + record.displacement_offsetY, 0.0);
    } else {
        EXPECT_TRUE(record.channels.empty());
        EXPECT_EQ(record.target_roi, cv::Size());
    }
    return {fatal, std::nullopt};
}

// Checks the exception type and passes on the debug line to look for. The fatal text stays absent,
// so a refusal by exception must not log a fatal line as well.
template <class Exception, class Read>
Expect throws(Read&& read, std::optional<std::string> debug = std::nullopt)
{
    EXPECT_THROW(read(), Exception);
    return {std::nullopt, debug};
}

// For lists whose length does not divide into whole elements. The OpenCV assertion text is
// compared because cv::Exception alone would also accept an unrelated failure of the storage
// library.
Expect assertion_fails(const std::function<void()>& read)
{
    try {
        read();
        ADD_FAILURE() << "no assertion failure";
    } catch (const cv::Exception& error) {
        EXPECT_NE(std::string(error.what()).find("(remaining % cn) == 0"), std::string::npos) << error.what();
    }
    return {};
}

// Writes a lattice document that is complete except for what the caller breaks: one channel with a
// single vertex and a flat list of triangle numbers.
void write_lattice_channel(cv::FileStorage& s, const std::vector<float>& vertex, const std::vector<int>& triangles)
{
    s << "version"
      << "0.1.0"
      << "target_roi" << std::vector<int>{16, 16} << "channels"
      << "["
      << "{";
    // The vertices are a list of lists, hence the extra brackets around the one vertex; the
    // triangles below are written without nesting.
    s << "roi" << std::vector<int>{0, 0, 8, 8} << "meshVertices"
      << "[" << vertex << "]";
    s << "meshTriangles" << triangles << "}"
      << "]";
}

// The first three rows, version mismatches of the lens, homography and lattice records, end in an
// empty record and a fatal line. The others expect an exception, apart from
// dispersion_sensor_size_of_three, which is read without complaint. Row names become test names,
// so they must be unique and hold just letters, digits and underscores.
const std::vector<Broken> broken_chunks{
    {"lens_version_040",
     [] {
         return chunk([](cv::FileStorage& s) {
             s << "version"
               << "0.4.0";
         });
     },
     [](const pugi::xml_node& n) {
         return reads_empty<dc::lensCalib::data>(n,
                                                 "Incompatible calibration data chunk. Expected: '0.3.0' got '0.4.0'.");
     }},
    {"homography_version_060",
     [] {
         return chunk([](cv::FileStorage& s) {
             s << "version"
               << "0.6.0";
         });
     },
     [](const pugi::xml_node& n) {
         return reads_empty<dc::homography::data>(
             n, "Incompatible calibration data chunk. Expected: '0.5.0' got '0.6.0'.");
     }},
    {"lattice_version_011",
     [] {
         return chunk([](cv::FileStorage& s) {
             s << "version"
               << "0.1.1";
         });
     },
     [](const pugi::xml_node& n) {
         // The versions differ in the last number alone, and that is enough for a refusal: the
         // record does not accept a newer patch level.
         return reads_empty<dc::latticeCalib::data>(
             n, "Incompatible calibration data chunk. Expected: '0.1.0' got '0.1.1'.");
     }},
    {"dispersion_version_040",
     [] {
         return chunk([](cv::FileStorage& s) {
             s << "version"
               << "0.4.0";
         });
     },
     [](const pugi::xml_node& n) {
         // The dispersion record throws on a wrong version where the three records above return
         // empty, and its message goes to the debug level.
         return throws<hc::exception_incompatible_version>(
             [&] { dc::dispersion::data(n, std::nullopt); },
             "incompatible calibration data chunk (disp). Expected: '0.3.0' got: '0.4.0'");
     }},
    {"bad_pixels_version_020",
     [] {
         return chunk([](cv::FileStorage& s) {
             s << "version"
               << "0.2.0";
         });
     },
     [](const pugi::xml_node& n) {
         // The first chunk has to be valid so that the refusal can come from the second one, which
         // is the node under test. The word goodPx in the debug line confirms which of the two was
         // refused.
         const ChunkDocument valid({dispersion_chunk(2)});
         return throws<hc::exception_incompatible_version>(
             [&] { dc::dispersion::data(valid.node(), n); },
             "incompatible calibration data chunk (goodPx). Expected: '0.1.0' got: '0.2.0'");
     }},
    {"dispersion_map_mode_3", [] { return dispersion_chunk(3); },
     [](const pugi::xml_node& n) {
         return throws<hc::exception_corrupted_data>([&] { dc::dispersion::data(n, std::nullopt); },
                                                     "Dispersion map mode invalid");
     }},
    {"dispersion_odd_mid_count",
     [] {
         return chunk([](cv::FileStorage& s) {
             // Three numbers cannot be split into the elements the record reads, so the storage
             // library's own assertion stops the read.
             s << "version"
               << "0.3.0"
               << "mapMode" << 2 << "mid" << std::vector<float>{1.0f, 2.0f, 3.0f};
         });
     },
     [](const pugi::xml_node& n) { return assertion_fails([&] { dc::dispersion::data(n, std::nullopt); }); }},
    {"dispersion_sensor_size_of_three",
     [] {
         return chunk([](cv::FileStorage& s) {
             s << "version"
               << "0.3.0"
               << "mapMode" << 2 << "sensor_size" << std::vector<int>{2048, 1088, 1};
         });
     },
     [](const pugi::xml_node& n) {
         // A list of three is no size: it reads as 0 x 0 with neither an exception nor a fatal
         // line, and the empty Expect makes the test check the latter.
         EXPECT_EQ(dc::dispersion::data(n, std::nullopt).sensor_size, cv::Size(0, 0));
         return Expect{};
     }},
    {"lattice_seven_triangle_numbers",
     [] { return chunk([](cv::FileStorage& s) {
              // Seven numbers make two triangles and leave one over, 7 % 3 = 1.
              write_lattice_channel(s, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0});
          }); },
     [](const pugi::xml_node& n) { return assertion_fails([&] { dc::latticeCalib::data record(n); }); }},
    {"lattice_three_number_vertex",
     [] { return chunk([](cv::FileStorage& s) {
              write_lattice_channel(s, {1, 2, 3}, {0, 0, 0});
          }); },
     [](const pugi::xml_node& n) {
         // The record checks the vertex length itself, so the failure is its own exception with
         // the position and the count, not an OpenCV assertion.
         return throws<hc::exception_corrupted_calibration>([&] { dc::latticeCalib::data record(n); },
                                                            "lattice vertex 0 of channel 0 holds 3 numbers, not 4");
     }},
    {"text_not_base64", [] { return std::string("this is not a calibration chunk!"); },
     [](const pugi::xml_node& n) {
         return throws<hc::exception_corrupted_calibration>([&] { dc::lensCalib::data record(n); });
     }},
    {"base64_of_plain_document",
     [] {
         // The base64 text is valid here, but what it decodes to was not compressed, so the read
         // fails one step later than in the row above.
         return hc::base64_encode(dc::test::storage_document([](cv::FileStorage& s) {
             s << "version"
               << "0.3.0";
         }));
     },
     [](const pugi::xml_node& n) {
         return throws<hc::exception_corrupted_calibration>([&] { dc::homography::data record(n); });
     }},
    {"truncated_gzip",
     [] {
         const std::string whole = halvex::tools::synth::gzip(dc::test::storage_document([](cv::FileStorage& s) {
             s << "version"
               << "0.3.0";
         }));
         // A gzip stream ends in eight bytes of checksum and length. Cutting ten removes these and
         // the last two bytes of the compressed data, while the header stays intact.
         return hc::base64_encode(whole.substr(0, whole.size() - 10));
     },
     [](const pugi::xml_node& n) {
         return throws<hc::exception_corrupted_calibration>([&] { dc::lensCalib::data record(n); });
     }},
    {"document_with_a_zero_byte",
     [] {
         std::string document = "<?xml version=\"1.0\"?>\n<opencv_storage>\n<version>\"0.3.0\"</version>\n"
                                "</opencv_storage>\n";
         // The first dot in the text is the one in the declaration's 1.0, not the one in the
         // version element. The string keeps its length, so the rest of the document still follows
         // the zero byte.
         document[document.find('.')] = '\0';  // inside the declaration, where the storage library stumbles
         return halvex::tools::synth::chunk_of_document(document);
     },
     [](const pugi::xml_node& n) {
         return throws<hc::exception_corrupted_calibration>(
             [&] { dc::lensCalib::data record(n); }, "calibration chunk refused: its document holds a zero byte");
     }},
    // The storage library's parser read through a null pointer on a declaration cut short.
    {"declaration_cut_short", [] { return halvex::tools::synth::chunk_of_document("<?xml v="); },
     [](const pugi::xml_node& n) {
         return throws<hc::exception_corrupted_calibration>(
             [&] { dc::lensCalib::data record(n); },
             "calibration chunk refused: its document is not a well-formed storage document");
     }},
    {"document_of_another_root",
     [] {
         // The root is storage where opencv_storage is expected. The version would not suit a
         // homography either, but that would give an empty record; the exception shows that the
         // root is judged before the version.
         return halvex::tools::synth::chunk_of_document(
             "<?xml version=\"1.0\"?>\n<storage><version>\"0.3.0\"</version></storage>\n");
     },
     [](const pugi::xml_node& n) {
         return throws<hc::exception_corrupted_calibration>(
             [&] { dc::homography::data record(n); },
             "calibration chunk refused: its document is not a well-formed storage document");
     }},
    {"inflates_past_the_limit", [] { return hc::base64_encode(gzip_of_zeros(dc::max_chunk_document_bytes + 1)); },
     [](const pugi::xml_node& n) {
         // The document is one byte longer than max_chunk_document_bytes. Zeros compress to
         // roughly a thousandth, so a small chunk is enough to reach the limit.
         return throws<hc::exception_corrupted_calibration>([&] { dc::dispersion::data(n, std::nullopt); });
     }},
};

// Points TMPDIR at an empty folder of its own for the length of a test, so that a file left behind
// by decoding can be noticed.
class BrokenChunk : public ::testing::TestWithParam<Broken> {
protected:
    void SetUp() override
    {
        // The refusal texts the rows look for are logged at debug level and would be missing from
        // the sink at a higher one.
        halvex::set_global_loglevel(level::debug);
        // Whatever decoding might leave would land here.
        if (const char* before = getenv("TMPDIR"))
            before_ = before;
        // The old value was copied into a string first, because setenv may invalidate the pointer
        // getenv returned.
        ASSERT_EQ(setenv("TMPDIR", watched_.path().c_str(), 1), 0);
    }
    void TearDown() override
    {
        EXPECT_TRUE(std::filesystem::is_empty(watched_.path())) << "decoding left a file behind";
        // A variable that was unset before is removed again and not set to an empty string, as the
        // two mean different things to later readers.
        if (before_)
            setenv("TMPDIR", before_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    halvex::test::temp_directory watched_;
    std::optional<std::string> before_;
};

TEST_P(BrokenChunk, IsRefusedAsItsRecordSays)
{
    const ChunkDocument document({GetParam().chunk()});
    // Made after the chunk is built and before it is read, so the recorded lines stem from the
    // read alone.
    const halvex::test::scoped_recording_sink sink;
    const Expect expect = GetParam().read(document.node());
    const auto fatal = halvex::test::texts_at(sink, level::fatal);
    if (expect.fatal) {
        // Compares the whole list: the expected line must be the one fatal line, not one among
        // several.
        EXPECT_EQ(fatal, std::vector<std::string>{*expect.fatal});
    } else {
        EXPECT_TRUE(fatal.empty());
    }
    if (expect.debug) {
        const auto debug = halvex::test::texts_at(sink, level::debug);
        // Other debug lines may surround the expected one, so it is searched for and the list is
        // not compared.
        EXPECT_NE(std::find(debug.begin(), debug.end(), *expect.debug), debug.end()) << *expect.debug;
    }
}
INSTANTIATE_TEST_SUITE_P(Chunks, BrokenChunk, ::testing::ValuesIn(broken_chunks),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PlainStorage, OpensAnElementAndRefusesWhatIsNoDocument)
{
    pugi::xml_document document;
    // Two top-level elements give the test one node that is a storage document and one that is
    // not.
    ASSERT_TRUE(document.load_string("<opencv_storage><version>\"0.1.0\"</version><n>7</n></opencv_storage>"
                                     "<other>text</other>"));
    const auto storage = dc::load_xml(document.child("opencv_storage"));
    // The quotes in the XML mark the value as a string for the storage library and are not part of
    // what is read back.
    EXPECT_EQ(static_cast<std::string>((*storage)["version"]), "0.1.0");
    EXPECT_EQ(static_cast<int>((*storage)["n"]), 7);
    EXPECT_THROW(dc::load_xml(document.child("other")), cv::Exception);
}
}  // namespace
