// Creating and freeing a handle of any family over and over keeps nothing: the heap in use after many cycles is
// what it was after the first few. A kept object is reachable (a cache, a pool, a parser's documents), so leak
// checkers stay silent on it; only the heap's own count shows it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <malloc.h>

#include <gtest/gtest.h>

#include <halvex/test/temp_directory.hpp>

#include "processing_fixture_files.hpp"
#include "vurex.h"

// The sanitizers' allocators keep their own count; mallinfo2 sees nothing of them.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace handle_cycles_c_test {
namespace {
namespace fs = std::filesystem;

std::size_t heap_in_use()
{
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        return __sanitizer_get_current_allocated_bytes();
    }
    return mallinfo2().uordblks;
}

const char* const plugin = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<userplugin xmlns=\"http://www.vurex.example/user/plugin/userplugin.xsd\">\n"
                           "<configuration name=\"c\" plugin_version=\"1.0.0\" required_engine_version=\"3.2.0\">\n"
                           "<input id=\"w\" type=\"wavelength\">600</input>\n"
                           "<output_data id=\"d\"><variable ref=\"w\"/></output_data>\n"
                           "</configuration>\n</userplugin>\n";

struct Files {
    fs::path folder;
    int calibration = 0;
    int measurement = 0;
    int viewer = 0;
};

vurex_viewer_settings_t viewer_settings()
{
    vurex_viewer_settings_t record{};
    record.userplugin = plugin;
    record.blend_opacity = 1.0;
    return record;
}

// One create and its free; false when either fails.
struct Family {
    const char* name;
    std::function<bool(const Files&)> cycle;
};
void PrintTo(const Family& row, std::ostream* out)
{
    *out << row.name;
}

template <class Create, class Free>
bool created_and_freed(Create&& create, Free&& free)
{
    int handle = 0;
    return create(&handle) == VUREX_STATUS_OK && handle != 0 && free(&handle) == VUREX_STATUS_OK && handle == 0;
}

const Family families[] = {
    {"measurement",
     [](const Files& f) {
         return created_and_freed(
             [&](int* h) { return vurex_measurement_load((f.folder / "named" / "scene.qv3").c_str(), h); },
             vurex_measurement_free);
     }},
    {"session_file",
     [](const Files& f) {
         return created_and_freed(
             [&](int* h) { return vurex_session_file_load((f.folder / "references.qv3s").c_str(), h); },
             vurex_session_file_free);
     }},
    {"calibration",
     [](const Files&) {
         return created_and_freed(
             [](int* h) { return vurex_calib_create_from_path(vurex_test::processing_sample().c_str(), h); },
             vurex_calib_free);
     }},
    {"processing_context",
     [](const Files& f) {
         return created_and_freed([&](int* h) { return vurex_proc_cont_create_from_calib(f.calibration, h); },
                                  vurex_proc_cont_free);
     }},
    {"viewer",
     [](const Files&) {
         return created_and_freed([](int* h) { return vurex_viewer_create(h, viewer_settings()); }, vurex_viewer_free);
     }},
    {"view",
     [](const Files& f) {
         return created_and_freed([&](int* h) { return vurex_viewer_apply(f.viewer, f.measurement, h); },
                                  vurex_view_free);
     }},
    {"exporter_view",
     [](const Files& f) {
         return created_and_freed(
             [&](int* h) {
                 return vurex_exporter_create_view(h, vurex_test::export_general_settings(f.folder / "out"),
                                                   vurex_export_view_settings_t{plugin});
             },
             vurex_exporter_free);
     }},
    {"exporter_envi",
     [](const Files& f) {
         return created_and_freed(
             [&](int* h) {
                 return vurex_exporter_create_envi(h, vurex_test::export_general_settings(f.folder / "out"));
             },
             vurex_exporter_free);
     }},
    {"worker",
     [](const Files&) {
         vurex_worker_settings_t record{};
         record.input_queue_limit = 4;
         record.mandatory_queue_limit = 2;
         record.supplementary_queue_limit = 2;
         record.output_queue_limit = 4;
         return created_and_freed([&](int* h) { return vurex_worker_create(h, record); }, vurex_worker_free);
     }},
};

class HandleCycles : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(vurex_test::make_processing_fixtures_and_init(dir_.path()));
        files_.folder = dir_.path();
        ASSERT_EQ(vurex_calib_create_from_path(vurex_test::processing_sample().c_str(), &files_.calibration),
                  VUREX_STATUS_OK);
        int context = 0;
        ASSERT_EQ(vurex_proc_cont_create_from_calib(files_.calibration, &context), VUREX_STATUS_OK);
        ASSERT_EQ(vurex_measurement_load((dir_.path() / "named" / "scene.qv3").c_str(), &files_.measurement),
                  VUREX_STATUS_OK);
        // A preview: the simulated product makes no cube, so every cube mode is refused.
        ASSERT_EQ(vurex_proc_cont_set_args(context, vurex_proc_args_t{VUREX_PROCESSING_MODE_PREVIEW, 0}),
                  VUREX_STATUS_OK);
        ASSERT_EQ(vurex_proc_cont_apply(context, files_.measurement), VUREX_STATUS_OK) << vurex_get_last_error_msg();
        ASSERT_EQ(vurex_viewer_create(&files_.viewer, viewer_settings()), VUREX_STATUS_OK);
    }
    void TearDown() override { EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK); }

    halvex::test::temp_directory dir_;
    Files files_;
};

TEST_P(HandleCycles, KeepNothing)
{
    // The first cycles fill what is made once (caches, pools, a parser's grammar); the later ones must add nothing.
    constexpr int warm_up = 20;
    constexpr int cycles = 200;
    for (int i = 0; i < warm_up; ++i) {
        ASSERT_TRUE(GetParam().cycle(files_)) << vurex_get_last_error_msg();
    }
    const std::size_t before = heap_in_use();
    for (int i = 0; i < cycles; ++i) {
        ASSERT_TRUE(GetParam().cycle(files_)) << vurex_get_last_error_msg();
    }
    const std::size_t after = heap_in_use();
    // A few hundred bytes per cycle leave room for the allocator's own growth; a kept object costs kilobytes.
    EXPECT_LT(after, before + cycles * std::size_t{256}) << "grew by " << (after - before) / cycles << " bytes a cycle";
}

INSTANTIATE_TEST_SUITE_P(Families, HandleCycles, ::testing::ValuesIn(families),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace handle_cycles_c_test
