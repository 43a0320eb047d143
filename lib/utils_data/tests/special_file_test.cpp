// Readers of files named from outside test a file's type before they open it: a named pipe or a device given as a
// measurement, session or side file is refused without being opened (opening a pipe wakes its writer; opening some
// devices has effects). inotify reports every open of the pipe, so the test needs no timing.
#include <array>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>

#include "../src/side_file_reader.hpp"
#include "test_support.hpp"

namespace halvex::data::testing {
namespace {

namespace fs = std::filesystem;

struct Reader {
    const char* name;
    const char* file;  // the pipe's name in the folder
    std::function<void(const fs::path& folder, const fs::path& pipe)> read;
};

void PrintTo(const Reader& row, std::ostream* out)
{
    *out << row.name;
}

class SpecialFileReaders : public ::testing::TestWithParam<Reader> {};

TEST_P(SpecialFileReaders, RefuseAPipeWithoutOpeningIt)
{
    TempDir dir;
    const fs::path pipe = dir.path() / GetParam().file;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0);
    EXPECT_THROW(GetParam().read(dir.path(), pipe), common::exception_base);
    std::array<char, 4096> events{};
    const ssize_t got = ::read(watch, events.data(), events.size());
    ::close(watch);
    EXPECT_LT(got, 1) << "the reader opened the pipe";
}

INSTANTIATE_TEST_SUITE_P(
    Readers, SpecialFileReaders,
    ::testing::Values(
        Reader{"measurement", "m.qv3", [](const fs::path&, const fs::path& pipe) { Measurement(pipe.string(), true); }},
        Reader{"session", "s.qv3s",
               [](const fs::path&, const fs::path& pipe) { SessionFile(pipe, SessionFile::IOmode::read); }},
        Reader{"side_file", "side.tiff",
               [](const fs::path& folder, const fs::path&) {
                   detail::read_side_file(folder.string(), "side", detail::ElementType::unknown, false);
               }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::data::testing
