// Overwriting saves: interrupted at each point where the folder changes, by a failure or by the end of the process,
// a reload gives the old measurement or the new one, never a mix; what killed saves leave is cleaned at the next
// save; and every name that saves unfragmented also saves fragmented.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "../src/side_file_batch.hpp"
#include "measurement_test_support.hpp"
#include "test_support.hpp"

namespace halvex::data::testing {
namespace {

namespace fs = std::filesystem;
using detail::SaveStep;

bool any_temporary(const fs::path& folder)
{
    const auto files = files_in(folder);
    return std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.rfind(".vurex_", 0) == 0; });
}

// One version of the measurement "m": its comment and two fragmented items whose sizes and values differ between
// versions, so that any mix of versions shows.
std::shared_ptr<Measurement> version(const fs::path& folder, int v)
{
    auto m = empty_measurement(folder.string(), "m");
    m->setComment("version " + std::to_string(v));
    m->addDataElement("a", {ramp<unsigned short>(2 + v, 3, 1)});
    m->addDataElement("b", {ramp<unsigned char>(3, 1 + v, 3)});
    return m;
}

void expect_same(const Measurement& loaded, const Measurement& saved)
{
    EXPECT_EQ(loaded.getComment(), saved.getComment());
    EXPECT_EQ(item_bytes(loaded, "a"), item_bytes(saved, "a"));
    EXPECT_EQ(item_bytes(loaded, "b"), item_bytes(saved, "b"));
}

// Where a save is stopped, and how.
struct Interruption {
    const char* name;
    SaveStep step;
    std::size_t number;
    bool kill;  // the process ends there; else the step fails
};

// The hook's target: one step of one save in this process (or its forked child).
Interruption target{};

void interrupt(SaveStep step, std::size_t number)
{
    if (step != target.step || number != target.number) {
        return;
    }
    if (target.kill) {
        ::raise(SIGKILL);
    }
    throw common::exception_filesystem(std::string("injected failure"), 1);
}

class SaveInterruption : public ::testing::TestWithParam<Interruption> {
protected:
    void TearDown() override { detail::set_save_step_hook(nullptr); }
    TempDir dir_;
};

TEST_P(SaveInterruption, LeavesTheOldMeasurementWhole)
{
    const auto v1 = version(dir_.path(), 1);
    ASSERT_TRUE(v1->save(true, false));
    const auto before = files_in(dir_.path());
    const auto v2 = version(dir_.path(), 2);

    target = GetParam();
    detail::set_save_step_hook(&interrupt);
    if (GetParam().kill) {
        EXPECT_EXIT(v2->save(true, true), ::testing::KilledBySignal(SIGKILL), "");
    } else {
        EXPECT_THROW(v2->save(true, true), common::exception_base);
        // A failed save cleans up after itself: neither its temporary nor its new side files remain.
        EXPECT_EQ(files_in(dir_.path()), before);
    }
    detail::set_save_step_hook(nullptr);
    expect_same(Measurement(v1->getFilePath(), true), *v1);

    // The next save into the folder replaces the old one and removes what the killed save left behind.
    const auto v3 = version(dir_.path(), 3);
    ASSERT_TRUE(v3->save(true, true));
    expect_same(Measurement(v3->getFilePath(), true), *v3);
    EXPECT_FALSE(any_temporary(dir_.path()));
}

INSTANTIATE_TEST_SUITE_P(Steps, SaveInterruption,
                         ::testing::Values(Interruption{"fail_first_side_write", SaveStep::side_write, 0, false},
                                           Interruption{"fail_second_side_write", SaveStep::side_write, 1, false},
                                           Interruption{"fail_first_side_rename", SaveStep::side_rename, 0, false},
                                           Interruption{"fail_second_side_rename", SaveStep::side_rename, 1, false},
                                           Interruption{"fail_record_write", SaveStep::record_write, 0, false},
                                           Interruption{"fail_record_rename", SaveStep::record_rename, 0, false},
                                           Interruption{"kill_first_side_write", SaveStep::side_write, 0, true},
                                           Interruption{"kill_second_side_write", SaveStep::side_write, 1, true},
                                           Interruption{"kill_first_side_rename", SaveStep::side_rename, 0, true},
                                           Interruption{"kill_second_side_rename", SaveStep::side_rename, 1, true},
                                           Interruption{"kill_record_write", SaveStep::record_write, 0, true},
                                           Interruption{"kill_record_rename", SaveStep::record_rename, 0, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MeasurementOverwrite, RemovesTheSideFilesOfTheReplacedRecord)
{
    TempDir dir;
    ASSERT_TRUE(version(dir.path(), 1)->save(true, false));
    const auto v2 = version(dir.path(), 2);
    ASSERT_TRUE(v2->save(true, true));
    expect_same(Measurement(v2->getFilePath(), true), *v2);
    // The record and its two side files, nothing of the first save.
    EXPECT_EQ(files_in(dir.path()).size(), 3U);
}

TEST(MeasurementOverwrite, TemporariesOfRunningProcessesStay)
{
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // a process id no process has now
    const std::string dead = ".vurex_" + std::to_string(child) + "_3.tiff.tmp";
    const std::string dead_record = ".vurex_" + std::to_string(child) + "_4.qv3.tmp";
    const std::string running = ".vurex_1_3.tiff.tmp";  // process 1 always runs
    const std::string ours = ".vurex_" + std::to_string(::getpid()) + "_999999.qv3.tmp";
    const std::string lookalike = ".vurex_" + std::to_string(child) + "_3.tiff";  // no temporary's name
    for (const auto& name : {dead, dead_record, running, ours, lookalike}) {
        std::ofstream(dir.path() / name) << "x";
    }
    ASSERT_TRUE(version(dir.path(), 1)->save(true, false));
    const auto files = files_in(dir.path());
    const auto has = [&](const std::string& name) {
        return std::find(files.begin(), files.end(), name) != files.end();
    };
    EXPECT_FALSE(has(dead));
    EXPECT_FALSE(has(dead_record));
    EXPECT_TRUE(has(running));
    EXPECT_TRUE(has(ours));
    EXPECT_TRUE(has(lookalike));
}

// Names at the limits of a file name. Every name that saves unfragmented saves fragmented as well and reads back.
struct LongName {
    const char* name;
    std::string text;
};

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

class SideFileNames : public ::testing::TestWithParam<LongName> {};

TEST_P(SideFileNames, EveryNameThatSavesWholeSavesFragmented)
{
    TempDir dir;
    auto whole = empty_measurement((dir.path() / "whole").string(), GetParam().text);
    whole->addDataElement(GetParam().text, {ramp<unsigned short>(3, 4, 1)});
    ASSERT_TRUE(whole->save(false, false));
    auto fragmented = empty_measurement((dir.path() / "fragmented").string(), GetParam().text);
    fragmented->addDataElement(GetParam().text, {ramp<unsigned short>(3, 4, 1)});
    ASSERT_TRUE(fragmented->save(true, false));
    EXPECT_EQ(files_in(dir.path() / "fragmented").size(), 2U);
    EXPECT_EQ(item_bytes(Measurement(fragmented->getFilePath(), true), GetParam().text),
              item_bytes(*fragmented, GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Names, SideFileNames,
                         ::testing::Values(LongName{"cjk_30", repeat("\xE6\xB8\xAC", 30)},  // each letter three bytes
                                           LongName{"cjk_83",
                                                    repeat("\xE6\xB8\xAC", 83)},  // 249 bytes: the longest that fits
                                           LongName{"ascii_251", std::string(251, 'n')},   // "<name>.qv3" is 255 bytes
                                           LongName{"spaces_251", std::string(251, ' ')},  // every byte escaped
                                           LongName{"emoji_62", repeat("\xF0\x9F\x93\xB7", 62)},  // four bytes each
                                           LongName{"malformed", std::string("a\xFF\xFE b") + repeat("\xC3", 40)}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::data::testing
