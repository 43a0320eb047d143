#pragma once
// The dispersion of a Delvane camera: the centre wavelength each sensor pixel sees, stored as a map or as the filter
// model it derives from, with the sensor's bad pixels; and the model built from it, which resamples projected
// channel images into a cube on a regular wavelength grid. Records arrive as embedded chunks, so this header includes
// pugixml.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>  // IGenericData
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lens_calib.hpp>

namespace halvex::delvane_common {
namespace detail {
/// Memory for a large table: aligned to and backed by huge pages where the system offers them, so filling hundreds
/// of MB does not fault in every 4 KiB page on its own. Throws std::bad_alloc.
HALVEX_EXPORT void* allocate_table_bytes(std::size_t bytes);
/// Releases memory of allocate_table_bytes with the same size.
HALVEX_EXPORT void free_table_bytes(void* memory, std::size_t bytes) noexcept;
/// Asks for huge pages behind the whole 2 MiB pages of untouched memory made elsewhere; only advice, never fails.
HALVEX_EXPORT void advise_huge_pages(void* memory, std::size_t bytes) noexcept;

/// An allocator whose new elements are left uninitialised: a table of hundreds of MB is filled in place, in
/// parallel, right after it is made, so zeroing it first would only cost a serial pass over its memory.
template <class T>
struct uninitialised_allocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    uninitialised_allocator() = default;
    template <class U>
    uninitialised_allocator(const uninitialised_allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_table_bytes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { free_table_bytes(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const uninitialised_allocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
}  // namespace detail

/// The dispersion model of the Delvane line; its parameters travel as `data`. Const operations may run on several
/// threads at once: the table cache is guarded by its own lock, and a table computation blocks other requests to
/// the same model until it ends. Not copyable.
class HALVEX_EXPORT dispersion {
public:
    /// The dispersion parameters with the bad-pixel list. A plain value; copies share the map's pixels.
    struct HALVEX_EXPORT data {
        std::uint8_t mapMode = 0;  ///< 1: the map is stored; 2: the filter model is stored and the map derived
        cv::Mat sensitivityData;   ///< centre wavelength (nm) per sensor pixel, 32-bit float once read
        std::vector<cv::Point_<float>> mid;              ///< per channel: sensor position of normal incidence
        std::vector<double> filter_wavelength;           ///< per channel: centre wavelength at normal incidence, nm
        std::vector<double> filter_index_of_refraction;  ///< per channel: effective refractive index
        double focal_length = 0.0;                       ///< in the length unit of sensor_res
        double sensor_res = 0.0;                         ///< pixel pitch, length per pixel
        cv::Size sensor_size;                            ///< size of the derived map
        std::vector<cv::Point3_<double>> bad_px_pos;     ///< kept and written back; no computation reads it

        data() = default;
        /// Reads the embedded dispersion chunk and, when given, the bad-pixel chunk. Throws
        /// exception_incompatible_version for a document of another version, exception_corrupted_data for a map
        /// mode other than 1 or 2; chunk failures raise as load_encoded_via_file does.
        data(const pugi::xml_node& dispersion_node, const std::optional<pugi::xml_node>& bad_pixel_node);
        /// Reads "dispersion.xml.gz" of `directory` and its "bad_px_pos.xml.gz" when there is one; throws as the
        /// chunk constructor does (a missing dispersion file has no version).
        explicit data(const std::string& directory);
        /// Writes "dispersion.xml.gz", "bad_px_pos.xml.gz" and its Base64 copy "bad_px_pos.xml.gz.b64" into
        /// `directory`. Throws exception_implementation_error for a map mode other than 1 or 2, after writing the
        /// version and map mode; exception_filesystem when a file cannot be opened.
        void save(const std::string& directory) const;
    };

    /// One record of the dispersion table: the voxel's value is weight_a * A + weight_b * B, A and B being the
    /// projected images of channel_a and channel_b at the voxel's pixel. Layout is shared with table consumers.
    struct disp_look_up_t {
        std::uint64_t pixel;     ///< y * projected width + x
        std::int64_t channel_a;  ///< lower channel: its position in the list of projected channels (= ROI index)
        std::int64_t channel_b;  ///< upper channel
        double weight_a;
        double weight_b;
    };
    static_assert(sizeof(disp_look_up_t) == 40, "five 8-byte fields, packed");

    /// Channel offsets of the common plane, one point per channel in ROI order; absent for an object at infinity.
    using channel_offsets = std::optional<std::vector<cv::Point_<float>>>;
    /// A dispersion table: record (y * width + x) * wavelength count + k belongs to voxel (x, y, k).
    using table = std::vector<disp_look_up_t, detail::uninitialised_allocator<disp_look_up_t>>;

    /// List of wavelengths (nm), projected size from the homography. Throws exception_invalid_argument for a null
    /// list. The lens model and the offsets are not used.
    dispersion(const data& parameters, const homography& homography_model, const lensCalib& lens,
               std::shared_ptr<std::vector<unsigned int>> wavelengths, const channel_offsets& offsets);
    /// List of wavelengths, projected size from the first projected channel. Throws exception_invalid_argument for
    /// a null list or no channel.
    dispersion(const data& parameters, const std::vector<projected_channel>& channels,
               std::shared_ptr<std::vector<unsigned int>> wavelengths, const channel_offsets& offsets);
    /// Wavelengths start + i * step for i < count (`end` plays no part), projected size from the homography.
    dispersion(const data& parameters, const homography& homography_model, const lensCalib& lens, unsigned int start,
               unsigned int end, unsigned int step, unsigned int count, const channel_offsets& offsets);
    /// Wavelength grid as above, projected size from the first projected channel. Throws exception_invalid_argument
    /// for no channel.
    dispersion(const data& parameters, const std::vector<projected_channel>& channels, unsigned int start,
               unsigned int end, unsigned int step, unsigned int count, const channel_offsets& offsets);
    ~dispersion();
    dispersion(const dispersion&) = delete;
    dispersion& operator=(const dispersion&) = delete;

    /// Projected width, projected height and the number of wavelengths: the cube's size.
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> get_dispersion_correced_size() const;
    /// The wavelength list itself (shared, not copied); it must not change while the model exists.
    std::shared_ptr<std::vector<unsigned int>> get_wavelengths() const;
    /// A header over the centre-wavelength map (32-bit float, sensor size). In map mode 2 it is empty until the first
    /// table computed from the models has derived it; it must not be read while that first computation runs.
    cv::Mat get_sensitivity_data() const;

    /// Computes (or finds) the table of `offsets` at zoom 1 from projected wavelength maps (32-bit float).
    void preCalcDispersionCache(const channel_offsets& offsets, const std::vector<projected_channel>& maps);
    /// Computes (or finds) the table of `offsets` at zoom 1 from the models.
    void preCalcDispersionCache(const channel_offsets& offsets, const homography& homography_model,
                                const lensCalib& lens);

    /// A copy of the table of `offsets` and `zoom`, computed from the models when the cache holds none. Throws
    /// exception_invalid_state "Error in dispersion cache" when it cannot be had.
    std::vector<disp_look_up_t> getDispersionLut(const channel_offsets& offsets, const homography& homography_model,
                                                 const lensCalib& lens, double zoom) const;
    /// The cached table itself, without a copy (hundreds of MB for a full-size cube); it stays valid while the
    /// pointer is held, whatever the cache does. Throws as getDispersionLut.
    std::shared_ptr<const table> getDispersionLutShared(const channel_offsets& offsets,
                                                        const homography& homography_model, const lensCalib& lens,
                                                        double zoom) const;
    /// The cube of projected channel images (all 8-bit, 16-bit or 32-bit float, one channel, of the projected
    /// size, in channel order): host memory, layout row-column-channel, the images' element type. Integer cubes
    /// round half up and saturate; a voxel without candidate channels is NaN (float) or 0. Throws
    /// exception_invalid_argument for other images, and as getDispersionLut.
    std::shared_ptr<::halvex::data::IGenericData> correct_dispersion(const std::vector<projected_channel>& images,
                                                                     const channel_offsets& offsets,
                                                                     const homography& homography_model,
                                                                     const lensCalib& lens, double zoom) const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};
}  // namespace halvex::delvane_common
