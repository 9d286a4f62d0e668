// The open-device table: CreateFileA and CloseHandle, the device map from COM numbers to
// device paths, the choice of the kind of device at open, and the handle values handed to the
// libraries.
//
// A handle is the slot number plus one, so it is small, never 0 and never INVALID_HANDLE_VALUE.
// A slot holds its device by a shared reference, so that a wait in one thread that polls every
// open device keeps the records it polls alive while another thread closes one.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "net/net_address.h"
#include "plat_internal.h"

namespace plat {
namespace {

const int kDevices = detail::kMaxDevices;
static_assert(DEVICE_BUSY_ERROR == EBUSY, "the busy code is the one an open gives");

struct DeviceTable {
    std::shared_ptr<detail::Device> slots[kDevices];  // null: free
    std::mutex lock;  // guards taking and giving back slots
    int everUsed = 0;  // one past the highest slot taken so far: a wait looks at no slot above
};
DeviceTable table;

// The COM number of a name "\\.\COMn" (n = 1..16), or 0 for any other name.
int ComNumber(const char* name) {
    if (strncmp(name, "\\\\.\\", 4) != 0) return 0;
    const char* p = name + 4;
    if (toupper(static_cast<unsigned char>(p[0])) != 'C' ||
        toupper(static_cast<unsigned char>(p[1])) != 'O' ||
        toupper(static_cast<unsigned char>(p[2])) != 'M')
        return 0;
    p += 3;
    if (!isdigit(static_cast<unsigned char>(p[0])) || p[0] == '0') return 0;
    int n = 0;
    for (; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p)) || n > 16) return 0;
        n = n * 10 + (*p - '0');
    }
    return n >= 1 && n <= 16 ? n : 0;
}

std::string DevicePath(const char* name, int com) {
    if (com == 0) return name;
    char var[16];
    snprintf(var, sizeof var, "OVIK_COM%d", com);
    const char* mapped = getenv(var);
    if (mapped != nullptr && mapped[0] != '\0') return mapped;
    char path[32];
    snprintf(path, sizeof path, "/dev/ttyS%d", com - 1);
    return path;
}

HANDLE HandleOf(int slot) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(slot + 1)); }

int TakeSlot(std::shared_ptr<detail::Device> d) {
    std::lock_guard<std::mutex> guard(table.lock);
    for (int i = 0; i < kDevices; ++i) {
        if (!table.slots[i]) {
            table.slots[i] = std::move(d);
            detail::openDevices[i] = table.slots[i].get();
            if (i >= table.everUsed) table.everUsed = i + 1;
            return i;
        }
    }
    return -1;
}

// Takes the device out of the table; the caller closes it.
std::shared_ptr<detail::Device> GiveBack(int slot) {
    std::lock_guard<std::mutex> guard(table.lock);
    std::shared_ptr<detail::Device> d = std::move(table.slots[slot]);
    table.slots[slot].reset();
    detail::openDevices[slot] = nullptr;
    detail::ForgetView(HandleOf(slot));
    return d;
}

// The kind of device a name opens, chosen here and nowhere else: the simulated device that a
// test attached as COMn, else the mapped name: "-" (standard input and output), a network port
// or a terminal device. Null with errno set if it cannot be opened.
detail::Device* OpenKind(const char* name) {
    int com = ComNumber(name);
    detail::Device* simulated;
    if (com != 0 && detail::OpenAttachedSim(com, &simulated)) return simulated;
    std::string path = DevicePath(name, com);
    if (path == "-") return detail::OpenStandardIo();
    if (net::IsNetAddress(path.c_str())) return detail::OpenNetwork(path);
    return detail::OpenTerminal(path);
}

}  // namespace

namespace detail {

// The same devices as the slots, as plain pointers, for the per-call lookup without a reference
// count.
Device* openDevices[kMaxDevices] = {};
__thread char threadTag;

Device* NoDevice() {
    Fail(EBADF);
    return nullptr;
}

int OpenDevices(std::shared_ptr<Device> open[kMaxDevices]) {
    std::lock_guard<std::mutex> guard(table.lock);
    int n = 0;
    for (int i = 0; i < table.everUsed; ++i)
        if (table.slots[i] && table.slots[i]->user.load(std::memory_order_relaxed) == ThisThread())
            open[n++] = table.slots[i];
    return n;
}

std::shared_ptr<Device> OnlyOpenDevice(int* count) {
    std::lock_guard<std::mutex> guard(table.lock);
    int n = 0, found = -1;
    for (int i = 0; i < table.everUsed; ++i)
        if (table.slots[i] && table.slots[i]->user.load(std::memory_order_relaxed) == ThisThread()) {
            ++n;
            found = i;
        }
    *count = n;
    return n == 1 ? table.slots[found] : nullptr;
}

void CloseDevicesWhere(bool (*pred)(Device&)) {
    for (int i = 0; i < kDevices; ++i) {
        Device* d = openDevices[i];
        if (d == nullptr || !pred(*d)) continue;
        std::shared_ptr<Device> taken = GiveBack(i);
        if (taken) taken->Close();
    }
}

}  // namespace detail

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templ) {
    (void)access;
    (void)share;
    (void)security;
    (void)disposition;
    (void)flags;
    (void)templ;
    if (detail::Faulted(testing::Op::CreateFile)) return INVALID_HANDLE_VALUE;
    if (name == nullptr || name[0] == '\0') {
        detail::Fail(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    detail::Device* opened = OpenKind(name);
    if (opened == nullptr) {
        detail::Fail(errno);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<detail::Device> d(opened);
    d->user.store(detail::ThisThread(), std::memory_order_relaxed);
    int slot = TakeSlot(d);
    if (slot < 0) {
        d->Close();
        detail::Fail(EMFILE);
        return INVALID_HANDLE_VALUE;
    }
    return HandleOf(slot);
}

BOOL CloseHandle(HANDLE h) {
    bool faulted = detail::Faulted(testing::Op::CloseHandle);
    DWORD faultCode = GetLastError();
    if (detail::Lookup(h) == nullptr) return FALSE;
    std::shared_ptr<detail::Device> d = GiveBack(static_cast<int>(reinterpret_cast<intptr_t>(h)) - 1);
    if (!d) {  // closed by another thread in the meantime
        detail::Fail(EBADF);
        return FALSE;
    }
    detail::FlushGathered();  // what this thread wrote goes before the close
    detail::ForgetGathered(*d);
    // Like close(), a failing close still gives the device back.
    BOOL ok = d->Close();
    if (faulted) {
        detail::Fail(static_cast<int>(faultCode));
        return FALSE;
    }
    return ok;
}

}  // namespace plat
