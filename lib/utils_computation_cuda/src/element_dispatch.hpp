#pragma once
// The type dispatch of the GPU operations: an IGenericData is tried against GenericData of each element type in the
// operation's own order, and the operation continues with the typed buffer. The mutable classes and the read-only
// views GenericData<const T> are distinct, unrelated classes, so a view matches only where a dispatch admits views.
#include <memory>
#include <string>
#include <type_traits>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation::detail {

/// The element types a dispatch tries, in this order.
template <typename... T>
struct element_types {
};

/// The order of the GPU operations that take the five element types: unsigned 8 bits, float, unsigned 16 and 32
/// bits, double.
using gpu_element_types = element_types<unsigned char, float, unsigned short, unsigned int, double>;

/// `item` as GenericData<T>, sharing its ownership; throws exception_cast_error_dynamic with `refusal` when it is
/// null or of another class.
template <typename T>
std::shared_ptr<halvex::data::GenericData<T>> typed_or_refuse(const std::shared_ptr<halvex::data::IGenericData>& item,
                                                              const char* refusal)
{
    auto typed = std::dynamic_pointer_cast<halvex::data::GenericData<T>>(item);
    if (!typed) {
        throw common::exception_cast_error_dynamic(std::string(refusal), 1);
    }
    return typed;
}

namespace dispatch_steps {
template <bool with_views, typename F, typename T, typename... Rest>
decltype(auto) try_in_order(const std::shared_ptr<halvex::data::IGenericData>& item, const char* refusal, F& f)
{
    if (auto typed = std::dynamic_pointer_cast<halvex::data::GenericData<T>>(item)) {
        return f(std::move(typed));
    }
    if constexpr (with_views) {
        if (auto view = std::dynamic_pointer_cast<halvex::data::GenericData<const T>>(item)) {
            return f(std::move(view));
        }
    }
    if constexpr (sizeof...(Rest) > 0) {
        return try_in_order<with_views, F, Rest...>(item, refusal, f);
    } else {
        throw common::exception_cast_error_dynamic(std::string(refusal), 1);
    }
}

template <typename... T>
element_types<const T...> as_views(element_types<T...>)
{
    return {};
}

template <bool with_views, typename F, typename T>
bool visit_one(const std::shared_ptr<halvex::data::IGenericData>& item, F& f)
{
    if (auto typed = std::dynamic_pointer_cast<halvex::data::GenericData<T>>(item)) {
        f(std::move(typed));
        return true;
    }
    if constexpr (with_views) {
        if (auto view = std::dynamic_pointer_cast<halvex::data::GenericData<const T>>(item)) {
            f(std::move(view));
            return true;
        }
    }
    return false;
}

template <bool with_views, typename F, typename... T>
bool visit(const std::shared_ptr<halvex::data::IGenericData>& item, F& f, element_types<T...>)
{
    return (visit_one<with_views, F, T>(item, f) || ...);
}

template <bool with_views, typename F, typename... T>
decltype(auto) dispatch(const std::shared_ptr<halvex::data::IGenericData>& item, const char* refusal, F& f,
                        element_types<T...>)
{
    return try_in_order<with_views, F, T...>(item, refusal, f);
}
}  // namespace dispatch_steps

/// Calls f(std::shared_ptr<GenericData<T>>) for the first T of Types whose mutable class `item` is, and returns
/// what f returns (the same type for every T). Throws exception_cast_error_dynamic with `refusal` when `item` is
/// null, a read-only view or of any other class.
template <typename Types = gpu_element_types, typename F>
decltype(auto) dispatch_mutable(const std::shared_ptr<halvex::data::IGenericData>& item, const char* refusal, F&& f)
{
    return dispatch_steps::dispatch<false>(item, refusal, f, Types{});
}

/// As dispatch_mutable, but for each T in turn the read-only view GenericData<const T> matches too; f then receives
/// std::shared_ptr<GenericData<const T>>.
template <typename Types = gpu_element_types, typename F>
decltype(auto) dispatch_readable(const std::shared_ptr<halvex::data::IGenericData>& item, const char* refusal, F&& f)
{
    return dispatch_steps::dispatch<true>(item, refusal, f, Types{});
}

/// As dispatch_mutable, but only the read-only views GenericData<const T> match: for operations that take a frozen
/// buffer and refuse a mutable one.
template <typename Types = gpu_element_types, typename F>
decltype(auto) dispatch_views(const std::shared_ptr<halvex::data::IGenericData>& item, const char* refusal, F&& f)
{
    return dispatch_steps::dispatch<false>(item, refusal, f, dispatch_steps::as_views(Types{}));
}

/// Calls f(std::shared_ptr<GenericData<T>>) for the first T of Types whose mutable class `item` is; returns false,
/// without calling f, when none is (a null item included). For operations that pass over other buffers silently.
template <typename Types, typename F>
bool visit_mutable(const std::shared_ptr<halvex::data::IGenericData>& item, F&& f)
{
    return dispatch_steps::visit<false>(item, f, Types{});
}

/// As visit_mutable, but for each T in turn the read-only view GenericData<const T> matches too.
template <typename Types, typename F>
bool visit_readable(const std::shared_ptr<halvex::data::IGenericData>& item, F&& f)
{
    return dispatch_steps::visit<true>(item, f, Types{});
}

/// The element type, without const, of the typed buffer pointer that a dispatch hands to its callable.
template <typename Pointer>
using element_of = typename std::remove_cvref_t<Pointer>::element_type::value_type;

}  // namespace halvex::cuda::computation::detail
