// Two plug-ins evaluated at once on different threads share nothing but the one-time decisions.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "evaluation_support.hpp"

namespace {
// Each thread evaluates its own plug-in 20 times on one shared cube, and only the last record is
// kept. The two expected results differ in length, one sum against four medians, so a value that
// crossed over would show.
TEST(EvaluationConcurrency, TwoPluginsOnTwoThreadsGetTheirOwnValues)
{
    const std::string inputs = halvex::test::input("a", "wavelength", "450") +
                               halvex::test::input("b", "wavelength", "850");
    const halvex::userplugin::Userplugin<unsigned char> sums(halvex::test::data_document(
        inputs, R"(<accumulate method="sum"><operator type="add"><cube/><value>1</value></operator></accumulate>)"));
    const halvex::userplugin::Userplugin<unsigned char> medians(
        halvex::test::data_document(inputs, R"(<range ref_min="a" ref_max="b" method="median"/>)"));
    const auto cube = halvex::test::tiny_cube();
    // Sized before the threads start, since each holds a reference to its own element; growing the
    // vector later would leave them dangling.
    std::vector<std::vector<float>> seen(2);
    const auto run = [&](const halvex::userplugin::Userplugin<unsigned char>& plugin, std::vector<float>& last) {
        for (int pass = 0; pass < 20; ++pass) {
            last = halvex::test::only_record(plugin.evaluate(cube.get()));
        }
    };
    // std::thread copies its arguments, so plug-in and result go through reference wrappers.
    std::thread first(run, std::cref(sums), std::ref(seen[0]));
    std::thread second(run, std::cref(medians), std::ref(seen[1]));
    // Both joins come before the reads of `seen`, and before the cube captured by reference goes
    // away.
    first.join();
    second.join();
    EXPECT_EQ(seen[0], std::vector<float>({32020}));
    EXPECT_EQ(seen[1], std::vector<float>({1000, 2000, 500, 1000}));
}
}  // namespace
