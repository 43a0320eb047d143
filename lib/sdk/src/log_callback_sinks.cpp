/*
 * Passes log records on to the C caller's callbacks through two sinks, one narrow and
 * untranslated, one wide and translated. Each `log` overload first reduces its record to plain
 * text, and both sinks then end in `forward_to`, which applies the threshold and contains the
 * callback's failure. The localized sink also keeps a cache of locales by domain, which has no
 * lock of its own and relies on the logger calling one thread at a time.
 */
#include "log_callback_sinks.hpp"

#include <exception>
#include <iostream>
#include <typeinfo>
#include <utility>

namespace halvex::sdk {

namespace {
// Hands a record at or below the threshold to the caller. The caller's failure must not stop logging; it is
// written to standard error, since the logger is what it would otherwise be reported through.
template <class Char>
void forward_to(void (*callback)(const Char*, int), const std::basic_string<Char>& text, common::level record_level,
                common::level threshold, const char* failure_prefix)
{
    // With a threshold of 3, records of level 3 and below pass and level 4 is dropped.
    if (common::level_to_numeric(record_level) > common::level_to_numeric(threshold)) {
        return;
    }
    try {
        callback(text.c_str(), common::level_to_numeric(record_level));
    } catch (const std::exception& error) {
        std::cerr << failure_prefix << " (" << error.what() << ")" << std::endl;
    }
}
}  // namespace

sdk_callback_logger::sdk_callback_logger(common::level threshold, vurex_log_callback_t callback)
    : threshold_(threshold), callback_(callback)
{
}

std::string sdk_callback_logger::get_name() const
{
    return "SDK_logger";
}

void sdk_callback_logger::log(const std::string& text, common::level record_level)
{
    forward_to(callback_, text, record_level, threshold_, "error in log callback.");
}

// The message id is the untranslated text, so no locale is needed and the logger's name goes
// unused.
void sdk_callback_logger::log(const wformat& format, common::level record_level, const std::string&)
{
    log(get_msgid(format), record_level);
}

void sdk_callback_logger::log(const wmessage& message, common::level record_level, const std::string&)
{
    log(get_msgid(message), record_level);
}

sdk_callback_logger_localized::sdk_callback_logger_localized(common::level threshold,
                                                             vurex_log_callback_localized_t callback,
                                                             std::locale locale)
    : threshold_(threshold), callback_(callback), locale_(std::move(locale))
{
    // `get_locale_id` throws `std::bad_cast` for a locale that carries no id. That is an expected
    // case: `locale_id_` stays empty and `locale_for` then uses the given locale for all domains.
    try {
        locale_id_ = get_locale_id(locale_);
    } catch (const std::bad_cast&) {
    }
}

std::string sdk_callback_logger_localized::get_name() const
{
    return "SDK_localized";
}

const std::locale& sdk_callback_logger_localized::locale_for(const std::string& domain)
{
    if (!locale_id_) {
        return locale_;
    }
    // A map entry does not move when others are added, so the returned reference stays valid. If
    // building the locale throws, nothing is cached and the next record of that domain tries
    // again.
    auto found = by_domain_.find(domain);
    if (found == by_domain_.end()) {
        found = by_domain_.emplace(domain, get_locale(*locale_id_, domain)).first;
    }
    return found->second;
}

void sdk_callback_logger_localized::forward(const std::wstring& text, common::level record_level)
{
    forward_to(callback_, text, record_level, threshold_, "error in log callback (localized).");
}

void sdk_callback_logger_localized::log(const std::string& text, common::level record_level)
{
    // Plain texts come from anywhere (paths, device answers); malformed UTF-8 must not cost the record.
    forward(to_wstr_replacing(text), record_level);
}

void sdk_callback_logger_localized::log(const wformat& format, common::level record_level,
                                        const std::string& logger_name)
{
    // The logger's name doubles as the translation domain, so records of different loggers can
    // draw on different catalogues.
    forward(format.str(locale_for(logger_name)), record_level);
}

void sdk_callback_logger_localized::log(const wmessage& message, common::level record_level,
                                        const std::string& logger_name)
{
    forward(message.str(locale_for(logger_name)), record_level);
}

}  // namespace halvex::sdk
