#pragma once
#include <locale>
#include <memory>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/export.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::sdk {

/// The one process-wide last-status slot of the C interface: the last call of any thread wins. Thread-safe; its lock
/// is held only to copy a message in or out or to replace the locale, never while logging.
class HALVEX_EXPORT ErrorHandler {
public:
    struct vars {
        wmessage last_message;
        std::locale locale;
    };

    /// The instance, created on first use.
    static ErrorHandler& getInst();

    /// Makes `message` the last message. Nothing is logged.
    void set_message(const wmessage& message);
    /// Makes the exception's message the last message, then logs "<class text>: <message>" at error.
    void set_exception(const common::exception_base& error);
    /// The last message's English id, UTF-8 (invalid characters as U+FFFD).
    std::string get_message() const;
    /// The last message rendered in the translation locale.
    std::wstring get_wmessage() const;
    /// Chooses the translation locale; an id without catalogue gives untranslated texts.
    void set_locale(const std::string& locale_id);

private:
    ErrorHandler();
    std::shared_ptr<common::locked_type<vars>> state_;
};

}  // namespace halvex::sdk
