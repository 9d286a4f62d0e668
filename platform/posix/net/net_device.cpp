// A serial port on a serial device server, reached over TCP, as a kind of device (device.h):
// rfc2217://HOST:PORT speaks telnet with the COM port option, so line settings, modem lines,
// break and purges reach the server's port; tcp://HOST:PORT is a raw byte stream, where line
// settings succeed here and go nowhere.
//
// Nothing here waits without a bound, and every wait ends at once when the application is
// interrupted (SetInterruptFlag), failing with EINTR. Opening has a bound for each of its steps
// (name lookup, connection, negotiation), and port commands for their answers, each about 3 s,
// so that any one that runs out ends within 5 s. A write, like a write to a local port held by
// flow control, waits while the server has suspended our data (kStallMs at most, then it fails)
// or the connection cannot take more (until the server has taken none of our bytes for
// kStallMs: the connection then ends).
//
// Input: what the socket holds is read without waiting when the port's input is counted or read
// and none is held, decoded, and kept until read. Once the held input has been read, the socket
// is looked at again only after a millisecond, or at once when a wait saw input come: so a
// reader that reads until nothing is left (SioRxClear) comes to an end under a flood too. Answers
// to the server's option commands go out as soon as the socket takes them; while more than
// kMaxReply of them wait, nothing more is read, so that a server flooding us with commands and
// taking no answers finds its own connection full instead of our memory. No one reading takes
// more than kPullMax from the socket, so that a flood cannot hold a caller past its deadline.
// Port commands are sent together and their answers awaited (kAnswerMs at most), taking in data
// that arrives meanwhile.
//
// Sections: the record; the socket; opening; port commands; the operations; the device.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../plat_internal.h"
#include "net_address.h"
#include "net_errors.h"
#include "rfc2217_client.h"

// The fuzz target builds this file with every time limit divided by this, so that an input
// that runs into one (a server that never answers, never resumes, stops reading) ends in a
// moment while a wait without a limit would still hang it.
#ifndef NET_LIMIT_DIVISOR
#define NET_LIMIT_DIVISOR 1
#endif

namespace plat {
namespace net {
namespace {

const int kLimitDivisor = NET_LIMIT_DIVISOR;
const int kResolveMs = 3000 / kLimitDivisor, kConnectMs = 3000 / kLimitDivisor,
          kNegotiateMs = 3000 / kLimitDivisor, kAnswerMs = 3000 / kLimitDivisor;
// The wait for the answer to DTR or RTS, which a server leaves out for a line that its device
// cannot switch (a pseudo-terminal's): the switch then counts as refused.
const int kLineAnswerMs = 500 / kLimitDivisor;
// How long a close waits, at most, for the server to have put what we wrote on its line. ser2net
// drops what it still holds for its serial line when the connection closes, so a close right
// after the last write (an ASCII send has no closing handshake) would lose the end, as a local
// close that did not let the transmit queue drain would. The time is estimated from the rate
// and format last set.
const int kCloseLingerMs = 2000 / kLimitDivisor;
// A server that takes none of our bytes for this long (its window stays closed), or holds our
// data back with a flow-control suspend for this long, has stopped: as long as the drivers wait
// for an answer.
const int kStallMs = 10000 / kLimitDivisor;
// A wait for room to send looks this often whether the server has taken some of our bytes.
const int kStallLookMs = 250 / kLimitDivisor > 0 ? 250 / kLimitDivisor : 1;

// ---- the record ---------------------------------------------------------------------------------

// Input held for the reader: a soft limit past which a count or read leaves the rest in the
// socket (so the server is slowed by TCP itself), and a hard one for the waits inside the
// device (for an answer, for room to send, for a resume), past which data is dropped and
// reported as an overrun, as a port's receive buffer would.
const size_t kSoftHeld = 64 * 1024, kHardHeld = 1024 * 1024;
const uint64_t kPullAgainNs = 1000000;
// Answers to the server's option commands that may wait unsent; past this its input is left in
// the socket until the server takes them.
const size_t kMaxReply = 4096;
// What one reading takes from the socket at most.
const size_t kPullMax = 64 * 1024;

struct NetPort {
    int fd = -1;
    bool telnet = false;
    Rfc2217Client client;
    Bytes input;            // held data, from inputFirst on
    size_t inputFirst = 0;
    Bytes reply;            // answers to the server's option commands, not yet sent
    bool sending = false;   // a Send is under way: answers wait, so as not to cut into it
    bool ended = false;     // the connection is gone; endError says why
    int endError = 0;
    bool overflow = false;  // held data was dropped at the hard limit
    bool inputSeen = false;     // a wait saw input come since the socket was last read
    uint64_t emptiedAtNs = 0;   // when a read took the last of the held input
    uint64_t nsPerChar = 0;     // of the rate and format last set (0 before any)
    uint64_t lineIdleAtNs = 0;  // when the server's line will have sent what we wrote
    uint64_t stallSinceNs = 0;  // since when our bytes have waited with none taken (0: not)
    int unsentAtLook = 0;       // our bytes in the socket, not yet taken, when last looked
    uint64_t suspendedAtNs = 0;  // when the server's flow-control suspend in force was seen
};

uint64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int MsLeft(uint64_t deadlineNs) {
    uint64_t now = NowNs();
    if (now >= deadlineNs) return 0;
    return static_cast<int>((deadlineNs - now + 999999) / 1000000);
}

size_t Held(const NetPort& p) { return p.input.size() - p.inputFirst; }

void End(NetPort& p, int error) {
    if (p.ended) return;
    p.ended = true;
    // A reset or a broken pipe is the server going away, as an orderly close is.
    p.endError = error == ECONNRESET || error == EPIPE || error == 0 ? kErrClosed : error;
}

// ---- the socket ---------------------------------------------------------------------------------

// One wait on the socket for events, of ms at most (negative: no bound; a slice of it while the
// application's interrupt is watched): the events seen, 0 when none came, or -EINTR once the
// application is interrupted (for a write of that many bytes: once it may wait no longer).
int PollOnce(int fd, short events, int ms, size_t writing = 0) {
    if (writing > 0 ? !detail::WriteMayWait(writing) : detail::Interrupted()) return -EINTR;
    pollfd w = {fd, events, 0};
    int n = poll(&w, 1, detail::WaitSliceMs(ms));
    if (n < 0 && writing == 0 && detail::Interrupted()) return -EINTR;
    if (n < 0) return 0;  // a signal: look again
    return n == 0 ? 0 : w.revents;
}

int Unsent(const NetPort& p) {
    int unsent = 0;
    if (p.ended || ioctl(p.fd, TIOCOUTQ, &unsent) != 0 || unsent < 0) unsent = 0;
    return unsent;
}

// Our bytes wait for room: true once the server has taken none of them for kStallMs, counted
// from the first look that found them waiting and started again by every byte it takes.
bool StalledOut(NetPort& p) {
    uint64_t now = NowNs();
    int unsent = Unsent(p);
    if (p.stallSinceNs == 0 || unsent < p.unsentAtLook) p.stallSinceNs = now;
    p.unsentAtLook = unsent;
    return now - p.stallSinceNs > static_cast<uint64_t>(kStallMs) * 1000000ull;
}

// Sends what the socket takes of the pending answers, without waiting.
void FlushReplies(NetPort& p) {
    if (p.ended || p.sending || p.reply.empty()) return;
    ssize_t n;
    do {
        n = send(p.fd, p.reply.data(), p.reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        p.reply.erase(p.reply.begin(), p.reply.begin() + n);
        p.stallSinceNs = 0;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        End(p, errno);
    }
}

// Whether more may be read: not while the answers to what was read wait unsent past kMaxReply.
bool MayPull(const NetPort& p) { return p.reply.size() < kMaxReply; }

// Reads what the socket holds (kPullMax at most), without waiting, into the held input.
void Pull(NetPort& p, bool toHardLimit) {
    if (p.ended) return;
    FlushReplies(p);
    uint8_t buffer[4096];
    Bytes data;
    for (size_t taken = 0; taken < kPullMax && !p.ended;) {
        if (!MayPull(p)) {
            // The server takes no answers: its bytes stay in the socket (TCP slows it down)
            // until it does, or until it has taken nothing for kStallMs.
            if (!p.sending && StalledOut(p)) End(p, kErrStalled);
            break;
        }
        if (Held(p) >= (toHardLimit ? kHardHeld : kSoftHeld)) {
            if (!toHardLimit) break;
            p.overflow = true;  // drop data, but keep reading (for an answer, say)
        }
        ssize_t n = recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            End(p, n == 0 ? 0 : errno);
            break;
        }
        taken += static_cast<size_t>(n);
        data.clear();
        const Bytes* got = &data;
        Bytes raw;
        if (p.telnet) {
            bool wasSuspended = p.client.Suspended();
            p.client.Receive(buffer, static_cast<size_t>(n), data, p.reply);
            if (p.client.Suspended() && !wasSuspended) p.suspendedAtNs = NowNs();
            FlushReplies(p);
        } else {
            raw.assign(buffer, buffer + n);
            got = &raw;
        }
        if (p.inputFirst > 0 && (p.inputFirst == p.input.size() || p.inputFirst >= kSoftHeld)) {
            p.input.erase(p.input.begin(), p.input.begin() + static_cast<long>(p.inputFirst));
            p.inputFirst = 0;  // what was read goes, so a reader that never catches up is bounded
        }
        if (Held(p) < kHardHeld) p.input.insert(p.input.end(), got->begin(), got->end());
        if (static_cast<size_t>(n) < sizeof buffer) break;
    }
    p.inputSeen = false;
}

// With nothing held: whether the socket is to be looked at now (see the file's head).
bool LookAgain(const NetPort& p) {
    return p.inputSeen || NowNs() - p.emptiedAtNs > kPullAgainNs;
}

// Sends the pending option answers and then bytes, all of them; while the socket cannot take
// more it waits, taking in input meanwhile so that neither side waits for the other for ever.
// It gives up when the server has taken none of our bytes for kStallMs (the connection ends)
// or the application is interrupted (EINTR).
int Send(NetPort& p, const uint8_t* bytes, size_t size) {
    if (p.ended) return p.endError;
    Bytes out;
    out.swap(p.reply);
    out.insert(out.end(), bytes, bytes + size);
    p.sending = true;  // answers made meanwhile wait: they must not land inside a command
    p.stallSinceNs = 0;
    size_t done = 0;
    int rc = 0;
    while (done < out.size() && rc == 0) {
        ssize_t n = send(p.fd, out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            p.stallSinceNs = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (StalledOut(p)) {
                End(p, kErrStalled);
                break;
            }
            // Input is taken in up to the hard limit (then dropped as an overrun), so that a
            // full input buffer cannot make this poll return at once again and again.
            short events = static_cast<short>(POLLOUT | (MayPull(p) ? POLLIN : 0));
            int seen = PollOnce(p.fd, events, kStallLookMs, size > 0 ? size : 1);
            if (seen < 0) rc = -seen;
            else if (seen & POLLIN) Pull(p, true);
            continue;
        }
        End(p, errno);
    }
    p.sending = false;
    if (p.ended) return p.endError;
    return rc;
}

// Waits up to ms for input on the socket and takes it in (up to the hard limit, so that the
// poll never returns at once for input left unread); while answers wait to be sent, for room
// to send them instead. 0 when something came or the time ran out; EINTR when interrupted.
int AwaitInput(NetPort& p, int ms) {
    FlushReplies(p);
    int seen = PollOnce(p.fd, MayPull(p) ? POLLIN : POLLOUT, ms);
    if (seen < 0) return -seen;
    if (seen != 0) Pull(p, true);
    return 0;
}

// ---- opening ------------------------------------------------------------------------------------

// A name lookup that may outlast its caller: the lookup runs on a thread of its own, and a
// caller that stops waiting leaves the result for the thread to free.
struct Lookup {
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false, abandoned = false;
    int rc = 0, savedErrno = 0;
    addrinfo* result = nullptr;
};

int Resolve(const NetAddress& a, addrinfo** result) {
    auto job = std::make_shared<Lookup>();
    std::string host = a.host, port = a.port;
    try {
        std::thread([job, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;  // every family: connect tries each address
            addrinfo* r = nullptr;
            int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &r);
            std::lock_guard<std::mutex> guard(job->lock);
            job->rc = rc;
            job->savedErrno = errno;
            job->result = r;
            job->done = true;
            if (job->abandoned && r != nullptr) freeaddrinfo(r);
            job->doneSignal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return EAGAIN;
    }
    std::unique_lock<std::mutex> guard(job->lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kResolveMs);
    while (!job->done) {
        auto now = std::chrono::steady_clock::now();
        if (detail::Interrupted() || now >= deadline) {
            job->abandoned = true;
            return detail::Interrupted() ? EINTR : kErrHostNotFound;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        job->doneSignal.wait_for(guard, std::chrono::milliseconds(detail::WaitSliceMs(
                                            static_cast<int>(left.count()) + 1)));
    }
    if (job->rc == EAI_SYSTEM) return job->savedErrno != 0 ? job->savedErrno : EIO;
    if (job->rc == EAI_MEMORY) return ENOMEM;
    if (job->rc != 0) return kErrHostNotFound;
    *result = job->result;
    return 0;
}

// Connects to the first address that answers, within kConnectMs for all of them.
int Connect(addrinfo* list, int* fdOut) {
    uint64_t deadline = NowNs() + static_cast<uint64_t>(kConnectMs) * 1000000ull;
    int error = ETIMEDOUT;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        ai->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            int seen = 0;
            while (seen == 0 && MsLeft(deadline) > 0) seen = PollOnce(fd, POLLOUT, MsLeft(deadline));
            if (seen < 0) {
                close(fd);
                return -seen;
            }
            int soError = ETIMEDOUT;
            socklen_t len = sizeof soError;
            if (seen > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
                soError = errno;
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc == 0) {
            int one = 1;
            // Single answer characters (ACK, NAK, 'C') go out at once, not after 40 ms.
            (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            *fdOut = fd;
            return 0;
        }
        error = errno;
        close(fd);
        if (MsLeft(deadline) == 0) break;
    }
    return error;
}

// ---- port commands ------------------------------------------------------------------------------

// Sends the commands in out and waits up to ms for every answer; 0, or why not.
int Exchange(NetPort& p, const Bytes& out, int ms = kAnswerMs) {
    int rc = Send(p, out.data(), out.size());
    if (rc != 0) return rc;
    uint64_t deadline = NowNs() + static_cast<uint64_t>(ms) * 1000000ull;
    Pull(p, true);
    while (p.client.AwaitingAnswers() && !p.ended) {
        int left = MsLeft(deadline);
        rc = left == 0 ? kErrNoAnswer : AwaitInput(p, left);
        if (rc != 0) {
            p.client.ForgetAwaited();
            p.client.TakeRefusal();
            return rc;
        }
    }
    if (p.ended) {
        p.client.ForgetAwaited();
        return p.endError;
    }
    return p.client.TakeRefusal() ? kErrSettingRefused : 0;
}

int Negotiate(NetPort& p) {
    Bytes out;
    p.client.Start(out);
    int rc = Send(p, out.data(), out.size());
    if (rc != 0) return rc;
    uint64_t deadline = NowNs() + static_cast<uint64_t>(kNegotiateMs) * 1000000ull;
    Pull(p, true);
    while (p.client.State() == Negotiation::Pending && !p.ended) {
        int left = MsLeft(deadline);
        if (left == 0) return kErrNoNegotiation;
        rc = AwaitInput(p, left);
        if (rc != 0) return rc;
    }
    if (p.client.State() == Negotiation::Refused) return kErrOptionRefused;
    if (p.ended) return p.endError;
    // Every modem line and every line error, not the data-ready and shift-register noise.
    out.clear();
    p.client.SetModemStateMask(kModemDcd | kModemRi | kModemDsr | kModemCts | 0x0F, out);
    p.client.SetLineStateMask(kLineBreak | kLineFraming | kLineParity | kLineOverrun, out);
    return Exchange(p, out);
}

// ---- the operations -----------------------------------------------------------------------------
// Each that can fail returns 0 or an error code (an errno, or one of net_errors.h).

// The port over a connected socket (non-blocking), negotiated for telnet; the socket is closed
// when that fails.
NetPort* OpenNetPortOn(int fd, bool telnet, int* error) {
    std::unique_ptr<NetPort> p(new NetPort());
    p->fd = fd;
    p->telnet = telnet;
    if (p->telnet) {
        int rc = Negotiate(*p);
        if (rc != 0) {
            close(fd);
            *error = rc;
            return nullptr;
        }
    }
    return p.release();
}

NetPort* OpenNetPort(const char* name, int* error) {
    NetAddress a;
    if (!ParseNetAddress(name, &a)) {
        *error = kErrBadAddress;
        return nullptr;
    }
    addrinfo* list = nullptr;
    int rc = Resolve(a, &list);
    if (rc != 0) {
        *error = rc;
        return nullptr;
    }
    int fd = -1;
    rc = Connect(list, &fd);
    freeaddrinfo(list);
    if (rc != 0) {
        *error = rc;
        return nullptr;
    }
    return OpenNetPortOn(fd, a.telnet, error);
}

// Closes the connection (after the server's line has had the time to send what we wrote, up
// to kCloseLingerMs) and frees the record.
int CloseNetPort(NetPort* p) {
    int rc = 0;
    if (p->fd >= 0) {
        FlushReplies(*p);
        uint64_t limit = NowNs() + static_cast<uint64_t>(kCloseLingerMs) * 1000000ull;
        uint64_t until = p->lineIdleAtNs < limit ? p->lineIdleAtNs : limit;
        while (!p->ended && MsLeft(until) > 0 && AwaitInput(*p, MsLeft(until)) == 0) {
        }
        if (close(p->fd) != 0) rc = errno;
    }
    delete p;
    return rc;
}

// Not while answers wait past kMaxReply: its input is left unread then, and would wake every wait.
int NetPollSocket(const NetPort& p) { return p.ended || !MayPull(p) ? -1 : p.fd; }

bool NetHoldsInput(const NetPort& p) { return Held(p) > 0; }

int NetApplyDcb(NetPort& p, const DCB& dcb) {
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        dcb.StopBits > TWOSTOPBITS)
        return EINVAL;
    uint64_t bits = 1u + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1u : 0u) +
                    (dcb.StopBits == ONESTOPBIT ? 1u : 2u);
    uint64_t nsPerChar = bits * 1000000000ull / dcb.BaudRate;
    if (!p.telnet) {  // a raw port has no way to tell the server
        p.nsPerChar = nsPerChar;
        return 0;
    }
    static const uint8_t stopCodes[] = {1, 3, 2};  // one, one and a half, two
    bool hardware = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
    bool software = dcb.fOutX || dcb.fInX;
    Bytes out;
    p.client.SetBaudRate(dcb.BaudRate, out);
    p.client.SetDataSize(dcb.ByteSize, out);
    p.client.SetParity(static_cast<uint8_t>(dcb.Parity + 1), out);
    p.client.SetStopSize(stopCodes[dcb.StopBits], out);
    p.client.SetControl(hardware ? kFlowHardware : software ? kFlowXonXoff : kFlowNone, out);
    // The lines, as a local device sets them from the block; not awaited, since a server
    // whose device cannot switch them leaves them unanswered, and the block must still apply.
    if (dcb.fDtrControl == DTR_CONTROL_ENABLE) p.client.SetControl(kDtrOn, out, false);
    if (dcb.fDtrControl == DTR_CONTROL_DISABLE) p.client.SetControl(kDtrOff, out, false);
    if (dcb.fRtsControl == RTS_CONTROL_ENABLE) p.client.SetControl(kRtsOn, out, false);
    if (dcb.fRtsControl == RTS_CONTROL_DISABLE) p.client.SetControl(kRtsOff, out, false);
    int rc = Exchange(p, out);
    if (rc == 0) p.nsPerChar = nsPerChar;
    return rc;
}

int NetEscape(NetPort& p, DWORD func) {
    uint8_t control;
    switch (func) {
        case SETDTR: control = kDtrOn; break;
        case CLRDTR: control = kDtrOff; break;
        case SETRTS: control = kRtsOn; break;
        case CLRRTS: control = kRtsOff; break;
        case SETBREAK: control = kBreakOn; break;
        case CLRBREAK: control = kBreakOff; break;
        case RESETDEV:
        case SETXON:
        case SETXOFF: return 0;  // nothing to reset; the server's port runs its own XON/XOFF
        default: return EINVAL;
    }
    if (p.ended) return p.endError;
    if (!p.telnet) return 0;
    Bytes out;
    p.client.SetControl(control, out);
    // A line that the server's device cannot switch goes unanswered: refused after a while.
    bool line = control != kBreakOn && control != kBreakOff;
    return Exchange(p, out, line ? kLineAnswerMs : kAnswerMs);
}

int NetCountQueues(NetPort& p, DWORD* in, DWORD* out) {
    if (Held(p) == 0 && LookAgain(p)) Pull(p, false);
    size_t held = Held(p);
    *in = static_cast<DWORD>(held > 0 ? held : p.ended ? 1 : 0);
    *out = static_cast<DWORD>(Unsent(p));
    return 0;
}

int NetRead(NetPort& p, uint8_t* out, size_t size, size_t* got) {
    *got = 0;
    if (Held(p) == 0 && LookAgain(p)) Pull(p, false);
    size_t n = Held(p) < size ? Held(p) : size;
    if (n == 0) return p.ended ? p.endError : 0;
    std::memcpy(out, p.input.data() + p.inputFirst, n);
    p.inputFirst += n;
    if (p.inputFirst == p.input.size()) {
        p.input.clear();
        p.inputFirst = 0;
        p.emptiedAtNs = NowNs();
    }
    *got = n;
    return 0;
}

int NetWrite(NetPort& p, const uint8_t* bytes, size_t size) {
    uint64_t now = NowNs();
    p.lineIdleAtNs = (p.lineIdleAtNs > now ? p.lineIdleAtNs : now) + p.nsPerChar * size;
    if (!p.telnet) return Send(p, bytes, size);
    // The server asked us to hold our data: wait for its resume (or the end), until the
    // suspend has lasted kStallMs; past that, writes fail at once until the resume comes.
    Pull(p, false);
    while (p.client.Suspended() && !p.ended) {
        int left = MsLeft(p.suspendedAtNs + static_cast<uint64_t>(kStallMs) * 1000000ull);
        int rc = left == 0 ? kErrHeldBack : AwaitInput(p, left);
        if (rc != 0) return rc;
    }
    Bytes escaped;
    AppendEscaped(escaped, bytes, size);
    return Send(p, escaped.data(), escaped.size());
}

DWORD NetModemStatus(NetPort& p) {
    if (!p.telnet) return 0;
    Pull(p, false);
    // The option's modem bits sit where MS_CTS_ON .. MS_RLSD_ON do.
    return p.client.ModemState() & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
}

DWORD NetTakeErrors(NetPort& p) {
    DWORD flags = 0;
    if (p.overflow) flags |= CE_RXOVER;
    p.overflow = false;
    uint8_t line = p.client.TakeLineErrors();
    if (line & kLineBreak) flags |= CE_BREAK;
    if (line & kLineFraming) flags |= CE_FRAME;
    if (line & kLineParity) flags |= CE_RXPARITY;
    if (line & kLineOverrun) flags |= CE_OVERRUN;
    return flags;
}

int NetPurge(NetPort& p, bool input, bool output) {
    if (input) {
        Pull(p, false);
        p.input.clear();
        p.inputFirst = 0;
    }
    if (!p.telnet || p.ended || (!input && !output)) return 0;
    Bytes out;
    p.client.Purge(input && output ? kPurgeBoth : input ? kPurgeReceive : kPurgeTransmit, out);
    return Exchange(p, out);
}

}  // namespace

// ---- the device ---------------------------------------------------------------------------------

class NetDevice : public detail::Device {
public:
    explicit NetDevice(NetPort* p) : p_(p) {}
    ~NetDevice() override { delete p_; }

    bool Read(uint8_t* out, DWORD size, DWORD* got) override {
        size_t n = 0;
        int rc = NetRead(*p_, out, size, &n);
        *got = static_cast<DWORD>(n);
        return Done(rc);
    }
    bool Write(const uint8_t* bytes, DWORD size) override {
        return Done(NetWrite(*p_, bytes, size));
    }
    // A driver's one-character writes reach the socket as one block (one segment, not one per
    // character).
    bool Gathers() const override { return true; }
    bool InputCount(DWORD* count) override {
        DWORD out;
        return Done(NetCountQueues(*p_, count, &out));
    }
    DWORD OutputCount() override {
        DWORD in, out = 0;
        NetCountQueues(*p_, &in, &out);
        return out;
    }
    void Purge(DWORD flags) override {
        NetPurge(*p_, (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0,
                 (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0);
    }

    bool ApplySettings(const DCB& dcb) override {
        if (!Done(NetApplyDcb(*p_, dcb))) return false;
        dcb_ = dcb;
        haveDcb_ = true;
        return true;
    }
    bool ReadSettings(DCB* dcb) override {
        *dcb = haveDcb_ ? dcb_ : detail::FreshDcb();
        return true;
    }
    bool Escape(DWORD func) override { return Done(NetEscape(*p_, func)); }
    bool SetBreak(bool on) override { return Done(NetEscape(*p_, on ? SETBREAK : CLRBREAK)); }
    bool ModemStatus(DWORD* lines) override {
        *lines = NetModemStatus(*p_);
        return true;
    }
    DWORD TakeLineErrors() override { return NetTakeErrors(*p_); }

    int WaitDescriptor() const override { return NetPollSocket(*p_); }
    bool InputWaiting() override { return NetHoldsInput(*p_); }
    void Waited(bool inputCame) override {
        if (inputCame) p_->inputSeen = true;
    }

    bool Close() override {
        int rc = CloseNetPort(p_);
        p_ = nullptr;
        return Done(rc);
    }

private:
    static bool Done(int error) {
        if (error == 0) return true;
        detail::Fail(error);
        return false;
    }
    NetPort* p_;
    bool haveDcb_ = false;
    DCB dcb_{};
};

}  // namespace net

namespace detail {

Device* OpenNetwork(const std::string& name) {
    int error = 0;
    net::NetPort* p = net::OpenNetPort(name.c_str(), &error);
    if (p == nullptr) {
        errno = error;
        return nullptr;
    }
    return new net::NetDevice(p);
}

Device* OpenNetworkOn(int fd, bool telnet) {
    int error = 0;
    net::NetPort* p = net::OpenNetPortOn(fd, telnet, &error);
    if (p == nullptr) {
        errno = error;
        return nullptr;
    }
    return new net::NetDevice(p);
}

}  // namespace detail
}  // namespace plat
