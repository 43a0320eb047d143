#pragma once
#include <exception>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/common/translation.hpp>

// Every failure inside the core throws one of these. Each class carries a fixed English class text
// (what `what()` returns and `what_localized()` offers for translation) and the raising site's
// translatable message. Raising sites pass code 1. Immutable after construction.
namespace halvex::common {
/// Root of the family; never thrown itself.
class HALVEX_EXPORT exception_base : public std::exception {
public:
    exception_base(const wmessage& message, unsigned code);
    ~exception_base() override;

    /// The class text of the most derived class, valid while the object lives.
    const char* what() const noexcept override;
    /// The class text as a translatable message.
    virtual wmessage what_localized() const;

    /// `what()`, then ": " and the untranslated message when it is not empty. Never throws a
    /// conversion error: invalid characters show as U+FFFD.
    std::string pretty() const;
    /// The raising site's message.
    const wmessage& message() const noexcept { return message_; }
    /// The code given by the raising site.
    unsigned code() const noexcept { return code_; }

private:
    wmessage message_;
    unsigned code_;
};

// The leaf classes: X(name, base class, class text, TEXT when it also takes a plain std::string message).
// A base class comes before the classes derived from it. Every class holds its class text (what `what()` returns,
// the id of `what_localized()`); the TEXT constructor makes the message from a text put together at run time,
// replacing malformed UTF-8 instead of throwing.
#define HALVEX_LEAF_EXCEPTIONS(X)                                                                                      \
    X(exception_implementation_error, exception_base, "implementation error exception", TEXT)                          \
    X(exception_enum_not_handled, exception_implementation_error, "enum not handled exception", TEXT)                  \
    X(exception_enum_conversion_failure, exception_implementation_error, "enum conversion exception", NO_TEXT)         \
    X(exception_invalid_argument, exception_base, "invalid argument exception", TEXT)                                  \
    X(exception_invalid_state, exception_base, "invalid state exception", NO_TEXT)                                     \
    X(exception_invalid_value, exception_base, "invalid value exception", NO_TEXT)                                     \
    X(exception_lock_error, exception_base, "lock error exception", NO_TEXT)                                           \
    X(exception_lock_timeout, exception_base, "lock timeout exception", NO_TEXT)                                       \
    X(exception_unhandled_error, exception_base, "unhandled exception", NO_TEXT)                                       \
    X(exception_cast_error, exception_base, "cast exception", NO_TEXT)                                                 \
    X(exception_cast_error_dynamic, exception_cast_error, "dynamic cast exception", TEXT)                              \
    X(exception_cast_error_overflow, exception_cast_error, "cast overflow exception", NO_TEXT)                         \
    X(exception_cast_error_underflow, exception_cast_error, "cast underflow exception", NO_TEXT)                       \
    X(exception_corrupted_data, exception_base, "corrupted data exception", NO_TEXT)                                   \
    X(exception_corrupted_calibration, exception_base, "corrupted calibration", NO_TEXT)                               \
    X(exception_not_implemented, exception_base, "not implemented exception", TEXT)                                    \
    X(exception_cuda_general_failure, exception_base, "CUDA API call error", NO_TEXT)                                  \
    X(exception_cuda_memory_failure, exception_base, "CUDA memory management error / not enough GPU memory", NO_TEXT)  \
    X(exception_filesystem, exception_base, "filesystem exception", TEXT)                                              \
    X(exception_file_not_found, exception_filesystem, "file not found exception", TEXT)                                \
    X(exception_unspecified, exception_base, "unspecified exception", NO_TEXT)                                         \
    X(exception_parse_error, exception_base, "parse error exception", NO_TEXT)                                         \
    X(exception_incompatible_version, exception_base, "version incompatible", NO_TEXT)                                 \
    X(exception_xml_error, exception_base, "xml error exception", TEXT)                                                \
    X(plugin_exception, exception_base, "plug-in/mod exception", NO_TEXT)                                              \
    X(exception_hardware_malfunction, exception_base, "hardware malfunction exception", TEXT)                          \
    X(exception_shared_lib, exception_base, "shared lib exception", NO_TEXT)                                           \
    X(exception_environment_variable_not_found, exception_base, "environment variable not found exception", NO_TEXT)

#define HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_TEXT(name) name(const std::string& text, unsigned code);
#define HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_NO_TEXT(name)
#define HALVEX_DECLARE_EXCEPTION(name, base, text, text_constructor)                                                   \
    class HALVEX_EXPORT name : public base {                                                                           \
    public:                                                                                                            \
        name(const wmessage& message, unsigned code);                                                                  \
        HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_##text_constructor(name) const char* what() const noexcept override;         \
        wmessage what_localized() const override;                                                                      \
                                                                                                                       \
    private:                                                                                                           \
        std::string class_text_;                                                                                       \
    };
HALVEX_LEAF_EXCEPTIONS(HALVEX_DECLARE_EXCEPTION)
#undef HALVEX_DECLARE_EXCEPTION
#undef HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_TEXT
#undef HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_NO_TEXT

/// Several failures at once; `what()` is "exception_vector", `what_localized()` "exception vector".
class HALVEX_EXPORT exception_vector : public exception_base {
public:
    exception_vector(std::vector<std::exception_ptr> inner, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;
    /// The inner exceptions, in the order given.
    const std::vector<std::exception_ptr>& inner() const noexcept { return inner_; }

private:
    std::vector<std::exception_ptr> inner_;
};
}  // namespace halvex::common
