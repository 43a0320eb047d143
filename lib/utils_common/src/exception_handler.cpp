/*
 * Turns the exception being handled into log records and a numeric code, and builds message texts
 * from stored exceptions. The main handler rethrows the current exception to sort it by type, and
 * calls itself for the members of an exception_vector. The string overload converts its text and
 * forwards to it. reason_of and with_reason log nothing; the first extracts a text that the second
 * can append to a leading sentence.
 */
#include <halvex/common/exception_handler.hpp>

#include <exception>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/logger.hpp>

namespace halvex::common {
unsigned exception_handler(const wmessage& message, level record_level, bool rethrow, std::string logger_name)
{
    auto* log = logger::instance();
    if (!std::current_exception()) {
        // A bare rethrow here would end the process.
        log->log(message, record_level, logger_name);
        log->log(translate("exception_handler was called with no exception being handled."), record_level, logger_name);
        return 1;
    }
    // The order of the handlers matters: exception_vector derives from exception_base, so it must
    // be caught first or its inner failures would not be unpacked.
    try {
        throw;
    } catch (const exception_vector& failures) {
        for (const auto& inner : failures.inner()) {
            if (!inner)
                continue;
            // Rethrowing makes the inner failure the current exception, which the nested call
            // needs to find. A nested exception_vector is unpacked the same way.
            try {
                std::rethrow_exception(inner);
            } catch (...) {
                // With rethrow off, one inner failure does not end the loop before the rest are
                // logged.
                exception_handler("inner exception", record_level, false);
            }
        }
        return 1;
    } catch (const exception_base& failure) {
        log->log(message, record_level, logger_name);
        log->log(failure.message(), record_level, logger_name);
        // A throw from inside a handler skips the sibling handlers below, so the original
        // exception goes straight to the caller.
        if (rethrow)
            throw;
        return failure.code();
    } catch (const std::exception& failure) {
        log->log(std::string("std::exception details: ") + failure.what(), record_level);
        log->log(message, record_level, logger_name);
        log->log(translate("Caught std::exception."), record_level, logger_name);
        if (rethrow)
            throw;
        return 1;
    } catch (...) {
        log->log(message, record_level, logger_name);
        log->log(translate("Exception handler received unknown or unexpected exception."), record_level, logger_name);
        if (rethrow)
            throw;
        return 1;
    }
}

unsigned exception_handler(const std::string& text, level record_level, bool rethrow)
{
    // The text may carry names from outside; a conversion error must not replace the handled exception.
    return exception_handler(translate_replacing(text), record_level, rethrow, "vurex_libs");
}

std::string reason_of(const std::exception_ptr& failure)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so it is answered before the try.
    if (!failure) {
        return "unknown failure";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const exception_base& error) {
        return get_msgid_replacing(error.message());
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

wmessage with_reason(const std::string& leading, const std::string& reason)
{
    if (reason.empty()) {
        return translate_replacing(leading);
    }
    // "Load failed." with reason "no file" gives "Load failed. no file", while "Load failed" gives
    // "Load failed: no file".
    const bool sentence = !leading.empty() && leading.back() == '.';
    // The reason may quote names from outside: never a conversion error in place of the refusal.
    return to_wmsg(leading + (sentence ? " " : ": ") + reason);
}
}  // namespace halvex::common
