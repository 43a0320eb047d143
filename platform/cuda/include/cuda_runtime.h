#pragma once
// GPU code includes the runtime under its usual name; on machines without a GPU toolkit this resolves to our own
// CPU stand-in. A build against a real toolkit puts that toolkit's include directory in front of this one.
#include <halvex_cuda/device_math.hpp>
#include <halvex_cuda/launch.hpp>
#include <halvex_cuda/runtime.hpp>
