#include "error_handler.hpp"

#include <utility>

#include <halvex/common/log.hpp>

namespace halvex::sdk {

ErrorHandler::ErrorHandler()
    : state_(std::make_shared<common::locked_type<vars>>(std::make_unique<vars>(vars{to_wmsg(""), std::locale()})))
{
}

ErrorHandler& ErrorHandler::getInst()
{
    static ErrorHandler instance;
    return instance;
}

void ErrorHandler::set_message(const wmessage& message)
{
    state_->get_mutable_accessor()->last_message = message;
}

void ErrorHandler::set_exception(const common::exception_base& error)
{
    set_message(error.message());
    // Logged after the lock is released, so a log callback may read the last error.
    log_error(wformat(translate("{1}: {2}")) % error.what_localized() % error.message(), "vurex_libs");
}

std::string ErrorHandler::get_message() const
{
    wmessage copy = state_->get_accessor()->last_message;
    return get_msgid_replacing(copy);
}

std::wstring ErrorHandler::get_wmessage() const
{
    wmessage message = to_wmsg("");
    std::locale locale;
    {
        auto state = state_->get_accessor();
        message = state->last_message;
        locale = state->locale;
    }
    return to_wstr_replacing(render(message, locale));
}

void ErrorHandler::set_locale(const std::string& locale_id)
{
    std::locale locale = get_locale(locale_id, "vurex_libs");  // costly: built before the lock is taken
    state_->get_mutable_accessor()->locale = std::move(locale);
}

}  // namespace halvex::sdk
