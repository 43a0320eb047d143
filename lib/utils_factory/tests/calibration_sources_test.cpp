// The loaders of the calibration cache, one table over the contents of a directory or a session-file string: what
// loads, its id, its stored forms, and the warning and error lines; then the legacy layout beside measurements.
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/symmetric_encryption.hpp>

#include "calibration_cache_pimpl.hpp"
#include "factory_test_support.hpp"
#include "test_calibration_support.hpp"
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/temp_directory.hpp>

namespace halvex::factory {
namespace {
namespace fs = std::filesystem;
namespace testcalib = tools::testcalib;
using common::level;
using Loader = CalibrationCache::pimpl;

// The leading blank belongs to the marker, so that cutting it out leaves a well-formed start tag.
const std::string without_key_marker = " annotation_key=\"simproduct-delta\"";

std::string document_without_key()
{
    std::string text = test::sample_document();
    // The sample must contain the marker: if it didn't, find would give npos and erase would throw
    // out_of_range.
    text.erase(text.find(without_key_marker), without_key_marker.size());
    return text;
}

// The input of one row: a directory, or a calibration string with an optional delta string.
struct Source {
    // Used only when calibration holds no value; the string rows leave it empty.
    fs::path directory;
    std::optional<std::string> calibration;
    std::optional<std::string> delta;
};

// What a loaded row must hold. `stored_calibration` and `stored_delta` are compared with the given values; the
// id with "init_" + MD5(`hashed`) + `extension`.
struct Expected {
    // The plain text of the document, followed by the plain text of the delta if the delta takes
    // part. For an encrypted source this differs from the stored bytes.
    std::string hashed;
    std::string extension;
    std::string stored_calibration;
    // No value and an empty string are different results here, and the rows tell them apart.
    std::optional<std::string> stored_delta;
    fs::path path;
};

struct LoaderRow {
    const char* name;
    // Receives a path that doesn't exist yet; the row creates the directory, or leaves it out on
    // purpose.
    std::function<Source(const fs::path& folder)> make;
    // Receives the same source that was loaded, so a row can read the expected bytes from the
    // files it made.
    std::function<Expected(const Source& source)> expected;  // empty: the load fails
    const char* error;                                       // message of the exception_base, or "" for another
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
};

class CalibrationLoaders : public ::testing::TestWithParam<LoaderRow> {
protected:
    // The key has to be in place before the test body runs, because the rows encrypt and decrypt
    // with it.
    void SetUp() override { test::use_test_key(); }
    test::temp_directory directory_;
};

// The delta is passed on only with a calibration string; the directory loader looks for its delta
// file itself. An empty but present string would still take the first way.
std::shared_ptr<Calibration> load(const Source& source)
{
    if (source.calibration) {
        return Loader::load_from_encrypted_string(*source.calibration, source.delta);
    }
    return Loader::load_from_factory_directory(source.directory);
}

TEST_P(CalibrationLoaders, LoadOneSource)
{
    const LoaderRow& row = GetParam();
    // The source is made before the sink exists, so the recorded lines come from the load and not
    // from preparing the files.
    const Source source = row.make(directory_.path() / "calibration");
    test::scoped_recording_sink sink;
    if (row.expected) {
        const auto calibration = load(source);
        const Expected expected = row.expected(source);
        EXPECT_EQ(calibration->getUniqueId(), test::expected_id(expected.hashed, expected.extension));
        // The id is kept in two places, in the calibration and in its file record, and both must
        // agree.
        EXPECT_EQ(calibration->get_calib_file()->unique_id, calibration->getUniqueId());
        EXPECT_EQ(calibration->get_calib_file()->stored_calibration, expected.stored_calibration);
        EXPECT_EQ(calibration->get_calib_file()->stored_delta, expected.stored_delta);
        EXPECT_EQ(calibration->path(), expected.path);
    } else {
        try {
            load(source);
            ADD_FAILURE() << "the load succeeded";
        } catch (const common::exception_base& error) {
            // The program's own exceptions are compared by message id. Another std::exception is
            // accepted only in a row whose error is "", so a foreign exception can't pass for an
            // expected message.
            EXPECT_EQ(get_msgid(error.message()), row.error);
        } catch (const std::exception& error) {
            EXPECT_STREQ("", row.error) << error.what();
        }
    }
    // The lines are compared for loads that succeed as well, so an unexpected warning fails a row
    // even when its calibration is right.
    EXPECT_EQ(test::texts_at(sink, level::warning), row.warnings);
    // The text of a foreign exception is the cryptographic library's own; only its presence is compared.
    std::vector<std::string> errors;
    for (const auto& text : test::texts_at(sink, level::error)) {
        // Searching with rfind from position 0 tests for the prefix only. The matching line is cut
        // to a fixed text, while its place among the other lines is still compared.
        errors.push_back(text.rfind("std::exception details: ", 0) == 0 ? "std::exception details" : text);
    }
    EXPECT_EQ(errors, row.errors);
}

// Copies one made directory; a row changes the copy.
Source made(const std::string& kind, const fs::path& folder)
{
    // The row works on a copy, so the shared made directories stay unchanged for the other tests.
    test::copy_made(kind, folder);
    return {folder, std::nullopt, std::nullopt};
}

std::string bytes(const fs::path& path)
{
    return testcalib::read_file(path);
}

// These are the lines for a path that exists but holds no calibration. A path that doesn't exist
// fails earlier, with another message and no error line.
const std::vector<std::string> load_failed{"Could not load calibration", "Factory file not found."};
// A delta that does not open: the reader's line, then the cryptographic exception, handled and rethrown.
const std::vector<std::string> delta_failed{"Could not read Annotation File.", "std::exception details",
                                            "Could not load calibration", "Caught std::exception."};

INSTANTIATE_TEST_SUITE_P(
    Sources, CalibrationLoaders,
    ::testing::Values(
        LoaderRow{"daq_beside_xml",
                  [](const fs::path& folder) {
                      auto source = made("encrypted", folder);
                      // Now init.daq and init.xml lie side by side. The .daq file is chosen, and
                      // the warning names it.
                      fs::copy_file(test::made_calibrations / "plain" / "init.xml", folder / "init.xml");
                      return source;
                  },
                  [](const Source& s) {
                      // The id is made from the decrypted text, while the stored form stays the
                      // encrypted bytes of the file.
                      return Expected{test::sample_document(), ".daq", bytes(s.directory / "init.daq"), std::nullopt,
                                      s.directory / "init.daq"};
                  },
                  "",
                  {"Multiple calibrations detected. Selecting 'init.daq'"},
                  {}},
        LoaderRow{"xml_only",
                  [](const fs::path& folder) { return made("plain", folder); },
                  [](const Source& s) {
                      // A plain document is stored as its text: recordings carry it.
                      return Expected{test::sample_document(), ".xml", test::sample_document(), std::nullopt,
                                      s.directory / "init.xml"};
                  },
                  "",
                  {},
                  {}},
        LoaderRow{"dac_only",
                  [](const fs::path& folder) {
                      auto source = made("delta", folder);
                      // Only init.dac is left, and a delta alone does not count as a calibration.
                      fs::remove(folder / "init.daq");
                      return source;
                  },
                  nullptr,
                  "Factory file not found.",
                  {},
                  load_failed},
        LoaderRow{"regular_file_instead_of_directory",
                  [](const fs::path& folder) {
                      // The file is written beside the folder, and its own path is then given as
                      // the directory.
                      testcalib::write_file(folder.parent_path() / "file", "x");
                      return Source{folder.parent_path() / "file", std::nullopt, std::nullopt};
                  },
                  nullptr,
                  "Factory file not found.",
                  {},
                  load_failed},
        LoaderRow{"missing_directory",
                  [](const fs::path& folder) {
                      // The folder itself was not created either, so no part of this path below
                      // the temporary directory exists.
                      return Source{folder / "missing", std::nullopt, std::nullopt};
                  },
                  nullptr,
                  "Factory directory could not be located.",
                  {},
                  {}},
        LoaderRow{"dac_beside_document_without_key",
                  [](const fs::path& folder) {
                      auto source = made("delta", folder);
                      fs::remove(folder / "init.daq");
                      // The document names no annotation key, so the init.dac that is still there
                      // is left out: it is neither stored nor hashed, and no warning is given.
                      testcalib::write_file(folder / "init.xml", document_without_key());
                      return source;
                  },
                  [](const Source& s) {
                      return Expected{document_without_key(), ".xml", document_without_key(), std::nullopt,
                                      s.directory / "init.xml"};
                  },
                  "",
                  {},
                  {}},
        LoaderRow{"delta_joins_the_id",
                  [](const fs::path& folder) { return made("delta", folder); },
                  [](const Source& s) {
                      // The id is "init_", then the MD5 of the document text with the delta text
                      // directly after it, then ".daq". The same document without a delta
                      // therefore has another id. Both files are stored in their encrypted form.
                      return Expected{test::sample_document() + test::sample_delta(), ".daq",
                                      bytes(s.directory / "init.daq"), bytes(s.directory / "init.dac"),
                                      s.directory / "init.daq"};
                  },
                  "",
                  {},
                  {}},
        LoaderRow{
            "damaged_daq",
            [](const fs::path& folder) {
                auto source = made("encrypted", folder);
                std::string damaged = bytes(folder / "init.daq");
                // XOR with a value other than zero is certain to change the byte, while the length
                // of the file stays the same.
                damaged[damaged.size() / 2] ^= 0x5a;
                testcalib::write_file(folder / "init.daq", damaged);
                return source;
            },
            nullptr,
            "Could not load calibration (init) file.",
            {},
            {"Could not read Factory File.", "Could not load calibration", "Could not load calibration (init) file."}},
        LoaderRow{"delta_under_another_key",
                  [](const fs::path& folder) {
                      auto source = made("delta", folder);
                      // This overwrites init.dac with a delta that is intact but encrypted under a
                      // different key, so only the key is wrong.
                      encrypt_annotation_file(test::sample_delta(), (folder / "init.dac").string(), "another key");
                      return source;
                  },
                  nullptr,
                  "",
                  {},
                  delta_failed},
        LoaderRow{"encrypted_string_with_delta",
                  [](const fs::path&) {
                      return Source{{},
                                    bytes(test::made_calibrations / "delta" / "init.daq"),
                                    bytes(test::made_calibrations / "delta" / "init.dac")};
                  },
                  [](const Source& s) {
                      // There is no file behind a string, so the path is just the id. The id
                      // itself is the one the directory with the same contents gets.
                      return Expected{
                          test::sample_document() + test::sample_delta(), ".daq", *s.calibration, s.delta,
                          fs::path(test::expected_id(test::sample_document() + test::sample_delta(), ".daq"))};
                  },
                  "",
                  {},
                  {}},
        LoaderRow{"plain_string",
                  [](const fs::path&) {
                      // The text is first tried as an encrypted calibration, which leaves the
                      // error line, and is then taken as a plain document with a warning. The load
                      // succeeds in spite of the error line.
                      return Source{{}, test::sample_document(), std::nullopt};
                  },
                  [](const Source&) {
                      // No delta was given, yet the stored delta is an empty string here, whereas
                      // the xml_only row, loaded from a directory, has none at all.
                      return Expected{test::sample_document(), ".xml", test::sample_document(), std::string(),
                                      fs::path(test::expected_id(test::sample_document(), ".xml"))};
                  },
                  "",
                  {"Using debug-mode factory calibration."},
                  {"Could not read Factory File."}},
        LoaderRow{"delta_string_beside_document_without_key",
                  [](const fs::path&) {
                      return Source{{},
                                    test::encrypt_with_test_key(document_without_key()),
                                    bytes(test::made_calibrations / "delta" / "init.dac")};
                  },
                  [](const Source& s) {
                      // Without a key in the document the delta stays out of the hash, but the
                      // given string is still stored. The directory loader stores no delta in the
                      // same case.
                      return Expected{document_without_key(), ".daq", *s.calibration, s.delta,
                                      fs::path(test::expected_id(document_without_key(), ".daq"))};
                  },
                  "",
                  {},
                  {}},
        LoaderRow{"damaged_delta_string",
                  [](const fs::path&) {
                      std::string delta = bytes(test::made_calibrations / "delta" / "init.dac");
                      // One changed bit in the last byte is enough for the delta to be rejected,
                      // with the same lines as for a wrong key.
                      delta.back() ^= 0x01;
                      return Source{{}, bytes(test::made_calibrations / "delta" / "init.daq"), delta};
                  },
                  nullptr,
                  "",
                  {},
                  delta_failed}),
    [](const auto& row) { return std::string(row.param.name); });

// A calibration file that is no regular file: a pipe must not block the load (and every calibration call waiting
// for the directory), a link to a device must not fill memory. Each is refused naming the file.
struct SpecialFileRow {
    const char* name;
    const char* kind;  // the made directory the row changes
    // A file name within the made directory; it must be the one the loader would read there, or
    // the replaced file would not be met.
    const char* file;  // the file it replaces
    bool pipe;         // a named pipe, else a link to /dev/zero
};

class CalibrationSpecialFiles : public ::testing::TestWithParam<SpecialFileRow> {
protected:
    void SetUp() override { test::use_test_key(); }
    test::temp_directory directory_;
};

// Each row swaps one file of a working directory for a pipe or a link and expects the load to stop
// with a message instead of reading. The alarm ends the whole test program if a read blocks, and
// alarm(0) cancels it after the load.
TEST_P(CalibrationSpecialFiles, AreRefusedNamingTheFile)
{
    const SpecialFileRow& row = GetParam();
    const fs::path folder = directory_.path() / "calibration";
    made(row.kind, folder);
    const fs::path file = folder / row.file;
    // The name must be free first: mkfifo and create_symlink both fail on an existing entry.
    fs::remove(file);
    if (row.pipe) {
        // Opening a pipe for reading normally waits until a writer opens it, and this test has no
        // writer.
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
        // /dev/zero gives bytes without end, so a loader reading up to the end of the file would
        // not stop.
        fs::create_symlink("/dev/zero", file);
    }
    ::alarm(120);  // a blocking read fails the test instead of hanging it
    try {
        Loader::load_from_factory_directory(folder);
        ADD_FAILURE() << "the load succeeded";
    } catch (const common::exception_filesystem& error) {
        // The message carries the full path of the replaced file, not only its name, and not the
        // target of the link.
        EXPECT_EQ(get_msgid(error.message()), "Calibration file '" + file.string() + "' is not a regular file.");
    }
    ::alarm(0);
}

// In the dac rows init.daq stays readable, so the refusal comes from the delta file. The daq and
// xml rows replace the calibration file itself.
INSTANTIATE_TEST_SUITE_P(Files, CalibrationSpecialFiles,
                         ::testing::Values(SpecialFileRow{"xml_pipe", "plain", "init.xml", true},
                                           SpecialFileRow{"xml_dev_zero", "plain", "init.xml", false},
                                           SpecialFileRow{"daq_pipe", "encrypted", "init.daq", true},
                                           SpecialFileRow{"daq_dev_zero", "encrypted", "init.daq", false},
                                           SpecialFileRow{"dac_pipe", "delta", "init.dac", true},
                                           SpecialFileRow{"dac_dev_zero", "delta", "init.dac", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CalibrationAnnotationKey, OnlyAnAttributeOfTheDocumentElement)
{
    // Text that is not XML gives no key instead of an exception.
    EXPECT_EQ(Loader::get_annotation_key("not xml <"), std::nullopt);
    EXPECT_EQ(Loader::get_annotation_key("<configuration/>"), std::nullopt);
    // The attribute counts only on an element named configuration, so the same attribute on
    // another root gives no key.
    EXPECT_EQ(Loader::get_annotation_key("<other annotation_key=\"k\"/>"), std::nullopt);
    // An empty attribute is still present: the result is an empty string, which differs from
    // having no attribute.
    EXPECT_EQ(Loader::get_annotation_key("<configuration annotation_key=\"\"/>"), std::string());
    EXPECT_EQ(Loader::get_annotation_key(test::sample_document()), std::string("simproduct-delta"));
}

// The legacy layout: a measurement names its calibration by id; the file lies in a "Calibration" folder above it.
class CalibrationLegacy : public ::testing::Test {
protected:
    // The start directory lies two levels below the temporary directory. A Calibration folder at
    // the top is found only by going up from session/measurements through session.
    void SetUp() override
    {
        test::use_test_key();
        fs::create_directories(directory_.path() / "session" / "measurements");
    }
    fs::path start() const { return directory_.path() / "session" / "measurements"; }
    test::temp_directory directory_;
};

TEST_F(CalibrationLegacy, LoadsTheNamedFileFromACalibrationFolderAbove)
{
    // The file is stored under its own id, so its name matches both the requested name and the
    // contents.
    const std::string id = test::expected_id(test::sample_document(), ".xml");
    directory_.write("Calibration/" + id, test::sample_document());
    const auto calibration = Loader::load_from_measurement_path_legacy(id, start());
    EXPECT_EQ(calibration->getUniqueId(), id);
    // The path is that of the file found on the way up, not one below the start directory.
    EXPECT_EQ(calibration->path(), directory_.path() / "Calibration" / id);
}

TEST_F(CalibrationLegacy, MissingOrForeignNamesAreNotLocated)
{
    const std::string id = test::expected_id(test::sample_document(), ".xml");
    // A Calibration folder with a valid document does exist, so the failures below come from the
    // requested names. The file is called init.xml, and a document with the right contents under
    // another name is not taken for the id.
    directory_.write("Calibration/init.xml", test::sample_document());
    // Seen from the Calibration folder, "../Calibration/init.xml" would lead to the existing file,
    // and it must be refused all the same. The name "x" is simply not there.
    for (const std::string& name : {id, std::string("../Calibration/init.xml"), std::string("x")}) {
        test::scoped_recording_sink sink;
        try {
            Loader::load_from_measurement_path_legacy(name, start());
            ADD_FAILURE() << name;
        } catch (const common::exception_file_not_found& error) {
            // The caller gets the same message for all the names; which name was missing appears
            // only in the debug line.
            EXPECT_EQ(get_msgid(error.message()),
                      "Factory context could not be located. Missing \"Calibration\" directory?");
        }
        // Exactly one debug line is expected for each name, with the name as it was given and the
        // directory where the search began.
        EXPECT_EQ(test::texts_at(sink, level::debug),
                  std::vector<std::string>{"Could not locate factory file '" + name + "' from directory '" +
                                           start().string() + "'!"});
    }
}
}  // namespace
}  // namespace halvex::factory
