#pragma once
// The text form of embedded calibration chunks: a storage document, gzip-compressed, in Base64.
#include <filesystem>
#include <string>
#include <string_view>

namespace halvex::tools::synth {
/// The gzip stream of `bytes`. Throws std::runtime_error when zlib fails.
std::string gzip(std::string_view bytes);
/// The chunk text of the compressed record file `file`: its bytes in Base64, in lines of 76 characters. Throws
/// std::runtime_error when it cannot be read.
std::string chunk_text(const std::filesystem::path& file);
/// The chunk text of a storage document held in memory.
std::string chunk_of_document(std::string_view document);
}  // namespace halvex::tools::synth
