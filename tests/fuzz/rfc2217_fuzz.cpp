// Fuzz target for the network port, in two parts:
//
// 1. The server's bytes through the telnet layer and the COM port option's client alone, cut
//    into pieces at the points the input chooses: the data out is never longer than the bytes
//    in, the answers to option commands stay within three bytes per command received, and the
//    engine's state stays one of its three.
// 2. The whole client: the network device over one end of a socket pair, the other end played
//    by a server thread that sends the same bytes (then closes its side, or keeps it open) and
//    reads what the client sends slowly, a few bytes at a time, through small socket buffers
//    (or stops reading). The rest of the input is a list of operations (writes, reads, counts,
//    settings, lines, purges, modem status), so that negotiation, data, suspends never resumed,
//    floods and a peer that does not keep up or stops reading all go through the device's read
//    and write paths. The device is built with its time limits 300 times shorter, so every
//    operation must return at once (libFuzzer's time-out catches a wait without end), held
//    input stays bounded, and a read never hands out more than was asked.
//
// Input: flags (bit 0 raw TCP instead of telnet, bits 1-3 the server's read size as a power of
// two, bit 4 the server keeps its side open, bit 5 it stops reading after 256 bytes), two
// bytes of the server's part's length, the server's part, then two-byte operations.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "plat_internal.h"
#include "rfc2217_client.h"

using namespace plat::net;

namespace {

// What the device may hold unread at most: its hard limit and one reading's worth more.
const size_t kMaxHeld = 1024 * 1024 + 64 * 1024 + 4096;
const size_t kMaxOperations = 64;

void EngineAlone(const uint8_t* data, size_t size, size_t piece) {
    Rfc2217Client c;
    Bytes out;
    c.Start(out);
    // Commands awaiting answers, so that answers in the input are matched and checked.
    c.SetBaudRate(57600, out);
    c.SetControl(kDtrOn, out, false);
    c.SetControl(kFlowHardware, out);
    c.Purge(kPurgeBoth, out);
    Bytes got, reply;
    for (size_t i = 0; i < size; i += piece) {
        size_t n = size - i < piece ? size - i : piece;
        c.Receive(data + i, n, got, reply);
    }
    if (got.size() > size || reply.size() > size * 3) abort();
    Negotiation s = c.State();
    if (s != Negotiation::Pending && s != Negotiation::Agreed && s != Negotiation::Refused) abort();
    c.TakeRefusal();
    c.TakeLineErrors();
}

struct Server {
    const uint8_t* bytes;
    size_t size;
    size_t readSize;
    bool keepOpen;
    bool stopsReading;
};

// The server's end: sends its bytes as the socket takes them, then closes its sending side
// (unless it keeps it open); reads what comes, readSize bytes at a time with a pause between
// (256 bytes in all, if it stops reading), until told to stop.
void Serve(int fd, Server s, std::atomic<bool>* stop) {
    size_t sent = 0, taken = 0;
    bool shut = false;
    uint8_t sink[256];
    while (!stop->load()) {
        if (sent < s.size) {
            ssize_t n = send(fd, s.bytes + sent, s.size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sent = s.size;
        } else if (!shut && !s.keepOpen) {
            shutdown(fd, SHUT_WR);
            shut = true;
        }
        if (!s.stopsReading || taken < sizeof sink) {
            ssize_t r = recv(fd, sink, s.readSize, MSG_DONTWAIT);
            if (r == 0) break;  // the client has closed
            if (r > 0) taken += static_cast<size_t>(r);
        }
        usleep(20);
    }
}

void WholeClient(bool telnet, Server server, const uint8_t* ops, size_t opsSize) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return;
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::atomic<bool> stop{false};
    std::thread peer(Serve, sv[1], server, &stop);
    plat::detail::Device* d = plat::detail::OpenNetworkOn(sv[0], telnet);
    if (d != nullptr) {
        uint8_t buffer[1024];
        // A bounded number, since each may run into one of the (shortened) limits.
        for (size_t i = 0; i + 1 < opsSize && i < 2 * kMaxOperations; i += 2) {
            uint8_t arg = ops[i + 1];
            plat::DWORD count = 0;
            switch (ops[i] % 8) {
                case 0: {  // a write of arg * 4 bytes, the byte 255 among them
                    for (size_t k = 0; k < sizeof buffer; ++k)
                        buffer[k] = static_cast<uint8_t>(k * 37 + arg);
                    d->Write(buffer, static_cast<plat::DWORD>(arg) * 4);
                    break;
                }
                case 1: {
                    plat::DWORD got = 0;
                    plat::DWORD want = arg + 1u;
                    if (d->Read(buffer, want, &got) && got > want) abort();
                    break;
                }
                case 2:
                    if (d->InputCount(&count) && count > kMaxHeld) abort();
                    d->OutputCount();
                    break;
                case 3: {
                    plat::DCB dcb = plat::detail::FreshDcb();
                    dcb.BaudRate = 50u + arg * 1000u;
                    dcb.ByteSize = static_cast<plat::BYTE>(5 + arg % 4);
                    dcb.Parity = static_cast<plat::BYTE>(arg % 5);
                    dcb.StopBits = static_cast<plat::BYTE>(arg % 3);
                    dcb.fOutxCtsFlow = arg & 1;
                    dcb.fDtrControl = arg % 3;
                    d->ApplySettings(dcb);
                    break;
                }
                case 4: d->Escape(arg % 10); break;
                case 5: d->Purge(arg & 0x0F); break;
                case 6: {
                    plat::DWORD lines = 0;
                    d->ModemStatus(&lines);
                    d->TakeLineErrors();
                    break;
                }
                case 7:
                    d->InputWaiting();
                    d->Waited(arg & 1);
                    break;
            }
        }
        d->Close();
        delete d;
    }
    stop.store(true);
    peer.join();
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    bool telnet = (data[0] & 1) == 0;
    Server server;
    server.readSize = size_t{1} << ((data[0] >> 1) & 7);
    server.keepOpen = (data[0] & 0x10) != 0;
    server.stopsReading = (data[0] & 0x20) != 0;
    server.bytes = data + 3;
    server.size = static_cast<size_t>(data[1]) << 8 | data[2];
    if (server.size > size - 3) server.size = size - 3;
    EngineAlone(server.bytes, server.size, data[0] % 16 + 1);
    WholeClient(telnet, server, server.bytes + server.size, size - 3 - server.size);
    return 0;
}
