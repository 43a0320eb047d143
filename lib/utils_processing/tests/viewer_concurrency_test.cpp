// Viewers and view exporters used from several threads at once: the shared built-in plug-in, one viewer and one
// view exporter called from several threads.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/processing/view_exporter.hpp>
#include <halvex/processing/viewer.hpp>
#include <halvex/processing/viewer_settings.hpp>
#include <halvex/test/thread_gate.hpp>

#include "fallback_view.hpp"
#include "view_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

// Starts several threads at the same moment on shared viewers or one shared exporter and checks
// that each call's result is complete and unmixed. The helper together holds the threads at a
// gate, opens it once they all exist and joins them before it returns. The tests can therefore
// read the results afterwards without locks, provided each thread wrote only to its own slot or
// its own file names.
std::shared_ptr<const Viewer> make_viewer(const std::string& plugin)
{
    return std::make_shared<const Viewer>(std::make_shared<const ViewerSettings>(plugin, 1.0, Interpolation::Nearest,
                                                                                 Algorithm::Noop, false, false, 1.0));
}

/// Runs `job(t)` on `threads` threads released together; returns after all have ended.
template <typename Job>
void together(int threads, Job job)
{
    // The gate is declared before the threads because locals are destroyed in reverse order: the
    // jthreads join first, while the gate and job they refer to still exist.
    halvex::test::Gate gate;
    std::vector<std::jthread> running;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, since the loop goes on changing it while the threads start.
        running.emplace_back([&gate, &job, t] {
            gate.wait();
            job(t);
        });
    }
    gate.open();
}

TEST(ViewerConcurrency, ViewersFallingBackAtOnceShareOneBuiltInPlugin)
{
    const std::vector<std::shared_ptr<const Viewer>> viewers{make_viewer(""), make_viewer("")};
    // Sized in advance so that each thread assigns its own element and the vector never
    // reallocates.
    std::vector<userplugin::return_t> results(4);
    // Threads 0 and 2 share the first viewer, 1 and 3 the second. With no preview or pan in the
    // measurement, each call has to go through the built-in gray view.
    together(4, [&](int t) { results[t] = viewers[t % 2]->apply(view_measurement({})); });
    for (const auto& outputs : results) {
        ASSERT_EQ(outputs.size(), 1U);
        EXPECT_EQ(outputs[0].data->getColumns(), cube_columns);
    }
    // Four calls on two viewers must still have built the plug-in a single time.
    EXPECT_EQ(detail::fallback_plugin_builds(), 1U);
}

TEST(ViewerConcurrency, CallsOfOneViewerRunOneAfterAnother)
{
    const auto viewer = make_viewer(view_document(data_output("d") + image_output("i")));
    constexpr int threads = 4;
    constexpr int rounds = 5;
    std::vector<std::vector<std::string>> ids(threads);
    together(threads, [&](int t) {
        for (int r = 0; r < rounds; ++r) {
            for (const auto& output : viewer->apply(view_measurement({true, false, true}))) {
                // Id and width are stored together: the data output stays 4 columns wide like the
                // cube, the image takes the pan's 8, so a mix-up between outputs would show.
                ids[t].push_back(output.id + ":" + std::to_string(output.data->getColumns()));
            }
        }
    });
    for (const auto& seen : ids) {
        // Two outputs in each of five rounds make ten entries; the assertion stops the test before
        // the indexing below could run past a shorter list.
        ASSERT_EQ(seen.size(), 2U * rounds);
        for (int r = 0; r < rounds; ++r) {
            EXPECT_EQ(seen[2 * r], "d:4");
            EXPECT_EQ(seen[2 * r + 1], "i:8");
        }
    }
}

TEST(ViewExportConcurrency, OneExporterDrivenFromFourThreadsWritesEveryFile)
{
    TempDir dir;
    const ViewExporter exporter(settings_in(dir.path()), std::make_shared<const ViewExportSettings>(
                                                             view_document(data_output("d") + image_output("i"), "p")));
    constexpr int threads = 4;
    together(threads, [&](int t) {
        for (int r = 0; r < 3; ++r) {
            // Names from "m0_0" to "m3_2" give the twelve measurements separate files, so no two
            // threads write the same one.
            exporter.apply(view_measurement({}, "m" + std::to_string(t) + "_" + std::to_string(r)));
        }
    });
    // The measurements differ only in name, so any one CSV can serve as the reference for the
    // rest. It must not be empty, or the comparisons would prove nothing.
    const std::string reference = read_file(dir.path() / "m0_0p_d.csv");
    EXPECT_FALSE(reference.empty());
    for (int t = 0; t < threads; ++t) {
        for (int r = 0; r < 3; ++r) {
            const std::string base = "m" + std::to_string(t) + "_" + std::to_string(r);
            EXPECT_EQ(read_file(dir.path() / (base + "p_d.csv")), reference) << base;
            EXPECT_TRUE(std::filesystem::exists(dir.path() / (base + "_p_i.tiff"))) << base;
        }
    }
}

}  // namespace
}  // namespace halvex::processing::testing
