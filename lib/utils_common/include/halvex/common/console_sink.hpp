#pragma once
#include <locale>
#include <memory>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/logger.hpp>

namespace halvex::common {
/// The console sink, registered as "fallback_sink". fatal, error and warning records go to
/// std::cerr with the level as prefix, info records to std::cout without prefix, debug records to
/// std::cout with the prefix "debug". Wide records are translated in the locale of std::wcout and
/// written as UTF-8 narrow text, so the wide streams are never written. One thread at a time (the
/// logger serialises its calls).
class HALVEX_EXPORT cout : public sink {
public:
    /// Keeps `threshold` and imbues std::wcout and std::wcerr with `locale`, which decides the language
    /// of wide records.
    cout(level threshold, std::locale locale);
    /// Copies and moves take the threshold only; the source stays usable.
    cout(const cout& other);
    cout(cout&& other);
    cout& operator=(const cout& other);
    cout& operator=(cout&& other);
    ~cout() override;

    std::string get_name() const override;
    void log(const std::string& text, level record_level) override;
    void log(const wformat& format, level record_level, const std::string& logger_name) override;
    void log(const wmessage& message, level record_level, const std::string& logger_name) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::common
