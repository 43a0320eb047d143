/*
 * Exercises lazy_type, which runs its builder with the stored argument on the first get and keeps
 * the result. Counters captured by the builders show how often a build really ran: with eight
 * threads asking at once, after a failed build and between copies.
 */
#include <halvex/common/lazy_type.hpp>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using halvex::common::lazy_type;

TEST(LazyType, ConcurrentFirstUsesBuildOnce)
{
    std::atomic<int> builds{0};
    const lazy_type<std::string, int> section(
        [&](int argument) {
            ++builds;
            return "section " + std::to_string(argument);
        },
        7);
    EXPECT_FALSE(section.is_built());
    std::vector<std::string> seen(8);
    {
        // The jthreads join when this block ends, so builds and seen are read only after the last
        // reader is done; each thread writes its own element.
        std::vector<std::jthread> readers;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            readers.emplace_back([&, i] { seen[i] = section.get(); });
        }
    }
    EXPECT_EQ(builds.load(), 1);
    for (const auto& value : seen) {
        EXPECT_EQ(value, "section 7");
    }
    EXPECT_EQ(section.get(), "section 7");
    EXPECT_EQ(builds.load(), 1);
}

TEST(LazyType, FailedBuildLeavesItUnbuiltAndIsTriedAgain)
{
    int attempts = 0;
    const lazy_type<int, int> value(
        [&](int argument) {
            if (++attempts == 1) {
                throw std::runtime_error("not yet");
            }
            return argument * 2;
        },
        21);
    EXPECT_THROW(value.get(), std::runtime_error);
    EXPECT_FALSE(value.is_built());
    EXPECT_EQ(value.get(), 42);
    EXPECT_EQ(value.get(), 42);
    EXPECT_EQ(attempts, 2);

    // Default construction leaves no callable, so get fails as calling an empty std::function
    // does.
    const lazy_type<int, int> without_builder;
    EXPECT_THROW(without_builder.get(), std::bad_function_call);
}

TEST(LazyType, CopiesKeepABuiltValueAndBuildAnUnbuiltOneThemselves)
{
    int builds = 0;
    // The result tells the builds apart: the first gives 1 + 100 = 101, the second 2 + 100 = 102.
    lazy_type<int, int> original([&](int argument) { return ++builds + argument; }, 100);
    const lazy_type<int, int> unbuilt_copy(original);
    EXPECT_EQ(original.get(), 101);
    const lazy_type<int, int> built_copy(original);
    EXPECT_EQ(built_copy.get(), 101);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(unbuilt_copy.get(), 102);  // its own build
}

}  // namespace
