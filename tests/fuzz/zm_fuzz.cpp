// Fuzz target: the ZMODEM receiver and sender fed arbitrary peers.
//
// Input: a mode byte (bit 0 sender, bit 1 resume from a partial file, bit 2 escape every
// control character, bits 3-4 trace level), two bytes of file length (modulo 20000), then
// chunks: a head byte (bits 0-1 kind, bits 2-6 delay d giving d*d*10 ms, bit 7 wait for the
// module's next write) and by kind:
//   0 raw bytes: a length byte, that many bytes;
//   1 a hex header, 2 a binary header (a byte: bit 0 CRC-32): a type byte and four bytes;
//   3 a subpacket: a byte (bits 0-1 the frame end, bit 2 CRC-32), a length byte, the data.
// Headers and subpackets are well formed (so that runs get deep); the raw chunks damage them.
// Every run ends within its bound of calls with the file closed and nothing written outside
// the work directory.
#include <cstring>

#include "fuzz_session.h"
#include "ovik32.h"
#include "session.h"

using namespace fz;

namespace {

Bytes Built() {
    Bytes out(zm::Zm.Out, zm::Zm.Out + zm::Zm.OutLength);
    zm::Zm.OutLength = 0;
    return out;
}

std::vector<Chunk> ReadZmodemChunks(Reader& in) {
    std::vector<Chunk> chunks;
    while (in.More() && chunks.size() < 400) {
        uint8_t head = in.Byte();
        Chunk c = ChunkFromHead(head);
        // The module's own output buffer builds the frames: no session runs meanwhile.
        zm::Zm.OutLength = 0;
        zm::Zm.EscapeAll = 0;
        switch (head & 3) {
            case 0:
                c.bytes = in.Take(in.Byte());
                break;
            case 1:
            case 2: {
                bool crc32 = (head & 3) == 2 && (in.Byte() & 1);
                uint8_t type = in.Byte() % 21;
                uint8_t header[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
                zm::Zm.UseCrc32 = crc32;
                if ((head & 3) == 1)
                    zm::PutHexHeader(type, header);
                else
                    zm::PutBinaryHeader(type, header);
                c.bytes = Built();
                break;
            }
            default: {
                uint8_t how = in.Byte();
                Bytes data = in.Take(in.Byte() * 4u % 1100u);
                zm::PutSubpacket(data.data(), static_cast<int>(data.size()),
                                 static_cast<uint8_t>(zm::ZCRCE + (how & 3)), (how & 4) != 0);
                c.bytes = Built();
                break;
            }
        }
        chunks.push_back(c);
    }
    return chunks;
}

void DrainZmMessages() {
    char text[200];
    while (zmGetMessage(text, sizeof text) != 0)
        if (std::strlen(text) >= 80)
            Fail("a message longer than its slot");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    uint8_t mode = in.Byte();
    size_t length = (in.Byte() | (static_cast<size_t>(in.Byte()) << 8)) % 20000;
    bool sending = (mode & 1) != 0;
    Bytes file(length);
    for (size_t i = 0; i < length; ++i)
        file[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
    if (sending || (mode & 2))
        PutFile("source.bin", file);

    Feeder feeder;
    feeder.chunks = ReadZmodemChunks(in);
    SimDevice dev = OpenLine(true);
    feeder.Attach(dev);
    zmRelease(0);
    zmAcquire(0);
    zmDebug((mode >> 3) & 3);
    zmSetParameter(0, ZM_SET_ESCAPE_ALL, (mode & 4) != 0);
    zmSetParameter(0, ZM_SET_MAX_SIZE, 65536);
    sending ? zmStartTx(0) : zmStartRx(0);
    feeder.Enable();
    // Every wait ends within its limit of virtual time (a minute at most, ten retries of ten
    // seconds once a session has begun); the bound of calls ends a run that still goes on.
    int limit = 400 + 20 * static_cast<int>(feeder.chunks.size());
    bool running = true;
    bool offered = false;
    for (int call = 0; call < limit && running; ++call) {
        running = zmDriver(0) != 0;
        int state = zmGetParameter(0, ZM_GET_STATE);
        if (state == ZM_ST_TX_NEXT_FILE) {
            zmOfferFile(0, offered ? nullptr : "source.bin", 1600000000u, 0644);
            offered = true;
            running = true;
        } else if (state == ZM_ST_RX_FILE_OFFERED) {
            char name[300];
            zmGetFileName(name, sizeof name);
            if (std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0)
                Fail("a local name with a directory in it");
            int offset = 0;
            if ((mode & 2) && std::rename("source.bin", name) == 0)
                offset = static_cast<int>(length);
            if (call % 5 == 4)
                zmSkipFile(0);
            else
                zmAcceptFile(0, offset, 1);
            running = true;
        }
        DrainZmMessages();
        plat::testing::AdvanceClock(10);
    }
    if (running)
        zmAbort(0);
    if (zmGetParameter(0, ZM_GET_STATE) != 0)
        Fail("the session did not end");
    DrainZmMessages();
    EndRun(zmGetParameter(0, ZM_GET_RESULT), feeder);
    zmRelease(0);
    CloseLine();
    return 0;
}
