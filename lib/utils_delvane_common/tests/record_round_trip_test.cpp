// Every record survives a save and a read back, from its folder and as an embedded chunk written in one line or in
// indented lines; older formats read with the values their versions imply, and a save picks the version its
// content needs.
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/temp_directory.hpp>

#include "chunk_text.hpp"
#include "delvane_synth.hpp"
#include "record_support.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace fs = std::filesystem;
namespace synth = halvex::tools::synth;
using dc::test::ChunkDocument;
using dc::test::expect_same_matrices;

// The ways a record can reach its reader: from the folder it was saved in, or as text embedded in
// a document, in one line or indented.
enum class Route {
    folder,
    one_line,
    indented
};

// Supplies the last part of the test names, so each route needs its own text made of letters,
// digits and underscores.
std::string route_name(Route route)
{
    switch (route) {
    case Route::folder: return "folder";
    case Route::one_line: return "chunk_one_line";
    case Route::indented: return "chunk_indented";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new route is left out.
    return "unknown";
}

// The chunk text of a record file as a product node may carry it.
std::string chunk_as(const fs::path& file, Route route)
{
    const std::string text = synth::chunk_text(file);
    // Joins the lines with nothing in between, so the reader may not depend on line breaks. The
    // folder route does not come here; the callers handle it before.
    if (route == Route::one_line)
        return halvex::common::remove_chars(text, "\n");
    // Each line gets a carriage return, tabs and spaces in front, and the text ends in white space
    // too. The reader therefore has to cope with blanks before the first character of the chunk.
    std::string indented;
    for (const auto& line : halvex::common::split(text, '\n'))
        indented += "\r\n\t\t  " + line;
    return indented + "\r\n\t";
}

// Reads the record the case wrote, by one route.
struct Source {
    // What a check needs to read its record back: the folder, the name of the main file and the
    // route. The checks are written once and do not know which route they run on.
    fs::path folder;
    const char* file;
    Route route;

    // Works for record types that can be built both from a folder path and from a document node.
    // By folder, the record finds its file name itself; by chunk, the name comes from this struct.
    template <class Record>
    Record read() const
    {
        if (route == Route::folder)
            return Record(folder.string());
        // Kept as a named variable so that the document is still alive while the record is built
        // from its node.
        const ChunkDocument document({chunk_as(folder / file, route)});
        return Record(document.node());
    }
    // The dispersion is spread over two files, so it cannot use the general reader. By chunk it
    // needs both nodes, the main record first and the bad pixels second.
    dc::dispersion::data read_dispersion() const
    {
        if (route == Route::folder)
            return dc::dispersion::data(folder.string());
        const ChunkDocument document(
            {chunk_as(folder / "dispersion.xml.gz", route), chunk_as(folder / "bad_px_pos.xml.gz", route)});
        return dc::dispersion::data(document.node(0), document.node(1));
    }
    // Reads the version straight from the saved file, past the record classes and whatever the
    // route, so it shows what the save chose and not what a reader made of it.
    std::string saved_version() const
    {
        const cv::FileStorage storage((folder / file).string(), cv::FileStorage::READ);
        return static_cast<std::string>(storage["version"]);
    }
};

// One record case: write fills an empty folder, check reads it back through a source and compares.
// Both run anew for each route.
struct RoundTrip {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> write;
    std::function<void(const Source&)> check;
};
void PrintTo(const RoundTrip& row, std::ostream* out)
{
    *out << row.name;
}

// A 32 x 32 sensor of 2 x 2 channels, an 8 x 8 cube, a mild lens distortion and a lattice.
synth::DelvaneParameters small_camera(int map_mode = 2)
{
    // The camera is synthetic and built from fixed parameters, so the checks can call this again
    // to get the expected values instead of keeping the saved record.
    auto parameters = synth::small_delvane_parameters();
    parameters.map_mode = map_mode;
    parameters.lens_k1 = 0.05;
    parameters.lattice = true;
    return parameters;
}

// The angle is the one thing the cases vary here, as it takes part in choosing the version on
// save.
dc::lensCalib::data lens_record(double angle)
{
    auto lens = synth::make_delvane_records(small_camera()).lens;
    lens.angle = angle;
    return lens;
}

// The y values are set to twice the x values, which keeps them positive and the record in need of
// separate axes.
dc::homography::data homography_record()
{
    auto h = synth::make_delvane_records(small_camera()).homography;
    h.calib_distanceY = 2000.0;  // y unlike x, so a mix-up shows
    h.chn_distanceY = 0.6;
    h.displacement_factY = 0.003;
    h.displacement_offsetY = 3000.0;
    return h;
}

// Leaves out the angle and the secondary matrices, because what becomes of them depends on the
// version; the cases check those on their own.
void expect_same_lens(const dc::lensCalib::data& read, const dc::lensCalib::data& saved)
{
    EXPECT_EQ(read.u, saved.u);
    EXPECT_EQ(read.v, saved.v);
    EXPECT_EQ(read.roi, saved.roi);
    expect_same_matrices(read.intrinsics, saved.intrinsics);
    expect_same_matrices(read.distcoeff, saved.distcoeff);
}

// Leaves out the distances, which depend on the version as well and are compared by the function
// below.
void expect_same_projection(const dc::homography::data& read, const dc::homography::data& saved)
{
    EXPECT_EQ(read.target_roi, saved.target_roi);
    expect_same_matrices(read.homographies, saved.homographies);
    EXPECT_EQ(read.square_size, saved.square_size);
}

// Each list holds the calibration distance, the channel distance, the displacement factor and the
// displacement offset, in this order. They are compared exactly, so the text form must keep the
// full value.
void expect_distances(const dc::homography::data& h, std::vector<double> x, std::vector<double> y)
{
    EXPECT_EQ((std::vector<double>{h.calib_distance, h.chn_distance, h.displacement_fact, h.displacement_offset}), x);
    EXPECT_EQ((std::vector<double>{h.calib_distanceY, h.chn_distanceY, h.displacement_factY, h.displacement_offsetY}),
              y);
}

// An older homography document, as earlier calibration tools wrote it.
void write_legacy_homography(const fs::path& folder, const char* version)
{
    // Written by hand, since the saves in this table give versions 0.4.0 and 0.5.0. The square
    // size goes in whatever the version, so the 0.2.0 case can show that it is passed over.
    cv::FileStorage storage((folder / "homography.xml.gz").string(), cv::FileStorage::WRITE);
    storage << "version" << version << "homographies" << std::vector<cv::Mat>{cv::Mat::eye(3, 3, CV_64F)};
    storage << "target_roi" << std::vector<int>{1, 2, 30, 40} << "square_size" << 12.5;
    storage << "calib_distance" << 1.0 << "chn_distance" << 2.0;  // not part of these versions: ignored
}

// In the order expect_distances takes them; the older versions get the same four values for x and
// y.
const std::vector<double> pallidon_defaults{6450.0, 0.295, 0.00142, 1570.0};

// Names go into the test names and must be unique and free of blanks and dashes. Cases that expect
// a certain version end in it without the dots.
const std::vector<RoundTrip> round_trips{
    {"lens_angle_5e8_saves_010", "lensCalib.xml.gz", [](const fs::path& f) { lens_record(5e-8).save(f.string()); },
     [](const Source& s) {
         // An angle of 5e-8 counts as none: the save picks the oldest format, which has no angle,
         // and the read gives exactly zero.
         EXPECT_EQ(s.saved_version(), "0.1.0");
         const auto read = s.read<dc::lensCalib::data>();
         expect_same_lens(read, lens_record(5e-8));
         EXPECT_EQ(read.angle, 0.0);
         EXPECT_TRUE(read.intrinsics2.empty());
     }},
    {"lens_angle_05_saves_020", "lensCalib.xml.gz", [](const fs::path& f) { lens_record(0.5).save(f.string()); },
     [](const Source& s) {
         EXPECT_EQ(s.saved_version(), "0.2.0");
         const auto read = s.read<dc::lensCalib::data>();
         expect_same_lens(read, lens_record(0.5));
         EXPECT_EQ(read.angle, 0.5);
     }},
    {"lens_secondary_saves_030", "lensCalib.xml.gz",
     [](const fs::path& f) {
         // The angle is zero here, so it is the second set of matrices alone that calls for
         // version 0.3.0.
         auto lens = lens_record(0.0);
         lens.intrinsics2 = {cv::Mat::eye(3, 3, CV_64F) * 2.0};
         lens.distcoeff2 = {cv::Mat::ones(1, 5, CV_64F)};
         lens.save(f.string());
     },
     [](const Source& s) {
         EXPECT_EQ(s.saved_version(), "0.3.0");
         const auto read = s.read<dc::lensCalib::data>();
         expect_same_lens(read, lens_record(0.0));
         expect_same_matrices(read.intrinsics2, {cv::Mat::eye(3, 3, CV_64F) * 2.0});
         expect_same_matrices(read.distcoeff2, {cv::Mat::ones(1, 5, CV_64F)});
     }},
    {"lens_010_ignores_angle", "lensCalib.xml.gz",
     [](const fs::path& f) {
         // A hand-written document, because a save with an angle of 3.0 would not choose version
         // 0.1.0. The reader must go by the version and not by the fields it finds.
         cv::FileStorage storage((f / "lensCalib.xml.gz").string(), cv::FileStorage::WRITE);
         storage << "version"
                 << "0.1.0"
                 << "angle" << 3.0 << "u" << std::vector<int>{0, 1};
         storage << "v" << std::vector<int>{0, 0} << "roi" << std::vector<cv::Rect>{{0, 0, 8, 8}, {8, 0, 8, 8}};
     },
     [](const Source& s) {
         const auto read = s.read<dc::lensCalib::data>();
         EXPECT_EQ(read.angle, 0.0);
         EXPECT_EQ(read.u, (std::vector<int>{0, 1}));
         EXPECT_EQ(read.roi, (std::vector<cv::Rect>{{0, 0, 8, 8}, {8, 0, 8, 8}}));
         // The matrices are missing from the document, which reads as empty lists and not as an
         // error.
         EXPECT_TRUE(read.intrinsics.empty() && read.intrinsics2.empty());
     }},
    {"homography_saves_050", "homography.xml.gz", [](const fs::path& f) { homography_record().save(f.string()); },
     [](const Source& s) {
         EXPECT_EQ(s.saved_version(), "0.5.0");
         const auto read = s.read<dc::homography::data>();
         const auto saved = homography_record();
         expect_same_projection(read, saved);
         // The two axes come back with their own values, so neither was copied from the other.
         expect_distances(read, {1000.0, 0.3, 0.0015, 1500.0}, {2000.0, 0.6, 0.003, 3000.0});
     }},
    {"homography_negative_y_factor_saves_040", "homography.xml.gz",
     [](const fs::path& f) {
         auto h = homography_record();
         // A negative y factor marks the y values as not given, so the save falls back to the
         // format with one set of distances.
         h.displacement_factY = -1.0;
         h.save(f.string());
     },
     [](const Source& s) {
         EXPECT_EQ(s.saved_version(), "0.4.0");
         const auto read = s.read<dc::homography::data>();
         expect_same_projection(read, homography_record());
         // The y values of 2000, 0.6 and 3000 set before the save are gone: reading version 0.4.0
         // gives y the values of x.
         expect_distances(read, {1000.0, 0.3, 0.0015, 1500.0}, {1000.0, 0.3, 0.0015, 1500.0});
     }},
    {"homography_030_takes_defaults", "homography.xml.gz",
     [](const fs::path& f) { write_legacy_homography(f, "0.3.0"); },
     [](const Source& s) {
         const auto read = s.read<dc::homography::data>();
         EXPECT_EQ(read.target_roi, cv::Rect(1, 2, 30, 40));
         EXPECT_EQ(read.square_size, 12.5);
         // The distances of 1.0 and 2.0 in the document differ from the defaults, so taking them
         // by mistake would show here.
         expect_distances(read, pallidon_defaults, pallidon_defaults);
     }},
    {"homography_020_has_no_square_size", "homography.xml.gz",
     [](const fs::path& f) { write_legacy_homography(f, "0.2.0"); },
     [](const Source& s) {
         const auto read = s.read<dc::homography::data>();
         // The document does contain 12.5, but the version rules the field out and -1 says there
         // is none. The getter below refuses to hand that value on.
         EXPECT_EQ(read.square_size, -1.0);
         expect_distances(read, pallidon_defaults, pallidon_defaults);
         EXPECT_THROW((void)dc::homography(read).get_squreSize(), halvex::common::exception_invalid_value);
     }},
    {"dispersion_map_mode_1", "dispersion.xml.gz",
     [](const fs::path& f) { synth::make_delvane_records(small_camera(1)).dispersion.save(f.string()); },
     [](const Source& s) {
         const auto read = s.read_dispersion();
         const auto saved = synth::make_delvane_records(small_camera(1)).dispersion;
         EXPECT_EQ(read.mapMode, 1);
         EXPECT_TRUE(dc::test::same_matrix(read.sensitivityData, saved.sensitivityData));
         // In map mode 1 the sensitivity data is the content; the filter fields of mode 2 and the
         // bad pixels stay empty.
         EXPECT_TRUE(read.mid.empty() && read.bad_px_pos.empty());
     }},
    {"dispersion_map_mode_2_with_bad_pixels", "dispersion.xml.gz",
     [](const fs::path& f) {
         auto d = synth::make_delvane_records(small_camera(2)).dispersion;
         // Bad pixels are set by hand with fractional values, so a reader that rounds them or
         // loses the second file would be caught.
         d.bad_px_pos = {{1.0, 2.0, 3.0}, {4.5, 5.5, 6.5}};
         d.save(f.string());
     },
     [](const Source& s) {
         const auto read = s.read_dispersion();
         const auto saved = synth::make_delvane_records(small_camera(2)).dispersion;
         EXPECT_EQ(read.mapMode, 2);
         // The reverse of mode 1: the filter values describe the camera, and no sensitivity data
         // is read.
         EXPECT_TRUE(read.sensitivityData.empty());
         EXPECT_EQ(read.mid, saved.mid);
         EXPECT_EQ(read.filter_wavelength, saved.filter_wavelength);
         EXPECT_EQ(read.filter_index_of_refraction, saved.filter_index_of_refraction);
         EXPECT_EQ(read.focal_length, saved.focal_length);
         EXPECT_EQ(read.sensor_res, saved.sensor_res);
         EXPECT_EQ(read.sensor_size, cv::Size(32, 32));
         EXPECT_EQ(read.bad_px_pos, (std::vector<cv::Point3d>{{1.0, 2.0, 3.0}, {4.5, 5.5, 6.5}}));
     }},
    {"lattice", "latticeCalib.xml.gz",
     [](const fs::path& f) { synth::make_delvane_records(small_camera()).lattice->save(f.string()); },
     [](const Source& s) {
         EXPECT_EQ(s.saved_version(), "0.1.0");
         const auto read = s.read<dc::latticeCalib::data>();
         const auto saved = *synth::make_delvane_records(small_camera()).lattice;
         EXPECT_EQ(read.target_roi, cv::Size(8, 8));
         // The lengths are asserted and not just expected, since the loops index the record read
         // back by the saved one's size.
         ASSERT_EQ(read.channels.size(), saved.channels.size());
         for (std::size_t c = 0; c < saved.channels.size(); ++c) {
             EXPECT_EQ(read.channels[c].roi, saved.channels[c].roi);
             EXPECT_EQ(read.channels[c].meshTriangles, saved.channels[c].meshTriangles);
             ASSERT_EQ(read.channels[c].meshVertices.size(), saved.channels[c].meshVertices.size());
             for (std::size_t v = 0; v < saved.channels[c].meshVertices.size(); ++v) {
                 EXPECT_EQ(read.channels[c].meshVertices[v].target_point,
                           saved.channels[c].meshVertices[v].target_point);
                 EXPECT_EQ(read.channels[c].meshVertices[v].roi_point, saved.channels[c].meshVertices[v].roi_point);
             }
         }
         // Beyond equal fields, the record read back must be good enough to build the working
         // model from.
         const dc::latticeCalib model(read);
         EXPECT_EQ(model.get_channels().size(), saved.channels.size());
         EXPECT_EQ(model.get_target_roi(), cv::Size(8, 8));
     }},
};

// Pairs each record case with each route: 11 cases by 3 routes make 33 tests.
class RecordRoundTrip : public ::testing::TestWithParam<std::tuple<RoundTrip, Route>> {};
TEST_P(RecordRoundTrip, ReadsBackWhatWasSaved)
{
    const auto& [round_trip, route] = GetParam();
    const halvex::test::temp_directory folder;
    // A fresh folder per test keeps one case from reading what another wrote. Writing comes first,
    // and the chunk routes take their text from the saved file.
    round_trip.write(folder.path());
    round_trip.check(Source{folder.path(), round_trip.file, route});
}
INSTANTIATE_TEST_SUITE_P(Records, RecordRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(round_trips),
                                            ::testing::Values(Route::folder, Route::one_line, Route::indented)),
                         [](const auto& row) {
                             // Yields names such as lattice_chunk_indented; GoogleTest accepts
                             // letters, digits and underscores here.
                             return std::string(std::get<0>(row.param).name) + "_" + route_name(std::get<1>(row.param));
                         });

// A save that cannot write must say so instead of returning as if it had.
struct Save {
    // A record type and a call that saves it into the given folder.
    const char* name;
    std::function<void(const std::string&)> save;
};
void PrintTo(const Save& row, std::ostream* out)
{
    *out << row.name;
}
class RecordSave : public ::testing::TestWithParam<Save> {};
TEST_P(RecordSave, RefusesAFolderItCannotWriteTo)
{
    const halvex::test::temp_directory folder;
    // A subfolder that was never made, inside a temporary one, so its absence does not depend on
    // the machine.
    const auto missing = (folder.path() / "missing").string();
    EXPECT_THROW(GetParam().save(missing), halvex::common::exception_filesystem);
    // The save must not create the folder on its own either, be it before or after it throws.
    EXPECT_FALSE(fs::exists(missing));
}
INSTANTIATE_TEST_SUITE_P(
    Records, RecordSave,
    ::testing::Values(
        Save{"lens", [](const std::string& d) { lens_record(0.0).save(d); }},
        Save{"homography", [](const std::string& d) { homography_record().save(d); }},
        Save{"dispersion",
             [](const std::string& d) { synth::make_delvane_records(small_camera()).dispersion.save(d); }},
        Save{"lattice", [](const std::string& d) { synth::make_delvane_records(small_camera()).lattice->save(d); }}),
    [](const auto& row) { return std::string(row.param.name); });
// A folder without the record's file reads like a document of another version: the fatal line, an empty record.
struct MissingFile {
    // A record type, the version its reader names as expected, and a test for the record being
    // empty.
    const char* name;
    const char* expected;
    std::function<bool(const std::string&)> read_is_empty;
};
void PrintTo(const MissingFile& row, std::ostream* out)
{
    *out << row.name;
}
class RecordFolder : public ::testing::TestWithParam<MissingFile> {};
TEST_P(RecordFolder, WithoutTheFileReadsAsAnEmptyRecord)
{
    const halvex::test::temp_directory folder;
    // Has to exist before the read, else the message would be logged without being recorded.
    const halvex::test::scoped_recording_sink sink;
    EXPECT_TRUE(GetParam().read_is_empty(folder.path().string()));
    // Comparing the whole list demands exactly one fatal line. The version found is empty because
    // there was no document to read it from.
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::fatal),
              std::vector<std::string>{"Incompatible calibration data chunk. Expected: '" +
                                       std::string(GetParam().expected) + "' got ''."});
}
// The expected text names the newest version of each record seen in the saves above: 0.3.0 for the
// lens, 0.5.0 for the homography and 0.1.0 for the lattice. A new format version changes the row
// here too.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordFolder,
    ::testing::Values(MissingFile{"lens", "0.3.0",
                                  [](const std::string& d) { return dc::lensCalib::data(d).roi.empty(); }},
                      MissingFile{"homography", "0.5.0",
                                  [](const std::string& d) { return dc::homography::data(d).homographies.empty(); }},
                      MissingFile{"lattice", "0.1.0",
                                  [](const std::string& d) { return dc::latticeCalib::data(d).channels.empty(); }}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
