// The legacy search for a calibration file: its order over a temporary tree, and the names it refuses to look up.
// Every test changes the working directory, so each runs in its own process (ctest starts one per test).
#include <halvex/data/calib_file_path.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace halvex::data {
namespace {
namespace fs = std::filesystem;

// The accepted shape, as the refused names further down show by changing one part at a time:
// "init_", then 32 lower-case hexadecimal digits, then ".daq".
const std::string name = "init_0123456789abcdef0123456789abcdef.daq";

// A tree root/work (the working directory) and root/a/b (the start folder); `files` are paths below root.
class CalibFilePath : public ::testing::Test {
protected:
    // The working directory and the start folder lie in separate branches below root, so the path
    // returned tells which part of the search found the file. The start folder has to exist before
    // a test runs, because some tests place nothing in it.
    void SetUp() override
    {
        fs::create_directories(root() / "work");
        fs::create_directories(start());
        ASSERT_EQ(::chdir((root() / "work").c_str()), 0);
    }
    // Runs before dir_ is destroyed, so the process no longer stands inside the tree when its
    // owner goes away.
    void TearDown() override { ASSERT_EQ(::chdir(fs::temp_directory_path().c_str()), 0); }

    const fs::path& root() const { return dir_.path(); }
    fs::path start() const { return root() / "a" / "b"; }
    // Parent folders are made first because std::ofstream creates a file but no folders. The
    // content is arbitrary: the tests compare paths and never read it.
    void place(const fs::path& relative) const
    {
        fs::create_directories((root() / relative).parent_path());
        std::ofstream(root() / relative) << "x";
    }

    // The not-found error: "File not found", the name and the start folder, error code 0.
    static void expect_not_found(const std::string& file_name, const fs::path& start_folder)
    {
        // A path returned normally reaches ADD_FAILURE. An exception of another type is not caught
        // here, so GoogleTest reports it as a failure of the test.
        try {
            find_calib_file_path(file_name, start_folder);
            ADD_FAILURE() << "found " << file_name;
        } catch (const fs::filesystem_error& error) {
            EXPECT_NE(std::string(error.what()).find("File not found"), std::string::npos) << error.what();
            EXPECT_EQ(error.path1(), fs::path(file_name));
            EXPECT_EQ(error.path2(), start_folder);
            // Value 0 means that the error carries no operating system code: the search itself
            // reports the miss, not a failed system call.
            EXPECT_EQ(error.code().value(), 0);
        }
    }

    testing::TempDir dir_;
};

struct Precedence {
    // Becomes the last part of the test's name, so it must be unique in its list and hold just
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> files;  // below root
    const char* expected;            // folder below root ending in "/"; "./" the working directory; "" none
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class CalibFilePathOrder : public CalibFilePath, public ::testing::WithParamInterface<Precedence> {};

TEST_P(CalibFilePathOrder, FindsTheFirstInSearchOrder)
{
    // All candidates exist before the one search, so the path returned shows which of them wins.
    for (const auto& file : GetParam().files) {
        place(file);
    }
    const std::string expected = GetParam().expected;
    if (expected.empty()) {
        expect_not_found(name, start());
    } else if (expected == "./") {
        // A hit in the working directory comes back relative, as "./init_...", while the others
        // are below the absolute root. fs::path compares element by element, so the bare name
        // without "./" would not be equal.
        EXPECT_EQ(find_calib_file_path(name, start()), fs::path("./" + name));
    } else {
        EXPECT_EQ(find_calib_file_path(name, start()), root() / (expected + name));
    }
}

// Together the rows fix the order: the working directory, then for each level from the start
// folder upwards its Calibration folder and after it the level itself. In the second row both a/b/
// and a/b/Calibration/ hold the file and the latter wins; in the third, a/b/ still beats
// a/Calibration/.
INSTANTIATE_TEST_SUITE_P(
    Tree, CalibFilePathOrder,
    ::testing::Values(
        Precedence{"working_directory_first", {"work/" + name, "a/b/Calibration/" + name, "a/b/" + name}, "./"},
        Precedence{
            "calibration_folder_before_its_level", {"a/b/" + name, "a/b/Calibration/" + name}, "a/b/Calibration/"},
        Precedence{"nearer_level_before_farther_calibration_folder", {"a/b/" + name, "a/Calibration/" + name}, "a/b/"},
        Precedence{"nearer_calibration_folder_before_farther",
                   {"Calibration/" + name, "a/Calibration/" + name},
                   "a/Calibration/"},
        Precedence{"level_above_the_start", {"a/" + name}, "a/"},
        Precedence{"absent_everywhere", {"a/b/Calibration/other"}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct Refused {
    const char* name;
    // A function and not a string, because the absolute name depends on the temporary root, known
    // only while the test runs. The lambdas capture nothing, which lets them convert to this plain
    // pointer.
    std::string (*file_name)(const fs::path& root);
    const char* placed;  // a file below root that the refused name would reach
};

class CalibFilePathRefuses : public CalibFilePath, public ::testing::WithParamInterface<Refused> {};

TEST_P(CalibFilePathRefuses, NamesOfAnotherShape)
{
    // The file really exists where the name would lead, so the not-found error comes from the
    // refusal and not from an empty tree. For example, "../" plus the name, seen from a/b, is the
    // file placed in a/.
    place(GetParam().placed);
    place(std::string("work/") + GetParam().placed);
    expect_not_found(GetParam().file_name(root()), start());
}

// Each row breaks the accepted shape in one way. The absolute path matters because joining a
// folder with an absolute path by operator/ gives the absolute path alone, which would step out of
// the search folders.
INSTANTIATE_TEST_SUITE_P(
    Names, CalibFilePathRefuses,
    ::testing::Values(Refused{"parent_folder", [](const fs::path&) { return "../" + name; },
                              "a/init_0123456789abcdef0123456789abcdef.daq"},
                      Refused{"absolute_path", [](const fs::path& root) { return (root / name).string(); },
                              "init_0123456789abcdef0123456789abcdef.daq"},
                      Refused{"upper_case_digits",
                              [](const fs::path&) { return std::string("init_0123456789ABCDEF0123456789ABCDEF.daq"); },
                              "a/b/init_0123456789ABCDEF0123456789ABCDEF.daq"},
                      Refused{"thirty_one_digits",
                              [](const fs::path&) { return std::string("init_0123456789abcdef0123456789abcde.daq"); },
                              "a/b/init_0123456789abcdef0123456789abcde.daq"},
                      Refused{"factory_file_name", [](const fs::path&) { return std::string("init.xml"); },
                              "a/b/init.xml"},
                      Refused{"other_extension",
                              [](const fs::path&) { return std::string("init_0123456789abcdef0123456789abcdef.dac"); },
                              "a/b/init_0123456789abcdef0123456789abcdef.dac"}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
}  // namespace halvex::data
