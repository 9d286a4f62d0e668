// The transmit queue of devices over a descriptor (the termios device). A caller that writes
// one character at a time (a driver sending a block) would otherwise cost one write() per
// character, several microseconds of kernel time each. WriteFile puts small writes into the
// device's queue here and the queue goes
// to the system in one write():
//  - when it fills, and before a write too large for it;
//  - before the caller waits or sleeps in this layer, and before an operation that changes the
//    line or closes it, so that a break or new settings come after the bytes written before;
//  - at the latest kMaxHoldNs after the first byte was queued, for a caller that writes and
//    then polls for input or waits on its own: a timer set at that byte wakes a flusher
//    thread, and emptying the queues stops the timer again, so a driver that waits for its
//    answer never wakes the thread;
//  - at exit.
// Reading does not empty the queue (input does not depend on it), so a driver that clears its
// input between a block's data and its check still sends the block in one write().
//
// The writer appends to a queue that already holds bytes without taking the lock: it raises
// writerActive and backs off to the lock if the flusher is active, and the flusher raises
// flusherActive and waits for an append in progress to end, so the two never touch a queue at
// once. The fence that this needs between each flag's store and the other's load is made
// cheap for the writer (who appends per character) and dear for the flusher (who runs only when
// bytes were left for a millisecond): membarrier() makes every thread of the process pass a
// full barrier, so the writer needs only a compiler barrier. Without membarrier both sides use
// a full fence. Everything else happens under the lock.
// A write that the system refuses while emptying the queue is reported by the device's next
// WriteFile, and the bytes that it held are dropped, as a refused write drops them; from then
// on the device's writes go straight to the system until one succeeds, so that each write to a
// device that stays broken is refused, as before.
//
// Sections: the queue record; emptying the queues; the flusher thread; the operations.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "plat_internal.h"

namespace plat {
namespace {

using detail::TransmitQueue;

const long kMaxHoldNs = 1000000;  // 1 ms: a byte's time at 9600 bit/s

// Never destroyed: the flusher thread may still wait on them while the process exits.
struct Queues {
    std::mutex lock;                            // guards everything below and the queues
    TransmitQueue* pending[detail::kMaxDevices] = {};  // queues holding bytes
    int pendingCount = 0;
    int timer = -1;        // timerfd that wakes the flusher; -1 until the flusher runs
    bool armed = false;    // the timer is set for the queued bytes
    bool exiting = false;  // after the exit flush every write goes straight to the system
    std::atomic<bool> writerActive{false};
    std::atomic<bool> flusherActive{false};
    bool membarrierOn = false;  // registered before the flusher started
};
Queues* const queues = new Queues();
Queues& Q() { return *queues; }

// The writer's half of the fence between raising its flag and reading the other's.
inline void WriterFence() {
    if (Q().membarrierOn)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

void FlusherFence() {
    if (Q().membarrierOn)
        (void)syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

void SetTimer(long ns) {
    itimerspec t{};
    t.it_value.tv_nsec = ns;  // 0 stops it
    (void)timerfd_settime(Q().timer, 0, &t, nullptr);
}

// ---- emptying the queues (lock held) ----------------------------------------------------------
// The list's and a queue's counts are also read without the lock (FlushOutput, QueuedOutput),
// so they are stored atomically here.

void SetCount(int* count, int value) { __atomic_store_n(count, value, __ATOMIC_RELAXED); }
void SetCount(size_t* count, size_t value) { __atomic_store_n(count, value, __ATOMIC_RELAXED); }

void Unlist(TransmitQueue& t) {
    Queues& q = Q();
    for (int i = 0; i < q.pendingCount; ++i) {
        if (q.pending[i] == &t) {
            SetCount(&q.pendingCount, q.pendingCount - 1);
            q.pending[i] = q.pending[q.pendingCount];
            q.pending[q.pendingCount] = nullptr;
            return;
        }
    }
}

void Empty(TransmitQueue& t) {
    if (t.count == 0) return;
    int error = detail::WriteAll(t.fd, t.queued, t.count);
    if (error != 0) {
        t.error = error;
        t.writeThrough = true;
    }
    SetCount(&t.count, 0);
    Unlist(t);
}

void EmptyAll() {
    Queues& q = Q();
    while (q.pendingCount > 0) Empty(*q.pending[0]);
    if (q.armed) {
        SetTimer(0);
        q.armed = false;
    }
}

// ---- the flusher thread -----------------------------------------------------------------------

void FlusherLoop(int timer) {
    Queues& q = Q();
    for (;;) {
        pollfd p = {timer, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
        std::lock_guard<std::mutex> guard(q.lock);
        if (q.exiting || q.timer != timer) return;
        uint64_t expirations;
        (void)::read(timer, &expirations, sizeof expirations);  // non-blocking; may be stopped
        q.flusherActive.store(true, std::memory_order_relaxed);
        FlusherFence();
        while (q.writerActive.load(std::memory_order_acquire))
            std::this_thread::yield();  // an append takes a few instructions and never blocks
        EmptyAll();
        q.flusherActive.store(false, std::memory_order_release);
    }
}

void FlushAtExit() {
    Queues& q = Q();
    std::lock_guard<std::mutex> guard(q.lock);
    EmptyAll();
    q.exiting = true;
}

// A fork while the flusher holds the lock would leave the child's lock held for ever. The
// child has no flusher, and must not share the parent's timer, until its first queued write.
void BeforeFork() { Q().lock.lock(); }
void AfterForkParent() { Q().lock.unlock(); }
void AfterForkChild() {
    Queues& q = Q();
    if (q.timer >= 0) close(q.timer);
    q.timer = -1;
    q.armed = false;
    q.lock.unlock();
}

// Starts the flusher (lock held) with every signal blocked, so that signals keep going to the
// caller's threads and interrupt their waits as before. False if it cannot run.
bool StartFlusher() {
    Queues& q = Q();
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit(FlushAtExit);
        pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);
    }
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0) return false;
    q.membarrierOn =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = true;
    try {
        std::thread(FlusherLoop, timer).detach();
    } catch (...) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!started) {
        close(timer);
        return false;
    }
    q.timer = timer;
    return true;
}

}  // namespace

namespace detail {

int WriteAll(int fd, const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

BOOL QueueOutput(TransmitQueue& t, const uint8_t* bytes, DWORD size) {
    Queues& q = Q();
    q.writerActive.store(true, std::memory_order_relaxed);
    WriterFence();
    if (!q.flusherActive.load(std::memory_order_acquire) && t.count > 0 &&
        t.count + size <= kQueueSize) {
        // Listed and timed already: only the bytes to add.
        if (size == 1)
            t.queued[t.count] = bytes[0];
        else
            std::memcpy(t.queued + t.count, bytes, size);
        SetCount(&t.count, t.count + size);
        q.writerActive.store(false, std::memory_order_release);
        return TRUE;
    }
    q.writerActive.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> guard(q.lock);
    if (t.count + size > kQueueSize) Empty(t);
    int error = t.error;
    t.error = 0;
    // Without a flusher (none could be started, or the process is exiting) bytes are written
    // at once, as they are when they would not fit in the queue.
    bool queue = size < kQueueSize && !t.writeThrough && !q.exiting &&
                 (q.timer >= 0 || StartFlusher());
    if (error == 0 && !queue) {
        error = detail::WriteAll(t.fd, bytes, size);
        if (error == 0) t.writeThrough = false;
    } else if (error == 0) {
        if (t.count == 0) {
            q.pending[q.pendingCount] = &t;
            SetCount(&q.pendingCount, q.pendingCount + 1);
        }
        std::memcpy(t.queued + t.count, bytes, size);
        SetCount(&t.count, t.count + size);
        if (!q.armed) {
            SetTimer(kMaxHoldNs);
            q.armed = true;
        }
    }
    if (error != 0) {
        Fail(error);
        return FALSE;
    }
    return TRUE;
}

void FlushOutput() {
    Queues& q = Q();
    // Only this caller adds to the list, so an empty list here cannot be out of date.
    if (__atomic_load_n(&q.pendingCount, __ATOMIC_RELAXED) == 0) return;
    std::lock_guard<std::mutex> guard(q.lock);
    EmptyAll();
}

DWORD QueuedOutput(const TransmitQueue& t) {
    return static_cast<DWORD>(__atomic_load_n(&t.count, __ATOMIC_RELAXED));
}

void DropOutput(TransmitQueue& t) {
    std::lock_guard<std::mutex> guard(Q().lock);
    SetCount(&t.count, 0);
    Unlist(t);
}

}  // namespace detail
}  // namespace plat
