#pragma once
#include <array>
#include <cstdint>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::factory {
/// The MD5 digest (RFC 1321) of a whole text, computed by Crypto++. Used only to name calibrations by their
/// content, never for security. Immutable after construction.
class HALVEX_EXPORT MD5 {
public:
    /// Digests every byte of `text`.
    explicit MD5(const std::string& text);

    /// The 16 digest bytes.
    const std::array<std::uint8_t, 16>& digest() const { return digest_; }
    /// The digest as 32 lower-case hexadecimal digits.
    std::string hexdigest() const;

private:
    std::array<std::uint8_t, 16> digest_{};
};
}  // namespace halvex::factory
