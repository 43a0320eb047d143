// The acquisition force option. Every test runs in a process of its own: the switch and the settings are
// process-wide.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/acquisition/acquisition_context_unlocker.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/one_time_code.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>

namespace {
using halvex::acquisition::AcquisitionContextUnlocker;

// Both the seed file and code_at use it, so the codes computed here match those the unlocker
// expects.
constexpr const char* seed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

// A settings store whose seed-file key names `seed_file` (none when empty), at a fixed "now".
class Unlocker : public ::testing::Test {
protected:
    std::uint64_t now_s = 1'700'000'010;
    // Reads now_s afresh on each call, so a test moves time by changing the member.
    halvex::common::seconds_clock clock = [this] { return now_s; };
    halvex::test::temp_directory dir;

    // Writes the seed file first, then the settings that carry its path, and only then loads the
    // settings. Call it before any unlock_force that has to find the seed. With empty contents the
    // key is left out altogether.
    void use_seed_file(const std::string& contents)
    {
        halvex::set_global_loglevel(halvex::common::level::debug);
        std::string properties;
        if (!contents.empty()) {
            const auto seed_file = dir.write("seed.txt", contents);
            properties = "<property id=\"acquisition_force_seed_file\" value=\"" + seed_file.string() + "\"/>";
        }
        dir.write("settings/core.settings", halvex::test::settings_document(properties));
        halvex::common::settings_file::instance((dir.path() / "settings").string());
    }
    // The sum is done in signed arithmetic because offsets may be negative, then turned back into
    // unsigned seconds for the code generator.
    std::uint32_t code_at(std::int64_t offset_s) const
    {
        return halvex::common::oath(seed, 0).get(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(now_s) + offset_s));
    }
    // Starts at 1, because code 0 only asks for the state of the switch, and steps past the codes
    // for now, 30 s ahead and 60 s ahead.
    std::uint32_t wrong_code() const
    {
        std::uint32_t code = 1;
        while (code == code_at(60) || code == code_at(30) || code == code_at(0)) {
            ++code;
        }
        return code;
    }
};

TEST_F(Unlocker, CodeZeroOnlyReportsTheSwitchAndLogsNothing)
{
    use_seed_file(seed);
    halvex::test::scoped_recording_sink sink;
    EXPECT_FALSE(AcquisitionContextUnlocker::unlock_force(0, clock));
    EXPECT_TRUE(sink.texts().empty());
    EXPECT_TRUE(AcquisitionContextUnlocker::unlock_force(code_at(0), clock));
    // Counted after the real unlock has logged, so the comparison shows that the query which
    // follows adds nothing while the switch is on.
    const auto logged = sink.texts().size();
    EXPECT_TRUE(AcquisitionContextUnlocker::unlock_force(0, clock));
    EXPECT_EQ(sink.texts().size(), logged);
}

TEST_F(Unlocker, AcceptsTheWindowAndAWrongCodeSwitchesOffAgain)
{
    use_seed_file(seed);
    halvex::test::scoped_recording_sink sink;
    EXPECT_TRUE(AcquisitionContextUnlocker::unlock_force(code_at(60), clock));  // valid within the next 60 s
    EXPECT_TRUE(AcquisitionContextUnlocker::is_unlocked());
    // 2882 steps of 30 s are 86460 s, one minute over a day, and are refused; 2881 steps, 86430 s,
    // are still accepted below.
    EXPECT_FALSE(AcquisitionContextUnlocker::unlock_force(code_at(-2882 * 30), clock));  // more than 24 h ago
    EXPECT_FALSE(AcquisitionContextUnlocker::is_unlocked());
    EXPECT_TRUE(AcquisitionContextUnlocker::unlock_force(code_at(-2881 * 30), clock));
    EXPECT_FALSE(AcquisitionContextUnlocker::unlock_force(wrong_code(), clock));
    EXPECT_FALSE(AcquisitionContextUnlocker::is_unlocked());
    // One warning for each of the two accepted codes and one error for each of the two refused
    // ones; the is_unlocked queries add none.
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::warning),
              std::vector<std::string>(2, "AcquisitionContext force option enabled"));
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error),
              std::vector<std::string>(2, "AcquisitionContext invalid command"));
    for (const auto& text : sink.texts()) {
        EXPECT_EQ(text.find(seed), std::string::npos) << text;
    }
    // The settings hold the path of the seed file and not its contents, so printing them must not
    // show the seed.
    EXPECT_EQ(halvex::common::settings_file::instance("").to_string().find(seed), std::string::npos);
}

TEST_F(Unlocker, WithoutASeedEveryCodeIsRefused)
{
    // Leaves the seed key out, so even the code computed from the test's own seed must be refused.
    use_seed_file("");
    EXPECT_FALSE(AcquisitionContextUnlocker::unlock_force(code_at(0), clock));
    EXPECT_FALSE(AcquisitionContextUnlocker::unlock_force(123456, clock));
    EXPECT_FALSE(AcquisitionContextUnlocker::is_unlocked());
}

TEST_F(Unlocker, FiveRefusalsLockTheRightCodeOutForAMinute)
{
    use_seed_file(seed);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(AcquisitionContextUnlocker::unlock_force(wrong_code(), clock));
    }
    // The sixth try is refused although its code is right. Once now_s has moved by 60 s,
    // code_at(0) works out the code for the new time and that one is accepted.
    EXPECT_FALSE(AcquisitionContextUnlocker::unlock_force(code_at(0), clock));
    now_s += 60;
    EXPECT_TRUE(AcquisitionContextUnlocker::unlock_force(code_at(0), clock));
}

}  // namespace
