#pragma once
#include <utility>

namespace halvex::common {
/// A settings key with the default that applies when no settings file sets it. Immutable after construction.
template <typename Key, typename Value>
struct key_default {
    key_default(Key key_id, Value default_val) : id(std::move(key_id)), default_value(std::move(default_val)) {}
    Key id;               ///< The key text: the `id` attribute of a settings `property`.
    Value default_value;  ///< What a read yields when the key is absent or its value does not convert.
};

/// A settings key without default: the reader decides what absence means. Immutable after construction.
template <typename Key>
struct key {
    explicit key(Key key_id) : id(std::move(key_id)) {}
    Key id;  ///< The key text: the `id` attribute of a settings `property`.
};
}  // namespace halvex::common
