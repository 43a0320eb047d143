#include "error_handler.hpp"

#include <utility>

#include <halvex/common/log.hpp>

namespace halvex::sdk {
namespace error_handler_detail {
namespace {
// Empty until a call of this thread has finished.
wmessage& last_message()
{
    thread_local wmessage message = to_wmsg("");
    return message;
}
}  // namespace
}  // namespace error_handler_detail

ErrorHandler::ErrorHandler()
    : state_(std::make_shared<common::locked_type<vars>>(std::make_unique<vars>(vars{std::locale()})))
{
}

ErrorHandler& ErrorHandler::getInst()
{
    static ErrorHandler instance;
    return instance;
}

void ErrorHandler::set_message(const wmessage& message)
{
    error_handler_detail::last_message() = message;
}

void ErrorHandler::set_exception(const common::exception_base& error)
{
    set_exception(error, error.message());
}

void ErrorHandler::set_exception(const common::exception_base& error, const wmessage& reason)
{
    set_message(reason);
    // Recorded before it is logged, so a log callback may read the last error.
    log_error(wformat(translate("{1}: {2}")) % error.what_localized() % reason, "vurex_libs");
}

std::string ErrorHandler::get_message() const
{
    return get_msgid_replacing(error_handler_detail::last_message());
}

std::wstring ErrorHandler::get_wmessage() const
{
    const std::locale locale = state_->get_accessor()->locale;
    return to_wstr_replacing(render(error_handler_detail::last_message(), locale));
}

void ErrorHandler::set_locale(const std::string& locale_id)
{
    std::locale locale = get_locale(locale_id, "vurex_libs");  // costly: built before the lock is taken
    state_->get_mutable_accessor()->locale = std::move(locale);
}

}  // namespace halvex::sdk
