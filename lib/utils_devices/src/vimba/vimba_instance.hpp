#pragma once
// The VmbCPP system shared by every Allied Vision link of the process: the first link starts it, the last shuts it
// down.
#include <cstdint>
#include <memory>

#include <halvex/common/locked_type.hpp>

namespace halvex::mods::vimba {

class VimbaInstance {
public:
    struct Counter {
        std::int32_t count = 0;  ///< live links
    };

    VimbaInstance();

    /// Counts a new link; the first starts the API. Throws exception_shared_lib ("Failed to load device driver.")
    /// when the API cannot report its version; the count then stays 0, so the next link tries again.
    void add();
    /// Counts a link gone; the last shuts the API down. Never throws.
    void release() noexcept;

    std::shared_ptr<common::locked_type<Counter>> counter;
};

}  // namespace halvex::mods::vimba
