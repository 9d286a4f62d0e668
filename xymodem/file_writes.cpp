// The receiver's writes to its file. A block is 128 or 1024 bytes, and a system call per block
// is most of what a file costs to write: the accepted data are kept in the record until
// HELD_SIZE have gathered and go to the file in one write. A write that fails is reported at
// the block that made it, before that block is answered, so the sender is told by the cancel.
#include <cstring>

#include "transfer.h"

namespace xy {

bool FlushFileWrites() {
    unsigned int count = static_cast<unsigned int>(Xy.HeldCount);
    Xy.HeldCount = 0;
    if (count == 0 || Xy.FileHandle <= 0)
        return true;
    // A short count is a failure too: a full disk is reported, not a shorter file.
    return plat::_lwrite(Xy.FileHandle, Xy.Held, count) == count;
}

bool WriteToFile(const uint8_t* data, int count) {
    while (count > 0) {
        int room = HELD_SIZE - Xy.HeldCount;
        int part = count < room ? count : room;
        std::memcpy(Xy.Held + Xy.HeldCount, data, static_cast<size_t>(part));
        Xy.HeldCount += part;
        data += part;
        count -= part;
        if (Xy.HeldCount == HELD_SIZE && !FlushFileWrites())
            return false;
    }
    return true;
}

void CloseTransferFile() {
    if (Xy.FileHandle <= 0)
        return;
    (void)FlushFileWrites();  // a failure here has no block left to report it with
    plat::_lclose(Xy.FileHandle);
    Xy.FileHandle = 0;
}

}  // namespace xy
