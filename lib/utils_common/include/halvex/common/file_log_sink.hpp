#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {

/// The file log, the logger's fallback sink. It writes only when a "log.cfg" exists (its content is never read)
/// in ".vurex" below the working directory (log in ".vurex"), in the executable's directory (log there) or in
/// "/etc/vurex" (log in "/var/log"), searched in that order. The file is the process name + ".log", opened once
/// per process with truncation, one line per record: "%Y.%m.%d %H:%M:%S.%e [%l] %v", English message ids.
/// Lines reach the file at the latest one second later, and when the sink goes. The sink writes through a
/// private spdlog logger: spdlog's default logger and registry are never touched. One thread at a time (the
/// logger serialises its calls).
class HALVEX_EXPORT spdlog : public sink {
public:
    /// Searches for "log.cfg" and opens the log file if found. `threshold` is accepted and not used: every
    /// record received is written. A file that cannot be opened is reported on standard error, once per
    /// process, and leaves the sink disabled.
    explicit spdlog(level threshold = level::debug);
    /// Flushes the file and ends this sink's flusher thread; the file itself stays open until process exit.
    ~spdlog() override;
    spdlog(spdlog&& other) noexcept;
    spdlog& operator=(spdlog&& other) noexcept;

    /// "spdlog".
    std::string get_name() const override;
    /// Writes one line when enabled. Throws exception_enum_not_handled for a level outside fatal..debug.
    void log(const std::string& text, level record_level) override;
    /// Writes the format rendered untranslated.
    void log(const wformat& format, level record_level, const std::string& logger_name) override;
    /// Writes the untranslated message id.
    void log(const wmessage& message, level record_level, const std::string& logger_name) override;

    /// Whether a "log.cfg" was found and the file is open.
    bool enabled() const noexcept;

    /// The log file the search finds now (without opening anything); empty when there is no "log.cfg".
    static std::optional<std::filesystem::path> find_log_file();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvex::common
