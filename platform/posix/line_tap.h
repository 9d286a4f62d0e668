// A tap on the bytes of every open device, for a program that shows its line (a trace) or
// watches it (a cancel typed at a terminal). Off, it costs one load per read and write.
//
// The tap is called on the thread that reads or writes, with the bytes a read returned (in)
// or a write was handed (out), before any gathering. It must not call back into the platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_api.h"

namespace plat {

enum class TapDirection { In, Out };
typedef void (*LineTap)(void* context, TapDirection direction, const uint8_t* bytes, size_t count);

// Installs the tap (null removes it). One tap for the process; the last call wins.
PLAT_EXPORT void SetLineTap(LineTap tap, void* context);

}  // namespace plat
