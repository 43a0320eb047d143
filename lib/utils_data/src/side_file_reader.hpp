#pragma once
// Reading the TIFF side files of fragmented items back.

#include <cstdint>
#include <memory>
#include <string>

#include <halvex/data/types/generic_data_interface.hpp>

#include "measurement_records.hpp"

namespace halvex::data::detail {

/// The largest image a side file holds: what a classic TIFF holds uncompressed. The writer refuses larger items,
/// the reader larger claims.
inline constexpr std::uint64_t max_side_file_bytes = 0xFFFFFFFFULL;

/// The read-only item stored in side file `folder`/`name`.tiff. `name` must be a plain file name. `type` picks the
/// element type where the TIFF's sample format cannot (0: from the sample format and size alone). Throws
/// exception_file_not_found when the file is missing and exception_corrupted_data when it is damaged, not a
/// single-strip image as the writer makes them, compressed otherwise than with LZW, or larger than
/// `max_side_file_bytes` or what its bytes can hold.
std::shared_ptr<const IGenericData> read_side_file(const std::string& folder, const std::string& name, ElementType type,
                                                   bool force_no_fragment);

/// A read-only item of `type` over `bytes` (columns x rows x channels elements in `layout`). When `owner` keeps
/// `bytes` alive and the buffer is large and aligned, the item shares it (no copy); otherwise it copies.
std::shared_ptr<const IGenericData> make_buffer(ElementType type, std::uint64_t columns, std::uint64_t rows,
                                                std::uint64_t channels, const std::uint8_t* bytes, std::uint64_t size,
                                                bool force_no_fragment, MemoryLayout layout,
                                                std::shared_ptr<const void> owner = nullptr);

/// The element type of a blob or side file from its kind code (1 unsigned, 2 signed, 3 float, 4 other) and element
/// size, with `hint` (the stored element type) deciding where it is given and consistent. Unknown: throws
/// exception_corrupted_data.
ElementType resolve_element_type(std::uint8_t kind, std::uint64_t element_size, ElementType hint);

}  // namespace halvex::data::detail
