// Records per second through the log-callback sinks, each with a no-op callback, against calling that callback
// directly with a text rendered beforehand. The localized sink is measured with a translated message, once as it is
// (its locale built once per domain) and once building the locale for every record, as it would without its cache.
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/test/build_paths.hpp>

#include "vurex.h"

namespace {
using halvex::common::level;

void noop_narrow(const char* text, int record_level)
{
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(record_level);
}

void noop_wide(const wchar_t* text, int record_level)
{
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(record_level);
}

const halvex::wmessage& message()
{
    static const halvex::wmessage translatable = halvex::translate("Camera is ready.");
    return translatable;
}

// Only the sink under test receives records: no file log, no console.
halvex::common::logger& quiet_logger()
{
    static halvex::common::logger* const logger = [] {
        // The German test catalogue is built in "locale" under the sdk's build directory; catalogues are also
        // searched in "./locale".
        std::error_code ignored;
        std::filesystem::current_path(halvex::test::sdk_binary_dir(), ignored);
        auto* created = halvex::get_logger();
        created->set_use_fallback_sink(false);
        return created;
    }();
    return *logger;
}

void sdk_logger_halvex(benchmark::State& state)
{
    auto& logger = quiet_logger();
    vurex_reset_log_callback_localized();
    if (vurex_register_log_callback(noop_narrow, 4) != VUREX_STATUS_OK) {
        state.SkipWithError("register failed");
        return;
    }
    for (auto _ : state) {
        logger.log(message(), level::warning, "vurex_libs");
    }
}
BENCHMARK(sdk_logger_halvex)->Name("sdk_logger/halvex");

void sdk_logger_baseline(benchmark::State& state)
{
    const std::string rendered = halvex::get_msgid(message());
    for (auto _ : state) {
        noop_narrow(rendered.c_str(), 2);
    }
}
BENCHMARK(sdk_logger_baseline)->Name("sdk_logger/baseline");

void sdk_localized_halvex(benchmark::State& state)
{
    auto& logger = quiet_logger();
    if (vurex_register_log_callback_localized(noop_wide, 4, "de_DE") != VUREX_STATUS_OK) {
        state.SkipWithError("register failed");
        return;
    }
    halvex::get_logger()->remove_sink("SDK_logger");
    for (auto _ : state) {
        logger.log(message(), level::warning, "vurex_libs");
    }
}
BENCHMARK(sdk_localized_halvex)->Name("sdk_localized/halvex");

// What the sink did for each record before it kept its locale.
void sdk_localized_uncached_halvex(benchmark::State& state)
{
    quiet_logger();
    const std::string id = halvex::get_locale_id(halvex::get_locale("de_DE", "vurex_libs"));
    for (auto _ : state) {
        const std::wstring text = message().str(halvex::get_locale(id, "vurex_libs"));
        noop_wide(text.c_str(), 2);
    }
}
BENCHMARK(sdk_localized_uncached_halvex)->Name("sdk_localized_uncached/halvex");

void localized_baseline(benchmark::State& state)
{
    quiet_logger();
    const std::wstring rendered = message().str(halvex::get_locale("de_DE", "vurex_libs"));
    for (auto _ : state) {
        noop_wide(rendered.c_str(), 2);
    }
}
BENCHMARK(localized_baseline)->Name("sdk_localized/baseline");
BENCHMARK(localized_baseline)->Name("sdk_localized_uncached/baseline");
}  // namespace
