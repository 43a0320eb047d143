#pragma once
// The per-pixel spectral comparisons of the correlator on the CPU, and its clean-up of small regions.
#include <cstddef>
#include <cstdint>

namespace halvex::userplugin {
/// The window of bands compared and how a pixel is labelled.
struct correlation_window {
    std::size_t first;  // first band compared
    std::size_t last;   // last band compared, at most bands - 1
    std::size_t bands;  // values per pixel in the input
    float match_label;
    float nomatch_label;
    float threshold;  // t
};

/// Spectral angle in single precision: a pixel matches when the angle, in radians, between its window and the
/// reference's, each divided by its mean, is at most 1 - t (the cosine clamped to [-1, 1]; NaN never matches).
void spectral_angle_labels(const float* in, std::size_t pixels, const float* reference,
                           const correlation_window& window, float* labels);
/// Pearson's coefficient in double precision: a pixel matches when it is at most (t + 1) / 2.
void pearson_labels(const float* in, std::size_t pixels, const float* reference, const correlation_window& window,
                    float* labels);
/// Euclidean distance of the mean-normalised spectra in double precision: a pixel matches when it is at most 1 - t.
void euclidean_labels(const float* in, std::size_t pixels, const float* reference, const correlation_window& window,
                      float* labels);

/// Removes, from the columns x rows label image, the regions an L x L square does not fit into: an opening when
/// the match label is the greater, else a closing, square anchored at its centre, pixels outside the image taking
/// no part. Nothing for L of 1 or less.
void remove_small_regions(float* labels, std::uint64_t columns, std::uint64_t rows, std::int32_t min_result_size,
                          float match_label, float nomatch_label);
}  // namespace halvex::userplugin
