#pragma once
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include <halvex/common/relayed.hpp>
#include <halvex/data/fwd.hpp>

// The values that devices and their users exchange.
namespace halvex::mods {

/// Everything a device delivers for one trigger id: item name (compared bytewise) to data item. Moved from the
/// driver into its frame buffer and out to the acquisition, never copied.
using frame_data_map = std::map<std::string, std::shared_ptr<data::IData>>;

/// Called by a device, on the device's own thread, after it stored a frame: the frame's trigger id and a value the
/// acquisition hands on (the simulated camera: the frame's integration time in ms); (0, -1.0) for a lost frame.
/// It must return quickly and must not call operations of the same device.
using frame_callback = std::function<void(std::uint64_t trigger_id, double value)>;

/// The answer to a setter, completed by the device's own thread: `done` when applied, `overwritten` when a later
/// call of the same setter came first, or the failure of a refused value.
using setter_result = std::shared_future<common::relayed_types::update_status>;

}  // namespace halvex::mods
