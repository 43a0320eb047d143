#pragma once
// The page assembly of the TIFF exporter: which files and pages an image and a full-resolution pan become in the
// layout of the settings.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <halvex/data/fwd.hpp>
#include <halvex/processing/tiff_export_settings.hpp>

namespace halvex::processing {

/// Hands every file of one export to the TIFF file writer. Immutable; any thread.
class TiffPageAssembly {
public:
    explicit TiffPageAssembly(const TiffExportSettings& format) : format_(format) {}

    /// Writes `base` plus layout suffixes and ".tiff". `image` and `pan` may be null and stay the caller's. Throws
    /// exception_invalid_argument for images or pans of other element types (before any file is written) and
    /// for more than 255 channels in one file, exception_filesystem when a file is not written in full.
    void write_tiff(const std::shared_ptr<const data::Measurement>& measurement, const std::filesystem::path& base,
                    const data::IGenericData* image, const std::vector<std::string>& names, double pan_factor,
                    const data::IGenericData* pan) const;

private:
    template <typename T>
    void write_tiff_semi(const std::shared_ptr<const data::Measurement>& measurement, const std::filesystem::path& base,
                         const data::GenericData<T>* image, const std::vector<std::string>& names, double pan_factor,
                         const data::IGenericData* pan) const;
    template <typename T, typename U>
    void write_tiff_full(const std::shared_ptr<const data::Measurement>& measurement, const std::filesystem::path& base,
                         const data::GenericData<T>* image, const std::vector<std::string>& names, double pan_factor,
                         const data::GenericData<U>* pan) const;
    template <typename T, typename U>
    void write_tiff_singlepage(const std::shared_ptr<const data::Measurement>& measurement,
                               const std::filesystem::path& base, const data::GenericData<T>* image,
                               const std::vector<std::string>& names, double pan_factor,
                               const data::GenericData<U>* pan) const;
    bool compress() const { return format_.get_compression() == CompressionAlgorithm::LZW; }

    TiffExportSettings format_;
};

}  // namespace halvex::processing
