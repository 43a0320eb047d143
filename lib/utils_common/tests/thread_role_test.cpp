// The strict thread set-up: an unknown scheduler is refused before the thread is changed; a known one names it.
#include <halvex/common/thread_role.hpp>

#include <pthread.h>

#include <array>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace halvex::common {
namespace {

std::string own_thread_name()
{
    // 16 bytes is the longest Linux thread name with its terminator; pthread_getname_np refuses a
    // smaller buffer.
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    return name.data();
}

struct StrictCase {
    const char* name;
    const char* scheduler;
    bool throws;
    const char* thread_name;  // the name the thread ends with
};

class StrictThreadRole : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictThreadRole, AppliesOrRefusesBeforeChangingAnything)
{
    const StrictCase& row = GetParam();
    thread_role role;
    role.scheduler = row.scheduler;
    role.usable = true;
    bool threw = false;
    std::string name;
    // The role is applied to a fresh thread, so the test runner's own name and scheduler stay as
    // they were.
    std::thread thread([&] {
        // A known starting name shows whether the call touched the thread: "before" must survive a
        // refusal, while "RoadThread" replaces it on success.
        pthread_setname_np(pthread_self(), "before");
        try {
            apply_thread_role_or_throw(role, "RoadThread");
        } catch (const std::out_of_range&) {
            threw = true;
        }
        // Read after the try block, so both outcomes are recorded.
        name = own_thread_name();
    });
    // The join makes the plain variables written by the thread readable here.
    thread.join();
    EXPECT_EQ(threw, row.throws);
    EXPECT_EQ(name, row.thread_name);
}

INSTANTIATE_TEST_SUITE_P(Schedulers, StrictThreadRole,
                         ::testing::Values(StrictCase{"known", "SCHED_OTHER", false, "RoadThread"},
                                           StrictCase{"unknown", "SCHED_NONE", true, "before"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::common
