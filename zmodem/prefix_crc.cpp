// The CRC-32 of a file's first bytes, as ZCRC asks for it: the sender computes it for a
// receiver that resumes, the receiver for the part it has. A large prefix is read a chunk per
// state pass, so that a call stays short.
#include "session.h"

namespace zm {

bool StartPrefixCrc(int32_t length, int failure) {
    Zm.Crc = 0xFFFFFFFFu;
    Zm.CrcDone = 0;
    Zm.CrcLength = length;
    if (plat::_llseek(Zm.FileHandle, 0, plat::FILE_BEGIN) != 0) {
        Finish(failure);
        return false;
    }
    return true;
}

int ContinuePrefixCrc(int failure) {
    for (int done = 0; Zm.CrcDone < Zm.CrcLength && done < CRC_CHUNK;) {
        int left = Zm.CrcLength - Zm.CrcDone;
        int want = left < MAX_DATA ? left : MAX_DATA;
        unsigned got = plat::_lread(Zm.FileHandle, Zm.Data, static_cast<unsigned>(want));
        if (got != static_cast<unsigned>(want))
            return Finish(failure);
        Zm.Crc = Crc32(Zm.Crc, Zm.Data, got);
        Zm.CrcDone += want;
        done += want;
    }
    if (Zm.CrcDone < Zm.CrcLength)
        return 0;
    Zm.Crc = ~Zm.Crc;
    return 1;
}

}  // namespace zm
