#pragma once

namespace halvex::sdk {
/// Registers every implementation that lower libraries reach through a seam (the CUDA memories of the memory
/// factory; camera-line modules and device drivers as they come). Runs once per process, before any worker thread.
void register_all_modules();
}  // namespace halvex::sdk
