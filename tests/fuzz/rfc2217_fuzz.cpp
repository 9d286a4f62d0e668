// Fuzz target: a server's bytes through the telnet layer and the COM port option's client, cut
// into pieces at the points the input chooses. Checks that nothing crashes or grows without
// bound: the data out is never longer than the bytes in, the answers to option commands stay
// within three bytes per command received, and the engine's state stays one of its three.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rfc2217_client.h"

using namespace plat::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Rfc2217Client c;
    Bytes out;
    c.Start(out);
    // Commands awaiting answers, so that answers in the input are matched and checked.
    c.SetBaudRate(57600, out);
    c.SetControl(kDtrOn, out, false);
    c.SetControl(kFlowHardware, out);
    c.Purge(kPurgeBoth, out);
    size_t piece = data[0] % 16 + 1;
    Bytes got, reply;
    for (size_t i = 1; i < size; i += piece) {
        size_t n = size - i < piece ? size - i : piece;
        c.Receive(data + i, n, got, reply);
    }
    if (got.size() > size || reply.size() > size * 3) abort();
    Negotiation s = c.State();
    if (s != Negotiation::Pending && s != Negotiation::Agreed && s != Negotiation::Refused) abort();
    c.TakeRefusal();
    c.TakeLineErrors();
    return 0;
}
