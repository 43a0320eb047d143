/*
 * Checks how weak pointers to open session files are registered by path and found again through
 * ProcessingContext. The fixture writes a session file and opens it; the tests register it with
 * add_ptr, then release or replace it and look the path up. The registry is a singleton shared by
 * the tests of one process, so entries of earlier tests may remain; the fresh directory of each
 * test keeps their paths apart.
 */
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include <halvex/data/session_file.hpp>
#include <halvex/processing/processing_context.hpp>

#include "reference_fixtures.hpp"
#include "session_file_registry.hpp"

namespace {
using halvex::data::SessionFile;
using halvex::processing::ProcessingContext;
using halvex::processing::detail::session_file_registry;
using namespace halvex::processing::testing;

class RegistryTest : public ::testing::Test {
protected:
    // A fixture member outlives the locals of the test body, so session files opened there are
    // closed before the sandbox goes.
    sandbox box;
    session_file_registry& registry = session_file_registry::get_instance();

    // Writes the file only on the first call for a name. A second call gives another SessionFile
    // on the same file, which lets a test tell a replaced entry from the old one by pointer.
    std::shared_ptr<SessionFile> open(const char* name)
    {
        const auto path = box.root() / name;
        if (!std::filesystem::exists(path)) {
            write_session(path);
        }
        return std::make_shared<SessionFile>(path, SessionFile::IOmode::read);
    }
};

TEST_F(RegistryTest, LiveEntryIsFoundByItsExactPath)
{
    const auto file = open("a.qv3s");
    const auto path = box.root() / "a.qv3s";
    EXPECT_FALSE(ProcessingContext::get_session_file_instance(path).has_value());
    registry.add_ptr(path, file);

    const auto found = ProcessingContext::get_session_file_instance(path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->lock(), file);
    // Other spellings of the same file are other keys.
    EXPECT_FALSE(ProcessingContext::get_session_file_instance(box.root() / "." / "a.qv3s").has_value());
    EXPECT_FALSE(ProcessingContext::get_session_file_instance(box.root() / "A.qv3s").has_value());
}

TEST_F(RegistryTest, ReleasedFileStaysAsExpiredEntry)
{
    const auto path = box.root() / "b.qv3s";
    auto file = open("b.qv3s");
    registry.add_ptr(path, file);
    file.reset();
    const auto found = ProcessingContext::get_session_file_instance(path);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->expired());
}

TEST_F(RegistryTest, ExpiredPointerIsNotRegistered)
{
    const auto path = box.root() / "c.qv3s";
    // The shared pointer returned by open dies at the end of this statement, so the weak pointer
    // has expired before it is registered.
    std::weak_ptr<SessionFile> expired = open("c.qv3s");
    registry.add_ptr(path, expired);
    registry.add_ptr(path, std::weak_ptr<SessionFile>());
    EXPECT_FALSE(ProcessingContext::get_session_file_instance(path).has_value());

    // Nor does it replace a live entry.
    const auto live = open("c.qv3s");
    registry.add_ptr(path, live);
    registry.add_ptr(path, expired);
    EXPECT_EQ(ProcessingContext::get_session_file_instance(path)->lock(), live);
}

TEST_F(RegistryTest, RegistrationReplacesAndPrunes)
{
    const auto path = box.root() / "d.qv3s";
    auto first = open("d.qv3s");
    // The registry does not keep the file alive, so the test holds its own shared pointer for as
    // long as the entry must stay live.
    registry.add_ptr(path, first);
    const auto second = open("d.qv3s");
    registry.add_ptr(path, second);
    EXPECT_EQ(ProcessingContext::get_session_file_instance(path)->lock(), second);

    // An expired entry goes with the next registration of another path; a live one stays.
    const auto other_path = box.root() / "e.qv3s";
    auto expiring = open("e.qv3s");
    registry.add_ptr(other_path, expiring);
    expiring.reset();
    ASSERT_TRUE(ProcessingContext::get_session_file_instance(other_path).has_value());
    const auto third = open("f.qv3s");
    registry.add_ptr(box.root() / "f.qv3s", third);
    EXPECT_FALSE(ProcessingContext::get_session_file_instance(other_path).has_value());
    EXPECT_EQ(ProcessingContext::get_session_file_instance(path)->lock(), second);

    // Registering the same path again keeps its own entry, expired or not, up to date.
    first.reset();
    // The entry has pointed to second since the replacement above, so releasing first must not
    // affect it.
    registry.add_ptr(path, second);
    EXPECT_EQ(ProcessingContext::get_session_file_instance(path)->lock(), second);
}

}  // namespace
