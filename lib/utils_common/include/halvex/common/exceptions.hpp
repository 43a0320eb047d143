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

/// "implementation error exception".
class HALVEX_EXPORT exception_implementation_error : public exception_base {
public:
    exception_implementation_error(const wmessage& message, unsigned code);
    /// The message becomes the text; malformed UTF-8 in it is replaced, never thrown.
    exception_implementation_error(const std::string& text, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "enum not handled exception".
class HALVEX_EXPORT exception_enum_not_handled : public exception_implementation_error {
public:
    exception_enum_not_handled(const wmessage& message, unsigned code);
    /// The message becomes the text; malformed UTF-8 in it is replaced, never thrown.
    exception_enum_not_handled(const std::string& text, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "enum conversion exception".
class HALVEX_EXPORT exception_enum_conversion_failure : public exception_implementation_error {
public:
    exception_enum_conversion_failure(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "invalid argument exception".
class HALVEX_EXPORT exception_invalid_argument : public exception_base {
public:
    exception_invalid_argument(const wmessage& message, unsigned code);
    /// The message becomes the text; malformed UTF-8 in it is replaced, never thrown.
    exception_invalid_argument(const std::string& text, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "invalid state exception".
class HALVEX_EXPORT exception_invalid_state : public exception_base {
public:
    exception_invalid_state(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "invalid value exception".
class HALVEX_EXPORT exception_invalid_value : public exception_base {
public:
    exception_invalid_value(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "lock error exception".
class HALVEX_EXPORT exception_lock_error : public exception_base {
public:
    exception_lock_error(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "lock timeout exception".
class HALVEX_EXPORT exception_lock_timeout : public exception_base {
public:
    exception_lock_timeout(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "unhandled exception".
class HALVEX_EXPORT exception_unhandled_error : public exception_base {
public:
    exception_unhandled_error(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "cast exception".
class HALVEX_EXPORT exception_cast_error : public exception_base {
public:
    exception_cast_error(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "dynamic cast exception".
class HALVEX_EXPORT exception_cast_error_dynamic : public exception_cast_error {
public:
    exception_cast_error_dynamic(const wmessage& message, unsigned code);
    /// The message becomes the text; malformed UTF-8 in it is replaced, never thrown.
    exception_cast_error_dynamic(const std::string& text, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "cast overflow exception".
class HALVEX_EXPORT exception_cast_error_overflow : public exception_cast_error {
public:
    exception_cast_error_overflow(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "cast underflow exception".
class HALVEX_EXPORT exception_cast_error_underflow : public exception_cast_error {
public:
    exception_cast_error_underflow(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "corrupted data exception".
class HALVEX_EXPORT exception_corrupted_data : public exception_base {
public:
    exception_corrupted_data(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "corrupted calibration".
class HALVEX_EXPORT exception_corrupted_calibration : public exception_base {
public:
    exception_corrupted_calibration(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "not implemented exception".
class HALVEX_EXPORT exception_not_implemented : public exception_base {
public:
    exception_not_implemented(const wmessage& message, unsigned code);
    /// The message becomes the text; malformed UTF-8 in it is replaced, never thrown.
    exception_not_implemented(const std::string& text, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "CUDA API call error".
class HALVEX_EXPORT exception_cuda_general_failure : public exception_base {
public:
    exception_cuda_general_failure(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "CUDA memory management error / not enough GPU memory".
class HALVEX_EXPORT exception_cuda_memory_failure : public exception_base {
public:
    exception_cuda_memory_failure(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "filesystem exception".
class HALVEX_EXPORT exception_filesystem : public exception_base {
public:
    exception_filesystem(const wmessage& message, unsigned code);
    /// The message becomes the text; malformed UTF-8 in it is replaced, never thrown.
    exception_filesystem(const std::string& text, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "file not found exception".
class HALVEX_EXPORT exception_file_not_found : public exception_filesystem {
public:
    exception_file_not_found(const wmessage& message, unsigned code);
    /// The message becomes the text; malformed UTF-8 in it is replaced, never thrown.
    exception_file_not_found(const std::string& text, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "unspecified exception".
class HALVEX_EXPORT exception_unspecified : public exception_base {
public:
    exception_unspecified(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "parse error exception".
class HALVEX_EXPORT exception_parse_error : public exception_base {
public:
    exception_parse_error(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "version incompatible".
class HALVEX_EXPORT exception_incompatible_version : public exception_base {
public:
    exception_incompatible_version(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "xml error exception".
class HALVEX_EXPORT exception_xml_error : public exception_base {
public:
    exception_xml_error(const wmessage& message, unsigned code);
    /// The message becomes the text; malformed UTF-8 in it is replaced, never thrown.
    exception_xml_error(const std::string& text, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};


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

/// "plug-in/mod exception".
class HALVEX_EXPORT plugin_exception : public exception_base {
public:
    plugin_exception(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "hardware malfunction exception".
class HALVEX_EXPORT exception_hardware_malfunction : public exception_base {
public:
    exception_hardware_malfunction(const wmessage& message, unsigned code);
    /// The message becomes the text; malformed UTF-8 in it is replaced, never thrown.
    exception_hardware_malfunction(const std::string& text, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "shared lib exception".
class HALVEX_EXPORT exception_shared_lib : public exception_base {
public:
    exception_shared_lib(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};

/// "environment variable not found exception".
class HALVEX_EXPORT exception_environment_variable_not_found : public exception_base {
public:
    exception_environment_variable_not_found(const wmessage& message, unsigned code);
    const char* what() const noexcept override;
    wmessage what_localized() const override;

private:
    std::string class_text_;
};
}  // namespace halvex::common
