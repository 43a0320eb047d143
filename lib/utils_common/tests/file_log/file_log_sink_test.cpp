// The file log decides once per process, from the working directory and the executable's directory, whether
// it writes. Each case therefore runs a small child program in a fresh directory of its own.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <halvex/test/build_paths.hpp>
#include <halvex/test/temp_directory.hpp>

namespace {

namespace fs = std::filesystem;

const fs::path child_program = halvex::test::file_log_child_program();
// Initialised after child_program, from which it is taken. The log file is expected to carry this
// name with .log appended.
const std::string child_name = child_program.stem().string();

// Binary mode keeps the bytes as written. A file that cannot be opened yields an empty string, so
// a missing log shows up as a failed search in the caller.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ChildRun {
    // Stays -1 when the fork or the wait fails or a signal ends the child, so a check for 0 fails
    // in those cases too.
    int exit_code = -1;
    std::string out;
    std::string err;
};

class FileLog : public ::testing::Test {
protected:
    // The child changes into this directory before it starts the program, so it has to exist
    // first.
    void SetUp() override { fs::create_directories(dir_ / "work"); }

    /// Runs `program` with `work` as working directory; standard output and error are kept.
    ChildRun run(const fs::path& program, const std::string& marker)
    {
        const auto out_path = dir_ / "stdout.txt";
        const auto err_path = dir_ / "stderr.txt";
        const pid_t pid = ::fork();
        // The child leaves through _exit on failure: returning would run the fixture's cleanup in
        // a second process and remove the directory the parent still uses. Code 126 means the
        // redirection or chdir failed, 127 that the program could not be started.
        if (pid == 0) {
            // O_TRUNC keeps a second run in the same test from mixing its output with the first.
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir((dir_ / "work").c_str()) != 0) {
                ::_exit(126);
            }
            ::execl(program.c_str(), program.c_str(), marker.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ChildRun result;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            result.exit_code = WEXITSTATUS(status);
        }
        // Read only after waitpid, when the child has finished writing.
        result.out = read_file(out_path);
        result.err = read_file(err_path);
        return result;
    }

    /// A copy of the child program in a directory of its own, so a "log.cfg" beside it concerns it alone.
    fs::path copied_program()
    {
        const auto bin = dir_ / "bin";
        fs::create_directories(bin);
        const auto copy = bin / child_program.filename();
        fs::copy_file(child_program, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    halvex::test::temp_directory directory_;
    const fs::path& dir_ = directory_.path();
};

TEST_F(FileLog, ConfigBelowTheWorkingDirectoryWritesEveryLevelThere)
{
    fs::create_directories(dir_ / "work" / ".vurex");
    std::ofstream(dir_ / "work" / ".vurex" / "log.cfg");  // empty: only its presence counts
    // The original program suffices here, as a config below the working directory takes precedence
    // over one beside the program.
    const auto child = run(child_program, "one");
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_NE(child.out.find("enabled=1"), std::string::npos);
    EXPECT_NE(child.out.find("bad_level=refused"), std::string::npos);
    // spdlog's own default logger and registry belong to the host application and stay as they were.
    EXPECT_NE(child.out.find("default_logger_kept=1"), std::string::npos);
    EXPECT_NE(child.out.find("registry_untouched=1"), std::string::npos);

    const auto log = read_file(dir_ / "work" / ".vurex" / (child_name + ".log"));
    // The time stamp varies, so only its shape is matched: date with points, time with colons,
    // three digits of fraction and a space.
    const std::string stamp = R"(\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )";
    for (const auto& line : {"[critical] fatal one", "[error] error one", "[warning] warning one", "[info] info one",
                             "[debug] debug one", "[warning] translated one"}) {
        // Only the brackets need escaping: [info] info one becomes \[info\] info one, since an
        // unescaped [info] would match a single character.
        const std::string escaped = std::regex_replace(std::string(line), std::regex(R"([\[\]])"), R"(\$&)");
        // The line start and the closing newline pin the whole line, so the translated record must
        // appear without its domain name.
        EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + stamp + escaped + "\n"))) << line << " in\n" << log;
    }
}

TEST_F(FileLog, WithoutConfigNothingIsWritten)
{
    const auto program = copied_program();
    const auto child = run(program, "none");
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_NE(child.out.find("enabled=0"), std::string::npos);
    EXPECT_NE(child.out.find("bad_level=accepted"), std::string::npos);  // a disabled sink ignores the level
    EXPECT_FALSE(fs::exists(dir_ / "work" / ".vurex"));
    EXPECT_FALSE(fs::exists(program.parent_path() / (child_name + ".log")));
}

TEST_F(FileLog, DirectoryNamedConfigBesideTheProgramLogsThereAndASecondRunTruncates)
{
    const auto program = copied_program();
    // Even a directory of this name switches the log on.
    fs::create_directories(program.parent_path() / "log.cfg");
    ASSERT_EQ(run(program, "first").exit_code, 0);
    const auto second = run(program, "second");
    ASSERT_EQ(second.exit_code, 0) << second.err;

    const auto log = read_file(program.parent_path() / (child_name + ".log"));
    EXPECT_NE(log.find("[info] info second\n"), std::string::npos) << log;
    // The marker is part of the records, so finding no trace of the first one shows that the
    // second run emptied the file.
    EXPECT_EQ(log.find("first"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir_ / "work" / ".vurex"));
}

TEST_F(FileLog, WorkingDirectoryConfigWinsOverTheProgramsOne)
{
    const auto program = copied_program();
    std::ofstream(program.parent_path() / "log.cfg");
    fs::create_directories(dir_ / "work" / ".vurex");
    std::ofstream(dir_ / "work" / ".vurex" / "log.cfg");
    ASSERT_EQ(run(program, "both").exit_code, 0);
    EXPECT_TRUE(fs::exists(dir_ / "work" / ".vurex" / (child_name + ".log")));
    EXPECT_FALSE(fs::exists(program.parent_path() / (child_name + ".log")));
}

TEST_F(FileLog, UnopenableFileIsReportedAndTheProgramGoesOn)
{
    fs::create_directories(dir_ / "work" / ".vurex" / (child_name + ".log"));  // a directory where the file goes
    std::ofstream(dir_ / "work" / ".vurex" / "log.cfg");
    const auto child = run(child_program, "blocked");
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_NE(
        child.err.find("FATAL ERROR Could not open log file '.vurex/" + child_name + ".log' for writing.\n Reason: "),
        std::string::npos)
        << child.err;
    // Exit code 0 and enabled=0 together show that a log file that cannot be opened disables the
    // sink without stopping the program.
    EXPECT_NE(child.out.find("enabled=0"), std::string::npos);
}

}  // namespace
