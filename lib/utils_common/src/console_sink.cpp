#include <halvex/common/console_sink.hpp>

#include <iostream>
#include <map>
#include <typeinfo>
#include <utility>

namespace halvex::common {
namespace {
// The stream and prefix of a record, or nullptr when the record is above the threshold.
std::ostream* stream_for(level record_level, level threshold)
{
    if (level_to_numeric(record_level) > level_to_numeric(threshold))
        return nullptr;
    return record_level == level::info || record_level == level::debug ? &std::cout : &std::cerr;
}
}  // namespace

struct cout::Impl {
    level threshold;
    // Locales by (locale id, domain): building one reads the catalogues, too slow to repeat for
    // every record under the logger's lock.
    std::map<std::pair<std::string, std::string>, std::locale> locales;

    const std::locale& locale_for(const std::string& id, const std::string& domain)
    {
        auto found = locales.find({id, domain});
        if (found == locales.end())
            found = locales.emplace(std::pair{id, domain}, get_locale(id, domain)).first;
        return found->second;
    }

    // The language of wide records is that of the locale imbued in std::wcout; a locale that does not
    // name one (the classic locale) shows the English ids.
    static std::string current_locale_id()
    {
        try {
            return get_locale_id(std::wcout.getloc());
        } catch (const std::bad_cast&) {
            return {};
        }
    }

    template <typename Record>
    void log_wide(const Record& record, level record_level, const std::string& logger_name)
    {
        auto* stream = stream_for(record_level, threshold);
        if (stream == nullptr)
            return;
        const auto id = current_locale_id();
        const std::locale classic = std::locale::classic();
        const auto& record_locale = id.empty() ? classic : locale_for(id, logger_name);
        // Wide text goes out as UTF-8 on the narrow streams: mixing widths on one stream corrupts it.
        const auto text = render(record, record_locale);
        if (record_level == level::info) {
            *stream << text << std::endl;
            return;
        }
        const auto& library_locale = id.empty() ? classic : locale_for(id, "vurex_libs");
        *stream << render(level_to_wmessage(record_level), library_locale) << ": " << text << std::endl;
    }
};

cout::cout(level threshold, std::locale locale) : impl_(std::make_unique<Impl>(Impl{threshold, {}}))
{
    std::wcout.imbue(locale);
    std::wcerr.imbue(locale);
}

cout::cout(const cout& other) : impl_(std::make_unique<Impl>(Impl{other.impl_->threshold, {}}))
{
}

cout::cout(cout&& other) : cout(static_cast<const cout&>(other))
{
}

cout& cout::operator=(const cout& other)
{
    if (this != &other)
        impl_ = std::make_unique<Impl>(Impl{other.impl_->threshold, {}});
    return *this;
}

cout& cout::operator=(cout&& other)
{
    return *this = static_cast<const cout&>(other);
}

cout::~cout() = default;

std::string cout::get_name() const
{
    return "fallback_sink";
}

void cout::log(const std::string& text, level record_level)
{
    auto* stream = stream_for(record_level, impl_->threshold);
    if (stream == nullptr)
        return;
    if (record_level == level::info)
        *stream << text << std::endl;
    else
        *stream << level_to_string(record_level) << ": " << text << std::endl;
}

void cout::log(const wformat& format, level record_level, const std::string& logger_name)
{
    impl_->log_wide(format, record_level, logger_name);
}

void cout::log(const wmessage& message, level record_level, const std::string& logger_name)
{
    impl_->log_wide(message, record_level, logger_name);
}
}  // namespace halvex::common
