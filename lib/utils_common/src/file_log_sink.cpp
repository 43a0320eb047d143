#include <halvex/common/file_log_sink.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/thread_tools.hpp>
#include <halvex/tools/process_location.hpp>

namespace halvex::common {
namespace {

constexpr const char* config_file_name = "log.cfg";
constexpr const char* line_pattern = "%Y.%m.%d %H:%M:%S.%e [%l] %v";
constexpr auto flush_interval = std::chrono::seconds(1);

/// The one log file of the process, opened by the first sink that finds a "log.cfg" and closed at exit.
struct ProcessFile {
    std::mutex mutex;  // guards sink and open_failed
    std::shared_ptr<::spdlog::sinks::basic_file_sink_mt> sink;
    bool open_failed = false;
};

ProcessFile& process_file()
{
    static ProcessFile file;
    return file;
}

/// Whether anything (file, directory, link) stands at `path`; one whose status cannot be read does not count.
bool object_exists(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

/// The process's file sink, opened on first use; null when opening failed now or before.
std::shared_ptr<::spdlog::sinks::basic_file_sink_mt> open_process_file(const std::filesystem::path& file_name)
{
    auto& file = process_file();
    std::scoped_lock lock(file.mutex);
    if (file.sink || file.open_failed) {
        return file.sink;
    }
    try {
        file.sink = std::make_shared<::spdlog::sinks::basic_file_sink_mt>(file_name.string(), true);
        file.sink->set_pattern(line_pattern);
        file.sink->set_level(::spdlog::level::debug);
    } catch (const std::exception& e) {
        file.open_failed = true;
        // Standard error, not the logger: this sink is part of the logger.
        std::fprintf(stderr, "FATAL ERROR Could not open log file '%s' for writing.\n Reason: %s\n",
                     file_name.string().c_str(), e.what());
    }
    return file.sink;
}

::spdlog::level::level_enum to_spdlog_level(level value)
{
    switch (value) {
    case level::fatal: return ::spdlog::level::critical;
    case level::error: return ::spdlog::level::err;
    case level::warning: return ::spdlog::level::warn;
    case level::info: return ::spdlog::level::info;
    case level::debug: return ::spdlog::level::debug;
    }
    throw exception_enum_not_handled(to_wmsg("SOPP5V40GD"), 1);
}

}  // namespace

struct spdlog::Impl {
    std::shared_ptr<::spdlog::logger> writer;  // private: never registered with spdlog
    std::jthread flusher;                      // flushes the file once a second while this sink lives

    ~Impl()
    {
        if (flusher.joinable()) {
            flusher.request_stop();
            flusher.join();
        }
        if (writer) {
            writer->flush();
        }
    }
};

std::optional<std::filesystem::path> spdlog::find_log_file()
{
    struct Row {
        std::filesystem::path config_dir;
        std::filesystem::path log_dir;
    };
    const auto executable_dir = tools::process_path();
    std::vector<Row> rows{{".vurex", ".vurex"}};
    if (!executable_dir.empty()) {  // an unknown directory must not turn into the working directory
        rows.push_back({executable_dir, executable_dir});
    }
    rows.push_back({"/etc/vurex", "/var/log"});
    for (const auto& row : rows) {
        if (object_exists(row.config_dir / config_file_name)) {
            return row.log_dir / (tools::process_name() + ".log");
        }
    }
    return std::nullopt;
}

spdlog::spdlog(level /*threshold*/) : impl_(std::make_unique<Impl>())
{
    const auto file_name = find_log_file();
    if (!file_name) {
        return;
    }
    auto file = open_process_file(*file_name);
    if (!file) {
        return;
    }
    impl_->writer = std::make_shared<::spdlog::logger>("vurex_file_log", file);
    impl_->writer->set_level(::spdlog::level::debug);
    impl_->flusher = std::jthread([writer = impl_->writer](std::stop_token token) {
        detail::setOwnThreadNameInternal("FileLogFlusher");
        std::mutex mutex;  // only for the timed wait
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, token, flush_interval, [&] { return token.stop_requested(); })) {
            writer->flush();  // spdlog's logger catches its own sink's failures
        }
    });
}

spdlog::~spdlog() = default;
spdlog::spdlog(spdlog&& other) noexcept = default;
spdlog& spdlog::operator=(spdlog&& other) noexcept = default;

std::string spdlog::get_name() const
{
    return "spdlog";
}

bool spdlog::enabled() const noexcept
{
    return impl_ && impl_->writer;
}

void spdlog::log(const std::string& text, level record_level)
{
    if (!enabled()) {
        return;
    }
    impl_->writer->log(to_spdlog_level(record_level), text);
}

void spdlog::log(const wformat& format, level record_level, const std::string& /*logger_name*/)
{
    if (enabled()) {
        log(get_msgid(format), record_level);
    }
}

void spdlog::log(const wmessage& message, level record_level, const std::string& /*logger_name*/)
{
    if (enabled()) {
        log(get_msgid_replacing(message), record_level);
    }
}

}  // namespace halvex::common
