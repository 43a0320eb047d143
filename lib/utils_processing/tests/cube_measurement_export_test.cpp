// Measurement files written by the cube exporter, with the "Calibration" folder beside them.
#include <halvex/processing/cube_exporter.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "cube_export_fixtures.hpp"

namespace halvex::processing::testing {
namespace cube_measurement_export_test {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t reference_time_ns = std::int64_t{1700000000} * 1000000000;

class CubeMeasurementExport : public ::testing::Test {
protected:
    fs::path src() const { return box_.root() / "src"; }
    fs::path out() const { return box_.root() / "out"; }
    fs::path calib() const { return out() / "Calibration"; }

    // Takes the arguments by value and switches session files off whatever the caller passed, so a
    // test sets only the options it is about.
    std::unique_ptr<CubeExporter> exporter(CubeArgs args = {}) const
    {
        args.session_file = false;
        return cube_exporter(out(), args);
    }

    sandbox box_;
};

// Follows one export into the calibration folder, reads the stored file back, then tampers with
// the files there and exports twice more to see that they are not written again.
TEST_F(CubeMeasurementExport, CalibrationFolderHoldsCalibrationAndReferences)
{
    auto first = recorded_frame(src(), "m1");
    write_reference(src(), "white", 200);
    first->addDataElement("white_ref",
                          {std::make_shared<data::MeasurementRefData>("white", src().string(), reference_time_ns)});
    auto exp = exporter();
    EXPECT_TRUE(exp->apply(first));
    EXPECT_EQ(text_of(calib() / factory_name), test_calibration(true)->stored_calibration);
    EXPECT_EQ(text_of(calib() / delta_name), *test_calibration(true)->stored_delta);
    EXPECT_EQ(raw_value(std::make_shared<Measurement>((calib() / "white.qv3").string(), true)), 200);

    const auto stored = std::make_shared<Measurement>((out() / "m1.qv3").string(), true);
    // The cast also checks the kind: in a measurement file the reference has to be an item that
    // names another file, not one inside a session file.
    const auto white = std::dynamic_pointer_cast<const data::MeasurementRefData>(stored->getData().at("white_ref")[0]);
    ASSERT_TRUE(white);
    // The item was created with the source folder. In the stored file it points to the saved copy,
    // so the export can be used without the source folder.
    EXPECT_EQ(white->get_folder(), calib().string());
    EXPECT_EQ(white->get_name(), "white");
    // The stored file finds its calibration beside it.
    stored->read_calib_file();
    EXPECT_EQ(stored->getCalibFile()->stored_calibration, test_calibration(true)->stored_calibration);

    // Files already there are left alone.
    fs::resize_file(calib() / factory_name, 3);
    write_reference(calib(), "white", 7);
    EXPECT_TRUE(exp->apply(recorded_frame(src(), "m2")));
    EXPECT_EQ(fs::file_size(calib() / factory_name), 3U);
    EXPECT_TRUE(fs::exists(out() / "m2.qv3"));
    // The second frame had no white item, so it tested the calibration file alone. This one names
    // the source file with value 200, and the 7 in the calibration folder must still survive.
    auto third = recorded_frame(src(), "m3");
    third->addDataElement("white_ref",
                          {std::make_shared<data::MeasurementRefData>("white", src().string(), reference_time_ns)});
    EXPECT_TRUE(exp->apply(third));
    EXPECT_EQ(raw_value(std::make_shared<Measurement>((calib() / "white.qv3").string(), true)), 7);
}

// The delta file is optional: a calibration without that part must not leave an empty file behind.
TEST_F(CubeMeasurementExport, CalibrationWithoutDeltaGivesOnlyTheFactoryFile)
{
    EXPECT_TRUE(exporter()->apply(recorded_frame(src(), "m", {}, test_calibration(false))));
    EXPECT_TRUE(fs::exists(calib() / factory_name));
    EXPECT_FALSE(fs::exists(calib() / delta_name));
}

TEST_F(CubeMeasurementExport, CalibrationIsFoundUpTheTargetFolder)
{
    // The frame carries no calibration object, so the one placed below the target folder
    // beforehand is what lets this export succeed.
    box_.dir().write("out/Calibration/" + factory_name, "<found/>");
    EXPECT_TRUE(exporter()->apply(recorded_frame(src(), "m", {}, nullptr)));
    EXPECT_TRUE(fs::exists(out() / "m.qv3"));
}

TEST_F(CubeMeasurementExport, MissingCalibrationFailsAndWritesNoFile)
{
    // Neither the frame nor the target folder offers a calibration. The exception has to come
    // before the measurement is written, or a file without calibration would remain.
    EXPECT_THROW(exporter()->apply(recorded_frame(src(), "m", {}, nullptr)), common::exception_file_not_found);
    EXPECT_FALSE(fs::exists(out() / "m.qv3"));
}

TEST_F(CubeMeasurementExport, ExistingFileIsKeptAndReportedUnlessOverwriting)
{
    EXPECT_TRUE(exporter()->apply(recorded_frame(src(), "m")));
    const auto size = fs::file_size(out() / "m.qv3");
    auto bigger = recorded_frame(src(), "m");
    add_cube(*bigger);
    // Replaces all items by the cube alone, so the raw frame is gone and the stored size must
    // change. The check after overwriting therefore asks for a different size, not a larger one.
    bigger->set_Data({{"cube", bigger->getData().at("cube")}});
    // Refusing to overwrite is reported by the return value and not by an exception; the unchanged
    // size shows that the first file stayed.
    EXPECT_FALSE(exporter()->apply(bigger));
    EXPECT_EQ(fs::file_size(out() / "m.qv3"), size);
    EXPECT_TRUE(exporter(CubeArgs{.overwrite = true})->apply(bigger));
    EXPECT_NE(fs::file_size(out() / "m.qv3"), size);
}

// Measurement files are written within apply, so nothing is left waiting afterwards, and flush has
// to cope with having nothing to do.
TEST_F(CubeMeasurementExport, QueueIsAlwaysEmpty)
{
    auto exp = exporter();
    exp->apply(recorded_frame(src(), "m"));
    EXPECT_EQ(exp->get_queue_used(), 0U);
    exp->flush();
}

// The base name joins the name of the session file and that of the measurement: "run_007" and
// "run_m1" give "run_007_run_m1".
TEST_F(CubeMeasurementExport, NameOfAFrameFromASessionFileIsItsExportBaseName)
{
    cube_exporter(src())->apply(recorded_frame(src(), "run_m1"));
    const SessionFile source(src() / "run_007.qv3s", SessionFile::IOmode::read);
    auto frame = source.read(0, SessionFile::ReadType::stored_frames);
    frame->setCalibFile(nullptr);  // read again from the source file
    EXPECT_TRUE(exporter()->apply(frame));
    // The session file's name holds "run", not the whole measurement name, so both are kept.
    EXPECT_TRUE(fs::exists(out() / "run_007_run_m1.qv3"));
    // The calibration object was removed from the frame, so this text can only have come from the
    // session file it was read from.
    EXPECT_EQ(text_of(calib() / factory_name), test_calibration(true)->stored_calibration);
}

// ---- Calibration files that cannot be written ---------------------------------------------------------------
struct UnwritableCase {
    const char* name;
    // Brings the target folder into a state in which the calibration cannot be stored, before the
    // exporter is created.
    void (*prepare)(const fs::path& out);
};

class CubeMeasurementExportUnwritable : public CubeMeasurementExport,
                                        public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(CubeMeasurementExportUnwritable, FailsBeforeTheMeasurementIsSaved)
{
    GetParam().prepare(out());
    EXPECT_THROW(exporter()->apply(recorded_frame(src(), "m")), common::exception_filesystem);
    EXPECT_FALSE(fs::exists(out() / "m.qv3"));
}

INSTANTIATE_TEST_SUITE_P(Calibration, CubeMeasurementExportUnwritable,
                         ::testing::Values(UnwritableCase{"folder_is_a_file",
                                                          [](const fs::path& out) {
                                                              // A plain file takes the name of the calibration
                                                              // folder, so the folder cannot be created. The
                                                              // parent has to exist first, or the stream could not
                                                              // create that file.
                                                              fs::create_directories(out);
                                                              std::ofstream(out / "Calibration") << "x";
                                                          }}),
                         [](const auto& row) { return std::string(row.param.name); });

// A calibration file that cannot be written (a folder holds its name) costs only that file: the measurement is
// stored, the other calibration file is written, and a warning names the one missing.
TEST_F(CubeMeasurementExport, CalibrationFileThatCannotBeWrittenDoesNotStopTheExport)
{
    // The folder inside keeps the one bearing the file's name from being empty, so it cannot
    // simply be removed to make room for the file.
    fs::create_directories(calib() / factory_name / "inside");
    const halvex::test::scoped_recording_sink sink;
    EXPECT_TRUE(exporter()->apply(recorded_frame(src(), "m")));
    EXPECT_TRUE(fs::is_regular_file(out() / "m.qv3"));
    EXPECT_TRUE(fs::is_directory(calib() / factory_name));
    EXPECT_EQ(text_of(calib() / delta_name), *test_calibration(true)->stored_delta);
    // The warning has to carry the full path and appear once; the measurement itself is stored, so
    // this is the sign that something is missing.
    EXPECT_EQ(count_of(halvex::test::texts_at(sink, common::level::warning),
                       "Could not write calibration file '" + (calib() / factory_name).string() + "'."),
              1U);
}

// ---- Full export ---------------------------------------------------------------------------------------------
struct FullExportCase {
    const char* name;
    bool full_export;
    // Whether the derived item is expected in the stored file; the other expectations are the same
    // for both rows.
    bool derived_kept;
};

class CubeMeasurementExportFull : public CubeMeasurementExport, public ::testing::WithParamInterface<FullExportCase> {};

TEST_P(CubeMeasurementExportFull, StoredFileHoldsWhatPersists)
{
    auto m = recorded_frame(src(), "m");
    add_persistence_items(*m);
    EXPECT_TRUE(exporter(CubeArgs{.full_export = GetParam().full_export})->apply(m));
    const Measurement stored((out() / "m.qv3").string(), true);
    EXPECT_TRUE(stored.has_tag("permanent"));
    EXPECT_TRUE(stored.has_tag("raw_info"));
    EXPECT_EQ(stored.has_tag("derived"), GetParam().derived_kept);
    // Full export widens what is stored but does not lift every limit: the "plugin" item stays out
    // in both rows.
    EXPECT_FALSE(stored.has_tag("plugin"));
    EXPECT_TRUE(m->has_tag("plugin"));  // the caller's measurement keeps everything
}

INSTANTIATE_TEST_SUITE_P(Trim, CubeMeasurementExportFull,
                         ::testing::Values(FullExportCase{"off", false, false}, FullExportCase{"on", true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace cube_measurement_export_test
}  // namespace halvex::processing::testing
