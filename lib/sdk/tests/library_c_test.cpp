/*
 * Drives the general calls of the C interface: version texts, initialisation, shut-down and the
 * last-error message. Most tests make a call and then read the message it left, since status and
 * text together form the contract. The fixture supplies a new settings directory, but the
 * library's own state belongs to the process and the last status to the thread. A shut-down is
 * final, so a test that needs vurex_init to succeed cannot follow one in the same process.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/temp_directory.hpp>

#include "vurex.h"

namespace {
namespace fs = std::filesystem;

// Copies the text, so a caller can keep it and compare it after further library calls.
std::string last_error()
{
    return vurex_get_last_error_msg();
}

// A fresh settings directory per test: an empty directory gives an empty settings store.
class Library : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(directory_ / "settings"); }
    std::string settings() const { return (directory_ / "settings").string(); }
    halvex::test::temp_directory temp_;
    // Must stay below temp_: members are initialised in the order of declaration, and this
    // reference is taken from temp_.
    const fs::path& directory_ = temp_.path();
};

// A thread that has made no call reads an empty text, not the 'ok' text. This holds only if
// nothing on this thread has called the library before.
TEST_F(Library, LastErrorIsEmptyBeforeTheFirstCall)
{
    EXPECT_STREQ(vurex_get_last_error_msg(), "");
    EXPECT_STREQ(vurex_get_last_error_msg_localized(), L"");
}

TEST_F(Library, VersionTextsAreZeroFilled)
{
    char buffer[256];
    // The filler makes untouched bytes visible; a zero behind the text can then only have been
    // written by the library.
    std::memset(buffer, 'q', sizeof buffer);
    ASSERT_EQ(vurex_version(buffer), VUREX_STATUS_OK);
    std::string expected = "HALVEX SDK v. 3.3.0 build: ";
    expected += VUREX_EXPECTED_BUILD_ID;  // appended: GCC 12 misreads the bounds of a concatenated temporary
    EXPECT_EQ(std::string(buffer), expected);
    // Starts at the terminator, the index equal to the text's length, and goes through byte 255.
    for (std::size_t i = expected.size(); i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], '\0') << "byte " << i;
    }
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
    ASSERT_EQ(vurex_get_userplugin_engine_version(buffer), VUREX_STATUS_OK);
    EXPECT_STREQ(buffer, "3.2.0");
}

// The message names both the refused parameter and the function, so a caller can find the bad
// argument from the text alone.
TEST_F(Library, NullArgumentsAreRefusedWithTheirNames)
{
    EXPECT_EQ(vurex_version(nullptr), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "input 'o_version' cannot be NULL in function: vurex_version");
    EXPECT_EQ(vurex_get_userplugin_engine_version(nullptr), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_init(nullptr, 2), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "input 'i_settings_dir' cannot be NULL in function: vurex_init");
}

// A failed initialisation must leave the library in a state from which a second attempt with a
// usable directory succeeds.
TEST_F(Library, InitWithAMissingDirectoryFailsAndAValidOneThenSucceeds)
{
    EXPECT_EQ(vurex_init((directory_ / "missing").c_str(), 2), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "filesystem exception");
    EXPECT_EQ(vurex_init(settings().c_str(), 2), VUREX_STATUS_OK);
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
}

TEST_F(Library, InitWithAFileFails)
{
    std::ofstream(directory_ / "file") << "not a directory";
    EXPECT_EQ(vurex_init((directory_ / "file").c_str(), 2), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "filesystem exception");
}

// The directory is checked on each call, not just on the first; the refusal does not stop a later
// call from succeeding.
TEST_F(Library, AMissingDirectoryFailsAlsoOnceTheSettingsExist)
{
    ASSERT_EQ(vurex_init(settings().c_str(), 2), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_init((directory_ / "missing").c_str(), 2), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_init(settings().c_str(), 3), VUREX_STATUS_OK);  // a second init with a usable directory
}

// A second shut-down succeeds, while a new initialisation is refused even with a directory that
// worked before.
TEST_F(Library, ShutDownIsFinalAndRepeatable)
{
    ASSERT_EQ(vurex_init(settings().c_str(), 2), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_init(settings().c_str(), 2), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "The library has been shut down; it cannot be initialised again.");
    char buffer[256];
    EXPECT_EQ(vurex_version(buffer), VUREX_STATUS_OK);  // a query that needs no registry still answers
}

TEST_F(Library, LocalizedReadFollowsTheChosenLocaleAtOnce)
{
    char buffer[256];
    ASSERT_EQ(vurex_version(buffer), VUREX_STATUS_OK);
    EXPECT_STREQ(vurex_get_last_error_msg_localized(), L"Last function returned 'ok'.");
    // The locale changes only how the wide text is rendered; the same outcome reads as German here
    // without another failing or succeeding call of interest in between.
    ASSERT_EQ(vurex_set_last_error_locale("de_DE"), VUREX_STATUS_OK);
    EXPECT_STREQ(vurex_get_last_error_msg_localized(), L"Letzte Funktion lieferte 'ok'.");  // the stored message too
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");  // the plain read stays English
    EXPECT_EQ(vurex_init((directory_ / "missing").c_str(), 2), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg_localized(), L"Dateisystemfehler");
    // An unknown locale is accepted and gives English text. The failure of vurex_init is still the
    // one read afterwards, so choosing a locale does not replace the last status.
    ASSERT_EQ(vurex_set_last_error_locale("xx_XX"), VUREX_STATUS_OK);
    EXPECT_STREQ(vurex_get_last_error_msg_localized(), L"filesystem exception");
}

// Each thread reads the outcome of its own last call, whatever other threads did in between.
TEST_F(Library, EachThreadReadsItsOwnLastStatus)
{
    const std::string refused = "input 'o_version' cannot be NULL in function: vurex_version";
    ASSERT_EQ(vurex_version(nullptr), VUREX_STATUS_ERROR);
    // launch::async forces a thread of its own; a deferred task would run on this thread and see
    // its failure. get() waits for the end, so the check after it comes after the other thread's
    // calls.
    std::async(std::launch::async, [] {
        char buffer[256];
        EXPECT_EQ(last_error(), "");  // nothing of the other thread's failure
        EXPECT_EQ(vurex_version(buffer), VUREX_STATUS_OK);
        EXPECT_EQ(last_error(), "Last function returned 'ok'.");
    }).get();
    EXPECT_EQ(last_error(), refused);
    // Widening character by character is enough because the message is plain ASCII.
    EXPECT_EQ(std::wstring(vurex_get_last_error_msg_localized()), std::wstring(refused.begin(), refused.end()));

    // Many threads failing and succeeding at once, each checking every outcome it had.
    std::vector<std::thread> threads;
    // One counter per thread: each thread writes only its own element and the vector is not
    // resized meanwhile, so no lock is needed.
    std::vector<int> mismatches(6, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&mismatches, t] {
            char buffer[256];
            for (int round = 0; round < 300; ++round) {
                // Neighbouring threads are out of step: in round 0 thread 0 fails and thread 1
                // succeeds, in round 1 the reverse. A status shared between threads would
                // therefore soon show the wrong text.
                const bool fail = (round + static_cast<int>(t)) % 2 == 0;
                const int status = fail ? vurex_get_userplugin_engine_version(nullptr) : vurex_version(buffer);
                const std::string expected =
                    fail ? "input 'o_version' cannot be NULL in function: vurex_get_userplugin_engine_version"
                         : "Last function returned 'ok'.";
                if (status != (fail ? VUREX_STATUS_ERROR : VUREX_STATUS_OK) || last_error() != expected) {
                    ++mismatches[t];
                }
            }
        });
    }
    // The counters may be read only once every thread has been joined.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

TEST_F(Library, ShutDownWithoutInitSucceeds)
{
    EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
}
}  // namespace
