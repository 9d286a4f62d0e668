// The tests' settings of the platform: the disk space left for writes, a reader of I/O port
// bytes, the folder of UUCP lock files, the count of open files; and DetachAll, which puts
// every hook back as it was.
#include <mutex>

#include "test_hooks.h"

namespace plat {
namespace {

struct Settings {
    long long diskSpace = -1;  // bytes left for writes; negative: unlimited
    int (*ioPortReader)(unsigned address) = nullptr;
    std::string lockFolder;  // empty: the system's
};
Settings settings;
std::mutex lockFolderLock;  // threads of a test open ports at once

}  // namespace

namespace detail {

bool DiskSpaceFor(unsigned int* count) {
    if (settings.diskSpace < 0) return true;
    if (settings.diskSpace == 0) {
        Fail(ENOSPC);
        return false;
    }
    if (static_cast<long long>(*count) > settings.diskSpace)
        *count = static_cast<unsigned int>(settings.diskSpace);
    return true;
}

void DiskSpaceUsed(unsigned int bytes) {
    if (settings.diskSpace >= 0) settings.diskSpace -= bytes;
}

bool TestIoPortRead(unsigned address, int* value) {
    if (settings.ioPortReader == nullptr) return false;
    *value = settings.ioPortReader(address);
    return true;
}

std::string TestLockFolder() {
    std::lock_guard<std::mutex> guard(lockFolderLock);
    return settings.lockFolder;
}

void ResetSettings() {
    settings.diskSpace = -1;
    settings.ioPortReader = nullptr;
}

}  // namespace detail

namespace testing {

void SetDiskSpace(long long bytes) { settings.diskSpace = bytes < 0 ? -1 : bytes; }

int OpenFileCount() { return detail::OpenFiles(); }

void SetIoPortReader(int (*reader)(unsigned address)) { settings.ioPortReader = reader; }

void SetUucpLockFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(lockFolderLock);
    settings.lockFolder = folder;
}

void DetachAll() {
    detail::ResetSims();
    detail::ResetClock();
    detail::ResetFaults();
    detail::ResetSettings();
}

}  // namespace testing
}  // namespace plat
