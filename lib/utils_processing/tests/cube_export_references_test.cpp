// The steps both writers of the cube exporter share: the fingerprint that splits session files, finding and
// storing references, trimming, and the session thumbnail.
#include <halvex/processing/cube_exporter.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "cube_export_fixtures.hpp"
#include "cube_exporter_impl.hpp"

namespace halvex::processing::testing {
namespace {

namespace fs = std::filesystem;
using RefType = SessionFile::RefType;
using ReadType = SessionFile::ReadType;
// Nanoseconds. The first factor is 64 bits wide so that the product, 1.7e18, is computed in 64
// bits; it would overflow a 32-bit int.
constexpr std::int64_t reference_time_ns = std::int64_t{1700000000} * 1000000000;

// Builds an item that merely names a reference file. Nothing is created on disk, so a test that
// wants the reference to be found also has to call write_reference.
std::shared_ptr<const data::IData> file_ref(const std::string& name, const fs::path& folder)
{
    return std::make_shared<data::MeasurementRefData>(name, folder.string(), reference_time_ns);
}

// ---- Construction -------------------------------------------------------------------------------------------
TEST(CubeExportSettingsCopy, ExporterKeepsItsOwnCopyAndTheDefaultSplitLimit)
{
    sandbox box;
    // Neighbouring flags differ and the numbers 3, 9 and 70 are distinct, so two arguments swapped
    // on their way into the settings would show in the getters below.
    auto format = std::make_shared<CubeExportSettings>(true, false, true, data::SessionFileHeader{}, false, true, 3, 9,
                                                       std::chrono::milliseconds(70), true);
    CubeExporter exporter(general_settings(box.root()), format);
    // The test gives up its own pointer first, so the values read below have to come from what the
    // exporter holds.
    format.reset();
    const auto kept = exporter.get_format_settings();
    EXPECT_TRUE(kept->get_allow_fragmentation());
    EXPECT_FALSE(kept->get_allow_overwrite());
    EXPECT_TRUE(kept->get_allow_session_file());
    EXPECT_EQ(kept->get_session_file_hdr(), data::SessionFileHeader{});
    EXPECT_FALSE(kept->get_write_info_file());
    EXPECT_TRUE(kept->get_allow_drop());
    EXPECT_EQ(kept->get_soft_limit(), 3U);
    EXPECT_EQ(kept->get_hard_limit(), 9U);
    EXPECT_EQ(kept->get_max_queue_time().count(), 70);
    EXPECT_TRUE(kept->get_full_export());
    // The worker pipeline recognises the exporter through its base.
    const std::shared_ptr<SingleExporter> base = std::make_shared<CubeExporter>(general_settings(box.root()), kept);
    EXPECT_NE(std::dynamic_pointer_cast<CubeExporter>(base), nullptr);
    // This sandbox sets no "sequence_number_overflow" property, so the implementation falls back
    // to its default limit.
    EXPECT_EQ(CubeExporter::pimpl(kept).overflow_limit, 10000);
}

// ---- Fingerprints ------------------------------------------------------------------------------------------
struct FingerprintCase {
    // Ends up in the generated test name, where gtest takes only letters, digits and underscores;
    // hence "0_001" for 0.001. Names must also be unique within the suite.
    const char* name;
    // Edits the copy in place; the stored measurement is passed along so that a row can reuse its
    // folder or its dark object. A plain function pointer suffices because the lambdas capture
    // nothing.
    void (*change)(Measurement& next, const Measurement& stored);
    // True means the next frame may go into the same session file, false that it forces a split.
    bool equal;
};

class CubeExportFingerprint : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(CubeExportFingerprint, ComparesAsTheSplitRuleSays)
{
    sandbox box;
    auto stored = recorded_frame(box.root(), "a");
    // The stored frame holds one reference in memory (dark) and one named by an item (white), so
    // the rows can change either form.
    stored->setDarkPtr(recorded_frame(box.root(), "dark"));
    stored->addDataElement("white_ref", {file_ref("white", box.root())});
    // The copy starts out with an equal fingerprint, as the "nothing" row shows, so any difference
    // comes from the change the row makes.
    auto next = stored->makeFlatCopy(true);
    GetParam().change(*next, *stored);

    CubeExporter::pimpl impl(cube_settings());
    EXPECT_EQ(impl._getMesuReferenceFingerprint(stored) == impl._getMesuReferenceFingerprint(next), GetParam().equal);
}

// The rows fix both sides of the rule. An integration time of 10.000001 still equals 10, while
// 10.001 does not, so rounding noise causes no split but a real change of a thousandth does.
INSTANTIATE_TEST_SUITE_P(
    Changes, CubeExportFingerprint,
    ::testing::Values(
        FingerprintCase{"nothing", [](Measurement&, const Measurement&) {}, true},
        FingerprintCase{"integration_time_by_0_000001",
                        [](Measurement& m, const Measurement&) { set_exposure(m, 10.000001); }, true},
        FingerprintCase{"integration_time_by_0_001",
                        [](Measurement& m, const Measurement&) { set_exposure(m, 10.001); }, false},
        FingerprintCase{"gain_by_0_001", [](Measurement& m, const Measurement&) { set_exposure(m, 10.0, 1.001); },
                        false},
        FingerprintCase{"bit_depth", [](Measurement& m, const Measurement&) { set_exposure(m, 10.0, 1.0, 10); }, false},
        FingerprintCase{"camera_item_only_in_the_new_one",
                        [](Measurement& m, const Measurement&) {
                            // An extra camera item on one side must not count; comparing the
                            // complete sets of items would start a new file here.
                            m.addDataElement("pan_info", {std::make_shared<data::CamDataInfo>()});
                        },
                        true},
        FingerprintCase{"same_dark_object", [](Measurement& m, const Measurement& s) { m.setDarkPtr(s.getDarkPtr()); },
                        true},
        FingerprintCase{"new_dark_object_with_the_same_name_and_time",
                        [](Measurement& m, const Measurement& s) {
                            // A second frame with the same folder and name is still another
                            // object. References held in memory are told apart by identity, so an
                            // equal name and time do not make them equal.
                            m.setDarkPtr(recorded_frame(s.getDarkPtr()->getContainingFolderPath(), "dark"));
                        },
                        false},
        FingerprintCase{"white_item_naming_another_file",
                        [](Measurement& m, const Measurement& s) {
                            // The folder and time stay as they were and only the name changes,
                            // which is enough to tell two file references apart.
                            m.addDataElement("white_ref", {file_ref("white2", s.getContainingFolderPath())});
                        },
                        false},
        FingerprintCase{"white_item_in_a_session_file",
                        [](Measurement& m, const Measurement& s) {
                            // The name and time match the stored item and the kind of item changes
                            // from a measurement file to a session file. That alone must not
                            // split.
                            m.addDataElement("white_ref",
                                             {std::make_shared<data::SessionRefData>(
                                                 "white", s.getContainingFolderPath(), reference_time_ns, 0)});
                        },
                        true}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Finding and storing references --------------------------------------------------------------------------
class CubeExportReferences : public ::testing::Test {
protected:
    fs::path src() const { return box_.root() / "src"; }
    fs::path calib() const { return box_.root() / "out" / "Calibration"; }

    /// Attaches and writes the dark reference of `source` into a copy, as measurement-file export does.
    std::shared_ptr<Measurement> export_dark(const Measurement& source)
    {
        auto copy = source.makeFlatCopy(true);
        fs::create_directories(calib());
        // The original is handed in for reading and the copy receives the result. The null at the
        // end means there is no open session file, so the reference is kept as a file of its own.
        impl_.set_and_write_reference_cached(&source, copy, false, calib().string(), "dark_ref", RefType::dark, true,
                                             nullptr);
        return copy;
    }

    sandbox box_;
    // Declared after the sandbox, so it is built once the sandbox exists and destroyed before it.
    // Swapping the two members would reverse both.
    CubeExporter::pimpl impl_{cube_settings()};
};

// The source offers two different dark references: an object in memory saved under "refs", and an
// item naming "dark_item". The object has to win, and the item of the copy has to be rewritten to
// describe it.
TEST_F(CubeExportReferences, ReferenceHeldInMemoryWinsOverItsItem)
{
    auto source = recorded_frame(src(), "m");
    auto dark = recorded_frame(src() / "refs", "dark");
    source->setDarkPtr(dark);
    write_reference(src(), "dark_item", 10);
    source->addDataElement("dark_ref", {file_ref("dark_item", src())});
    const auto copy = export_dark(*source);
    // Compares pointers: the copy shares the very object of the source and gets no duplicate.
    EXPECT_EQ(copy->getDarkPtr(), dark);
    EXPECT_EQ(dark->getContainingFolderPath(), (src() / "refs").string());  // its folder stays
    EXPECT_TRUE(fs::exists(src() / "refs" / "dark.qv3"));                   // saved at its own place
    const auto item = utils::get_ref_data(copy.get(), "dark_ref");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->get_name(), "dark");
    EXPECT_EQ(item->get_folder(), (src() / "refs").string());
    // The losing item must not leave a trace, so its file is not copied into the calibration
    // folder either.
    EXPECT_FALSE(fs::exists(calib() / "dark_item.qv3"));
}

// With no object in memory the item is followed: the file is loaded, attached to the copy and
// saved again in the calibration folder, and the item of the copy then points there instead of at
// the source folder.
TEST_F(CubeExportReferences, ReferenceNamedByItsItemIsLoadedAndSavedIntoTheFolder)
{
    auto source = recorded_frame(src(), "m");
    write_reference(src(), "dark", 10);
    source->addDataElement("dark_ref", {file_ref("dark", src())});
    const auto copy = export_dark(*source);
    ASSERT_TRUE(copy->getDarkPtr());
    EXPECT_EQ(raw_value(copy->getDarkPtr()), 10);
    // Read from disk, so this checks the saved file and not the object already attached to the
    // copy.
    EXPECT_EQ(raw_value(std::make_shared<Measurement>((calib() / "dark.qv3").string(), true)), 10);
    const auto item = utils::get_ref_data(copy.get(), "dark_ref");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->get_folder(), calib().string());
    EXPECT_FALSE(source->getDarkPtr());  // the source is only read
}

TEST_F(CubeExportReferences, ReferenceFileThatExistsIsNotSavedAgain)
{
    auto source = recorded_frame(src(), "m");
    write_reference(src(), "dark", 10);
    source->addDataElement("dark_ref", {file_ref("dark", src())});
    // The file already in place holds 99 and the source holds 10. Finding 99 afterwards proves
    // that the existing file was not replaced.
    write_reference(calib(), "dark", 99);
    const auto copy = export_dark(*source);
    EXPECT_EQ(raw_value(std::make_shared<Measurement>((calib() / "dark.qv3").string(), true)), 99);
    // The copy still needs its item although nothing was saved, or it would lose track of its
    // reference.
    EXPECT_TRUE(utils::get_ref_data(copy.get(), "dark_ref"));
}

// A reference that cannot be found is no error: the export goes on without one, and no empty file
// appears in the calibration folder.
TEST_F(CubeExportReferences, MissingReferenceAttachesNothing)
{
    auto source = recorded_frame(src(), "m");
    source->addDataElement("dark_ref", {file_ref("absent", src())});
    const auto copy = export_dark(*source);
    EXPECT_FALSE(copy->getDarkPtr());
    EXPECT_EQ(utils::get_ref_data(copy.get(), "dark_ref")->get_name(), "absent");  // the source's item, untouched
    EXPECT_FALSE(fs::exists(calib() / "absent.qv3"));
}

TEST_F(CubeExportReferences, ReferenceNameThatLeavesTheFolderIsRefused)
{
    auto source = recorded_frame(src(), "m");
    // A reference held in memory is saved in its own folder, here "src", so "../dark" would land
    // one level up in the sandbox root. That is where the check below looks for it.
    source->setDarkPtr(recorded_frame(src(), "../dark"));
    EXPECT_THROW(export_dark(*source), common::exception_invalid_argument);
    EXPECT_FALSE(fs::exists(box_.root() / "dark.qv3"));
}

// Two refusals in one test. Each uses try and catch instead of EXPECT_THROW because the message is
// checked as well as the type, and ADD_FAILURE lets the second part run even if the first one
// fails.
TEST_F(CubeExportReferences, RefusesWhatItCannotStore)
{
    auto m = recorded_frame(src(), "m");
    try {
        impl_.set_and_write_reference_cached(m.get(), m, false, "", "x", RefType::any, false, nullptr);
        ADD_FAILURE() << "an unknown kind was taken";
    } catch (const common::exception_enum_not_handled& e) {
        // Compares the message id, which stays the same whatever language the message is
        // translated into.
        EXPECT_EQ(get_msgid(e.message()), "Exporter received unknown reference measurement type!");
    }
    try {
        // A known kind this time, but with a null accessor in place of an open session file; this
        // must end in an exception and not in a null access.
        impl_.add_ref(m, recorded_frame(src(), "dark"), "dark_ref", true, RefType::dark, nullptr);
        ADD_FAILURE() << "a reference was stored into no session file";
    } catch (const common::exception_invalid_state& e) {
        EXPECT_EQ(get_msgid(e.message()), "Accessor to 'session_info' file is empty.");
    }
}

// ---- Trimming ------------------------------------------------------------------------------------------------
struct TrimCase {
    const char* name;
    bool full_export;
    // The items expected to remain, as "name:number of elements" in alphabetical order. "mixed:1"
    // means that one of the two elements of "mixed" survived.
    std::vector<std::string> kept;
};

class CubeExportTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(CubeExportTrim, KeepsWhatPersists)
{
    auto m = recorded_frame("", "m");
    // Drops what the recorded frame brought along, so the expected lists need to cover only the
    // items added below.
    m->set_Data({});
    add_persistence_items(*m);
    // One item mixing a permanent and a derived element keeps what persists of it.
    auto derived = data::GenericData<std::uint8_t>::create(cv::Mat(1, 1, CV_8UC1), data::MemoryFactory::FactoryArgs{});
    derived->persistent = false;
    // Reuses the element of "permanent" beside the derived one, which gives an item that can be
    // neither kept whole nor dropped whole.
    m->addDataElement("mixed", {m->getData().at("permanent").front(), derived});
    utils::applyExportTrim(*m, GetParam().full_export);
    std::vector<std::string> names;
    // The names are collected in iteration order and compared as a list, so the expected rows
    // depend on the container handing them out sorted.
    for (const auto& [name, elements] : m->getData()) {
        names.push_back(name + ":" + std::to_string(elements.size()));
    }
    EXPECT_EQ(names, GetParam().kept);
}

// Without full export the derived element goes: "derived" disappears as a whole and "mixed"
// shrinks from two elements to one. With full export both stay complete.
INSTANTIATE_TEST_SUITE_P(FullExport, CubeExportTrim,
                         ::testing::Values(TrimCase{"off", false, {"mixed:1", "permanent:1"}},
                                           TrimCase{"on", true, {"derived:1", "mixed:2", "permanent:1"}}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- Thumbnails ----------------------------------------------------------------------------------------------
class CubeExportThumbnail : public ::testing::Test {
protected:
    fs::path out() const { return box_.root() / "out"; }

    std::shared_ptr<Measurement> frame(std::uint32_t sequence, bool cube)
    {
        auto m = recorded_frame(box_.root(), "m" + std::to_string(sequence), FrameSpec{.sequence = sequence});
        // The cube is optional because a thumbnail depends on it: frames without one are exported
        // but set no picture.
        if (cube) {
            add_cube(*m);
        }
        return m;
    }

    cv::Mat thumbnail() const
    {
        // The session file is a temporary that is gone at the end of this statement, so the image
        // is cloned to own its pixels. The tests call this once the exporter has been destroyed.
        return SessionFile(out() / "run_007.qv3s", SessionFile::IOmode::read).get_thumbnail().clone();
    }

    sandbox box_;
};

// A preview alone is not enough. The frame has a usable 8-bit picture, yet without a cube the file
// stays without a thumbnail.
TEST_F(CubeExportThumbnail, NoneWithoutACube)
{
    auto m = frame(1, false);
    add_preview(*m, cv::Scalar(0, 0, 255));
    cube_exporter(out())->apply(m);
    EXPECT_TRUE(thumbnail().empty());
}

// Three frames show the order of events. The 16-bit view fails and leaves the place free, the red
// one fills it, and the blue one comes too late. A failed thumbnail does not fail the export, so
// apply returns true for all three.
TEST_F(CubeExportThumbnail, FirstEightBitViewSetsIt)
{
    auto sixteen_bit = frame(1, true);
    add_preview(*sixteen_bit, cv::Scalar(0, 0, 255), CV_16U);
    auto red = frame(2, true);
    add_preview(*red, cv::Scalar(0, 0, 255));
    auto blue = frame(3, true);
    add_preview(*blue, cv::Scalar(255, 0, 0));
    {
        auto exporter = cube_exporter(out());
        test::scoped_recording_sink log;
        for (const auto& m : {sixteen_bit, red, blue}) {
            EXPECT_TRUE(exporter->apply(m));
        }
        EXPECT_EQ(count_of(log.texts(), "Creating Thumbnail failed"), 1U);
        EXPECT_EQ(count_of(log.texts(), "Thumbnail written!"), 1U);
    }
    // OpenCV orders the channels blue, green, red, so (0, 0, 255) is the red frame; the blue one
    // would read (255, 0, 0).
    EXPECT_EQ(thumbnail().at<cv::Vec3b>(128, 128), cv::Vec3b(0, 0, 255));
}

TEST_F(CubeExportThumbnail, PanImageServesWithoutPreview)
{
    auto m = frame(1, true);
    m->addDataElement(data::literals::pan_name,
                      {data::GenericData<std::uint8_t>::create(cv::Mat(8, 8, CV_8UC1, cv::Scalar::all(77)),
                                                               data::MemoryFactory::FactoryArgs{})});
    cube_exporter(out())->apply(m);
    // The source image is 8 by 8 pixels, so position (10, 10) exists only because the thumbnail is
    // enlarged. The single gray value 77 is repeated in all three channels.
    EXPECT_EQ(thumbnail().at<cv::Vec3b>(10, 10), cv::Vec3b(77, 77, 77));
}

TEST_F(CubeExportThumbnail, GrayViewOfTheCubeServesWithoutPreviewOrPan)
{
    cube_exporter(out())->apply(frame(1, true));
    const cv::Mat written = thumbnail();
    // Has to stop the test when there is no image, because reading a pixel of an empty matrix is
    // invalid.
    ASSERT_FALSE(written.empty());
    const auto pixel = written.at<cv::Vec3b>(128, 128);
    // Checks for equal channels and not for a value, since the brightness depends on how the cube
    // is turned into a gray view.
    EXPECT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]);  // gray
}

// The raw frame is exported without a cube and sets nothing. The processed version has the same
// run and sequence number, so it matches the open file and may add the picture later.
TEST_F(CubeExportThumbnail, ProcessedMeasurementOfferedAfterItsExportSetsIt)
{
    {
        auto exporter = cube_exporter(out());
        auto raw = frame(1, false);
        exporter->apply(raw);
        auto processed = frame(1, true);
        add_preview(*processed, cv::Scalar(0, 255, 0));
        exporter->notify_thumbnail(processed);
    }
    EXPECT_EQ(thumbnail().at<cv::Vec3b>(128, 128), cv::Vec3b(0, 255, 0));
}

TEST_F(CubeExportThumbnail, OffersThatDoNotBelongAreSkipped)
{
    // Has everything a thumbnail needs, so the run number 8 against the open run 7 is what gets it
    // refused.
    auto other_run = recorded_frame(box_.root(), "x", FrameSpec{.video = 8});
    add_cube(*other_run);
    add_preview(*other_run, cv::Scalar(0, 255, 0));
    {
        auto exporter = cube_exporter(out());
        exporter->apply(frame(1, false));
        test::scoped_recording_sink log;
        exporter->notify_thumbnail(other_run);
        EXPECT_EQ(count_of(log.texts(), "Skipping thumbnail setting, measurement and session don't match!"), 1U);
    }
    EXPECT_TRUE(thumbnail().empty());

    // Measurement files have no session file to take it.
    auto files = cube_exporter(box_.root() / "files", CubeArgs{.session_file = false});
    test::scoped_recording_sink log;
    files->notify_thumbnail(other_run);
    EXPECT_EQ(count_of(log.texts(), "Skipping thumbnail setting, measurement and session don't match!"), 1U);
}

}  // namespace
}  // namespace halvex::processing::testing
