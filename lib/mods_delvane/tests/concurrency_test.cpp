// Eight threads on one module, each on its own measurements: every cube equals the one made alone, also while the
// threads take turns with two spectral-radiance references through the one-entry correction cache.
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/data/item_names.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace test = halvex::mods::delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;

// Compares cubes made by eight threads on one shared module with cubes the same module made
// serially from the same seeds. Both tests compute the serial results first, then let std::jthread
// workers fill one vector slot each, and compare after the workers' scope has closed. The first
// test covers raw and dark-corrected cubes with a single dark shared by all threads. The second
// covers spectral radiance, with two references used in turn.
TEST(DelvaneConcurrency, ThreadsOnOneModuleMakeTheSerialCubes)
{
    const auto p = synth::small_delvane_parameters();
    const auto module = test::make_module(p);
    auto dark = test::raw_measurement(p, 16, {200, 200, 200, 200});
    ASSERT_TRUE(module->processCalibration(dark, hd::CalibrationType::Dark, nullptr));

    constexpr int threads = 8;
    constexpr int rounds = 4;
    // The seed alone decides the noise, so worker t gets the pixels of serial run t, in a fresh
    // measurement no other thread holds.
    const auto make = [&](int seed) {
        auto m = test::raw_measurement(p);
        test::replace_frame(*m, p, test::noise_frame(p, seed));
        return m;
    };
    std::vector<cv::Mat> serial_raw;
    std::vector<cv::Mat> serial_ds;
    for (int t = 0; t < threads; ++t) {
        auto m = make(t);
        module->cubalize_raw(m, nullptr);
        // Copied before the next call, which stores its own cube in the same measurement.
        serial_raw.push_back(test::host_copy(*test::stored_cube(*m)));
        module->cubalize_ds(m, dark.get(), nullptr);
        serial_ds.push_back(test::host_copy(*test::stored_cube(*m)));
    }

    // Sized before the first worker starts: worker t then appends to element t alone, so no lock
    // is needed.
    std::vector<std::vector<cv::Mat>> raw(threads);
    std::vector<std::vector<cv::Mat>> ds(threads);
    {
        // A jthread joins in its destructor, so the end of this block is what makes the results
        // complete before they are read.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop goes on changing it while the workers run.
            workers.emplace_back([&, t] {
                for (int r = 0; r < rounds; ++r) {
                    auto m = make(t);
                    module->cubalize_raw(m, nullptr);
                    raw[t].push_back(test::host_copy(*test::stored_cube(*m)));
                    module->cubalize_ds(m, dark.get(), nullptr);
                    ds[t].push_back(test::host_copy(*test::stored_cube(*m)));
                    // The result is not looked at; the call adds one more kind of work on the
                    // module while other threads make cubes.
                    module->calcExposureMetrics(m);
                }
            });
        }
    }
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(raw[t].size(), static_cast<std::size_t>(rounds));
        for (int r = 0; r < rounds; ++r) {
            EXPECT_TRUE(test::same(raw[t][r], serial_raw[t])) << t << " " << r;
            EXPECT_TRUE(test::same(ds[t][r], serial_ds[t])) << t << " " << r;
        }
    }
}

TEST(DelvaneConcurrency, SpectralRadianceCubesOfTwoReferencesEqualTheSerialOnes)
{
    if (halvex::common::cudaUse(false))
        GTEST_SKIP() << "the device route has no correction cache";
    const auto p = synth::small_delvane_parameters();
    const auto module = test::make_module(p);
    const auto dark = test::raw_measurement(p, 16, {20, 20, 20, 20});
    std::vector<std::shared_ptr<hd::Measurement>> references;
    for (const unsigned white : {2100u, 4000u}) {
        // Both darks are 100, so the signals are 2000 and 3900: a cube corrected with the other
        // reference would be off by nearly a factor of two.
        references.push_back(test::sprad_reference(p, {white, white, white, white}, {100, 100, 100, 100}));
        ASSERT_TRUE(module->processCalibration(references.back(), hd::CalibrationType::SpectralRadiance, nullptr));
    }

    constexpr int threads = 8;
    constexpr int rounds = 4;
    const auto make = [&](int seed, std::size_t reference) {
        auto m = test::raw_measurement(p);
        test::replace_frame(*m, p, test::noise_frame(p, seed));
        module->cubalize_sprad(m, dark.get(), nullptr, references[reference].get(), nullptr);
        return test::host_copy(*test::stored_cube(*m));
    };
    // Indexed by thread, then by reference.
    std::vector<std::vector<cv::Mat>> serial(threads);
    for (int t = 0; t < threads; ++t)
        for (std::size_t i = 0; i < references.size(); ++i)
            serial[t].push_back(make(t, i));

    std::vector<std::vector<cv::Mat>> cubes(threads);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                // Thread 0 takes references 0, 1, 0, 1 and thread 1 takes 1, 0, 1, 0, so each
                // thread changes its reference every round.
                for (int r = 0; r < rounds; ++r)
                    cubes[t].push_back(make(t, static_cast<std::size_t>((t + r) % 2)));
            });
        }
    }
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(cubes[t].size(), static_cast<std::size_t>(rounds));
        for (int r = 0; r < rounds; ++r)
            EXPECT_TRUE(test::same(cubes[t][r], serial[t][static_cast<std::size_t>((t + r) % 2)])) << t << " " << r;
    }
}
}  // namespace
