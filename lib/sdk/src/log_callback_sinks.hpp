#pragma once
#include <locale>
#include <map>
#include <optional>
#include <string>

#include <halvex/common/level.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>

#include "vurex.h"

namespace halvex::sdk {

/// Forwards each record at or below its threshold to the caller's narrow callback as English UTF-8 text. Registered
/// as "SDK_logger". One thread at a time: the logger calls it under its lock, on the thread that logs.
class sdk_callback_logger : public common::sink {
public:
    /// `callback` must not be NULL.
    sdk_callback_logger(common::level threshold, vurex_log_callback_t callback);

    std::string get_name() const override;
    void log(const std::string& text, common::level record_level) override;
    void log(const wformat& format, common::level record_level, const std::string& logger_name) override;
    void log(const wmessage& message, common::level record_level, const std::string& logger_name) override;

private:
    common::level threshold_;
    vurex_log_callback_t callback_;
};

/// Forwards each record at or below its threshold to the caller's wide callback, translated into one locale.
/// Registered as "SDK_localized". One thread at a time, like every sink.
class sdk_callback_logger_localized : public common::sink {
public:
    /// `locale` is made by `get_locale` (the classic locale leaves texts untranslated); `callback` must not be NULL.
    sdk_callback_logger_localized(common::level threshold, vurex_log_callback_localized_t callback, std::locale locale);

    std::string get_name() const override;
    void log(const std::string& text, common::level record_level) override;
    void log(const wformat& format, common::level record_level, const std::string& logger_name) override;
    void log(const wmessage& message, common::level record_level, const std::string& logger_name) override;

private:
    /// The locale of the records of `domain`; built on first use, since building reads the catalogues.
    const std::locale& locale_for(const std::string& domain);
    void forward(const std::wstring& text, common::level record_level);

    common::level threshold_;
    vurex_log_callback_localized_t callback_;
    std::locale locale_;
    std::optional<std::string> locale_id_;  // empty for a locale that names none (the classic one)
    std::map<std::string, std::locale> by_domain_;
};

}  // namespace halvex::sdk
