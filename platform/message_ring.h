// The message ring that each library keeps in its one record: a fixed number of fixed slots,
// filled in turn, the oldest message giving up its slot when the ring is full; the
// application takes the messages oldest first. Portable, header only.
#pragma once

#include <cstdint>

namespace plat {

// The slot for the next message.
template <int Slots, int Size>
char* NextMessageSlot(char (&ring)[Slots][Size], int32_t& first, int32_t& count) {
    int slot = (first + count) % Slots;
    if (count == Slots)
        first = (first + 1) % Slots;
    else
        count++;
    return ring[slot];
}

// The oldest message, taken out of the ring (it stays readable until the next message is
// put); nullptr when the ring is empty.
template <int Slots, int Size>
const char* TakeOldestMessage(char (&ring)[Slots][Size], int32_t& first, int32_t& count) {
    if (count == 0)
        return nullptr;
    const char* text = ring[first];
    first = (first + 1) % Slots;
    count--;
    return text;
}

}  // namespace plat
