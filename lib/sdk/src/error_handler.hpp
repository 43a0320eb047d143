#pragma once
#include <locale>
#include <memory>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/export.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::sdk {

/// The last-status slots of the C interface: one last message per calling thread, as a caller of a C library
/// expects (a failure on one thread never shows as another thread's outcome), and one translation locale for the
/// process. Thread-safe; the locale's lock is held only to copy it or replace it, never while logging.
class HALVEX_EXPORT ErrorHandler {
public:
    struct vars {
        std::locale locale;
    };

    /// The instance, created on first use.
    static ErrorHandler& getInst();

    /// Makes `message` the calling thread's last message. Nothing is logged.
    void set_message(const wmessage& message);
    /// Makes the exception's message the calling thread's last message, then logs "<class text>: <message>" at
    /// error.
    void set_exception(const common::exception_base& error);
    /// The same with `reason` in place of the exception's own message (a failure of several parts, told by theirs).
    void set_exception(const common::exception_base& error, const wmessage& reason);
    /// The calling thread's last message's English id, UTF-8 (invalid characters as U+FFFD).
    std::string get_message() const;
    /// The calling thread's last message rendered in the translation locale.
    std::wstring get_wmessage() const;
    /// Chooses the translation locale of every thread; an id without catalogue gives untranslated texts.
    void set_locale(const std::string& locale_id);

private:
    ErrorHandler();
    std::shared_ptr<common::locked_type<vars>> state_;
};

}  // namespace halvex::sdk
