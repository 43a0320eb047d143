#pragma once
// The state of a KX407, shared by the source files of its operations.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/mods/ketrane/kx407.hpp>
#include <halvex/mods/ketrane/worker407.hpp>

namespace halvex::mods::ketrane {
struct KX407::Impl {
    Properties p;
    std::shared_ptr<const data::ProductData> product_data;
    std::chrono::system_clock::time_point calibration_date;
    std::shared_ptr<const std::vector<std::uint32_t>> wavelengths;

    // The correction table of spectral radiance and the inputs it was computed from.
    struct Correction {
        std::shared_ptr<const data::GenericData<const unsigned short>> dark, white, sprad, sprad_dark;
        std::vector<float> spectrum;
        std::shared_ptr<data::GenericData<double>> table;
    };

    mutable std::mutex worker_mutex;  // guards worker (its scratch), the four buffers below and correction
    std::shared_ptr<Worker407> worker;
    std::vector<double> spectra;
    std::vector<double> cube;
    std::vector<std::uint16_t> line_flags;
    std::vector<std::uint16_t> grid_flags;
    Correction correction;
};
}  // namespace halvex::mods::ketrane
