#pragma once

/// Marks a class or function of the core as part of the shared library's interface.
#define HALVEX_EXPORT __attribute__((visibility("default")))
