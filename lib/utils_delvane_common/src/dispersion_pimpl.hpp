#pragma once
// The private side of the dispersion model: the readers of its two documents, and the table cache with the
// computations behind it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core/persistence.hpp>

#include <halvex/common/locked_type.hpp>
#include <halvex/delvane_common/dispersion.hpp>

namespace halvex::delvane_common {
struct dispersion::pimpl {
    using offset_list = std::vector<cv::Point_<float>>;

    /// The cache of tables, guarded by the model's locked_type.
    struct cacheData {
        /// One cached table and the zoom it was computed for.
        struct disp_map_plain_t {
            table lut;
            double zoom = 1.0;
        };
        /// Offset lists ordered coordinate by coordinate; lists within 0.001 everywhere are the same key.
        struct less_comparator {
            static bool compare(const offset_list& a, const offset_list& b);
            bool operator()(const offset_list& a, const offset_list& b) const { return compare(a, b); }
        };
        /// A table belongs to its offsets and its zoom: one computed for another zoom projects the channels
        /// elsewhere, so it never answers a request whose zoom differs by 0.001 or more.
        struct entry_key {
            offset_list offsets;
            double zoom = 1.0;
        };
        struct key_less {
            bool operator()(const entry_key& a, const entry_key& b) const;
        };

        std::map<entry_key, std::shared_ptr<disp_map_plain_t>, key_less> entries;  // at most max_entries
        std::shared_ptr<disp_map_plain_t> infinity;                                // requests without channel offsets
        std::optional<offset_list> current_offsets;  // of the last request with offsets that succeeded
        std::shared_ptr<disp_map_plain_t> current;   // the entry that answered it
    };
    using entry_ptr = std::shared_ptr<cacheData::disp_map_plain_t>;

    /// Entries kept before a miss empties the map.
    static constexpr std::size_t max_entries = 6;

    data parameters;  // the map is derived into it once in map mode 2, under the cache lock
    std::uint64_t projected_width = 0;
    std::uint64_t projected_height = 0;
    std::shared_ptr<std::vector<unsigned int>> wavelengths;
    std::uint32_t wl_start = 0;
    std::uint32_t wl_end = 0;
    std::uint32_t wl_step = 0;
    std::uint32_t wl_count = 0;
    std::shared_ptr<common::locked_type<cacheData>> cache;

    /// A model of `parameters` with an empty cache; size and wavelengths are set by the constructors.
    static std::unique_ptr<pimpl> make(const data& parameters);
    void set_size(const homography& homography_model);
    void set_size(const std::vector<projected_channel>& channels);
    void set_list(std::shared_ptr<std::vector<unsigned int>> list);
    void set_grid(unsigned int start, unsigned int end, unsigned int step, unsigned int count);
    /// Whether `entry` answers a request at `zoom`.
    static bool usable(const entry_ptr& entry, double zoom);

    /// Fills the dispersion fields from a dispersion document.
    static void load_disp(const cv::FileStorage& storage, const std::string& source, data& record);
    /// Fills the bad-pixel list from a bad-pixel document.
    static void load_bad_pix(const cv::FileStorage& storage, data& record);

    /// The table of `offsets` and `zoom`, from the cache or computed from the models.
    entry_ptr getDispersionCache(const channel_offsets& offsets, const homography& homography_model,
                                 const lensCalib& lens, double zoom);
    /// The same, computed from projected wavelength maps on a miss.
    entry_ptr getDispersionCache(const channel_offsets& offsets, const std::vector<projected_channel>& maps,
                                 double zoom);
    /// A new entry: the map carried through the lens correction and projection of every ROI, then the table rule.
    entry_ptr calculateDispersionCache(const channel_offsets& offsets, const homography& homography_model,
                                       const lensCalib& lens, double zoom);
    /// A new entry from projected wavelength maps, one per channel.
    entry_ptr calculateDispersionCacheFromCorrected(const std::vector<projected_channel>& maps, double zoom) const;
    /// Derives the map of map mode 2 over the lens ROIs.
    void calculateSensitivtyDataCache(const lensCalib& lens);

    template <typename T>
    std::shared_ptr<::halvex::data::IGenericData>
    correct_dispersion(const std::vector<projected_channel>& images, const channel_offsets& offsets,
                       const homography& homography_model, const lensCalib& lens, double zoom);

private:
    template <typename Compute>
    entry_ptr request(const channel_offsets& offsets, double zoom, Compute compute);
};
}  // namespace halvex::delvane_common
