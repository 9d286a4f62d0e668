// Faults from the system, swept: for each kind of platform call, the Nth call of the transfer
// fails, for N = 1, 2, 3 ... until the transfer no longer reaches an Nth call and completes
// untouched. Every run must end, with success and an identical file, or with the code that
// names the fault and its message; no file is left open; a partial file is never success.
// Then the disk is made full after every possible number of bytes. Under the sanitizers, which
// make each run many times slower, the sweeps take every call up to 40 and every third after it.
#include <cerrno>
#include <map>
#include <set>

#include "bresk32.h"
#include "ovik32.h"
#include "robust_peers.h"
#include "tambel32.h"

using namespace robust;
using plat::testing::Op;

namespace {

struct SweepRow {
    Kind kind;
    Direction direction;
    Op op;
};

std::string OpName(Op op) {
    switch (op) {
    case Op::WriteFile: return "WriteFile";
    case Op::ReadFile: return "ReadFile";
    case Op::ClearCommError: return "ClearCommError";
    case Op::GetCommModemStatus: return "GetCommModemStatus";
    case Op::FileOpen: return "FileOpen";
    case Op::FileCreate: return "FileCreate";
    case Op::FileRead: return "FileRead";
    case Op::FileWrite: return "FileWrite";
    default: return "Other";
    }
}

std::string RowName(const ::testing::TestParamInfo<SweepRow>& info) {
    const SweepRow& r = info.param;
    return KindName(r.kind) + (r.direction == Direction::Send ? "_Send_" : "_Receive_") +
           OpName(r.op);
}

Bytes DataFor(Kind kind) {
    switch (kind) {
    case Kind::XyYmodem: return Pattern(1300, 5);  // one 1024-byte block, three of 128
    case Kind::Ascii: return Pattern(700, 6);      // two reads of the file
    default: return Pattern(300, 7);               // three blocks
    }
}

// The codes that a failure of op may end the transfer with (besides an untouched success).
std::set<int> CodesFor(Kind kind, Direction direction, Op op) {
    bool xy = kind != Kind::Ascii;
    bool send = direction == Direction::Send;
    switch (op) {
    case Op::WriteFile:
    case Op::ReadFile:
        return {SIO_WIN32_ERROR};
    case Op::FileOpen:
        if (send) return {xy ? XY_CANNOT_OPEN : ASC_CANNOT_OPEN};
        return {};
    case Op::FileCreate:
        if (!send) return {xy ? XY_CANNOT_OPEN : ASC_CANNOT_OPEN};
        return {};
    case Op::FileRead:
        if (send) return {xy ? XY_DISK_READ : ASC_DISK_IO};
        return {};
    case Op::FileWrite:
        if (!send) return {xy ? XY_DISK_WRITE : ASC_DISK_IO};
        return {};
    default:
        return {};  // a refused status query reads as "nothing new": no effect on the result
    }
}

DWORD ErrorFor(Op op) {
    switch (op) {
    case Op::FileOpen:
    case Op::FileCreate: return EACCES;
    case Op::FileWrite: return ENOSPC;
    default: return EIO;
    }
}

// The message that the driver queues for a code.
std::string MessageFor(Kind kind, int code) {
    if (kind == Kind::Ascii) {
        if (code == ASC_CANNOT_OPEN) return "ascDriver: Cannot open file";
        if (code == ASC_DISK_IO) return "ascDriver: Disk I/O error";
        return "ascDriver: Error=" + std::to_string(code) + " (State=";
    }
    std::map<int, std::string> texts = {{XY_CANNOT_OPEN, "Cannot open file"},
                                        {XY_DISK_READ, "Disk read error"},
                                        {XY_DISK_WRITE, "Disk write error"}};
    if (code == SIO_WIN32_ERROR) return "!COM1: OVIK Error -103 (Win32Error) @ State=";
    return "!COM1: ERROR " + std::to_string(code) + " (" + texts[code] + ") @ State=";
}

bool HasMessage(const std::vector<std::string>& messages, const std::string& prefix) {
    for (const std::string& m : messages)
        if (m.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

std::string Describe(const Outcome& o) {
    std::string s = "ended " + std::to_string(o.ended) + ", result " + std::to_string(o.result) +
                    ", identical " + std::to_string(o.identical) + ", messages:";
    for (const std::string& m : o.messages) s += " [" + m + "]";
    return s;
}

// Checks one run.
void CheckRun(Kind kind, const std::set<int>& codes, const Outcome& o, const std::string& where) {
    SCOPED_TRACE(where + ": " + Describe(o));
    ASSERT_TRUE(o.ended) << "the transfer did not end";
    if (o.result == 0) {
        EXPECT_TRUE(o.identical) << "success reported for a file that is not identical";
    } else {
        EXPECT_TRUE(codes.count(o.result)) << "not a code of this fault";
        EXPECT_TRUE(HasMessage(o.messages, MessageFor(kind, o.result))) << "no message";
    }
    if (kind != Kind::Ascii) {
        EXPECT_EQ(o.openFilesAtEnd, 0) << "a file left open at the end";
    }
    EXPECT_EQ(o.openFilesAfterAbort, 0) << "a file left open after the abort";
}


class FaultSweep : public RobustTest, public ::testing::WithParamInterface<SweepRow> {};

TEST_P(FaultSweep, EveryNthCallFailing) {
    const SweepRow& row = GetParam();
    std::set<int> codes = CodesFor(row.kind, row.direction, row.op);
    Bytes data = DataFor(row.kind);
    int reached = 0;
    std::map<int, int> outcomes;
    int stride = UnderSanitizer() ? 3 : 1;
    for (int n = 1;; n += n < 40 ? 1 : stride) {
        ASSERT_LT(n, 20000) << "the sweep does not end";
        SimDevice dev = FreshLine(true);
        Transfer t({row.kind, row.direction, data, true});
        t.Prepare(dev);
        int before = plat::testing::Calls(row.op);
        plat::testing::FailNth(row.op, n, ErrorFor(row.op));
        Outcome o = t.Run();
        bool fired = o.callsAtEnd[static_cast<int>(row.op)] - before >= n;
        CheckRun(row.kind, codes, o, "call " + std::to_string(n) + " failing");
        if (HasFailure()) return;
        if (!fired) {
            // Past the last call of its kind: the transfer must be whole.
            EXPECT_EQ(o.result, 0);
            EXPECT_TRUE(o.identical);
            break;
        }
        ++reached;
        ++outcomes[o.result];
    }
    std::string summary;
    for (auto& kv : outcomes)
        summary += " " + std::to_string(kv.first) + "x" + std::to_string(kv.second);
    std::printf("[ figures  ] %s: %d faults injected, results:%s\n", RowName({row, 0}).c_str(),
                reached, summary.c_str());
}

std::vector<SweepRow> AllRows() {
    std::vector<SweepRow> rows;
    const Op ops[] = {Op::WriteFile, Op::ReadFile,  Op::ClearCommError, Op::GetCommModemStatus,
                      Op::FileOpen,  Op::FileCreate, Op::FileRead,      Op::FileWrite};
    for (Kind k : {Kind::XyXmodemSum, Kind::XyXmodemCrc, Kind::XyYmodem, Kind::Ascii})
        for (Direction d : {Direction::Send, Direction::Receive})
            for (Op op : ops)
                rows.push_back({k, d, op});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweep, ::testing::ValuesIn(AllRows()), RowName);

// ---- a full disk -----------------------------------------------------------------------------
class DiskFull : public RobustTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(DiskFull, AfterEveryNumberOfBytes) {
    Kind kind = GetParam();
    Bytes data = DataFor(kind);
    // What the receiver writes: XMODEM fills its last block, the others write the file exactly.
    size_t needed = (kind == Kind::XyXmodemSum || kind == Kind::XyXmodemCrc)
                        ? (data.size() + 127) / 128 * 128
                        : data.size();
    int code = kind == Kind::Ascii ? ASC_DISK_IO : XY_DISK_WRITE;
    int failures = 0;
    size_t stride = UnderSanitizer() ? 3 : 1;
    for (size_t space = 0; space <= needed; space += (space + stride > needed && space < needed)
                                                          ? needed - space
                                                          : stride) {
        SimDevice dev = FreshLine(false);
        Transfer t({kind, Direction::Receive, data, false});
        t.Prepare(dev);
        plat::testing::SetDiskSpace(static_cast<long long>(space));
        Outcome o = t.Run();
        CheckRun(kind, {code}, o, std::to_string(space) + " bytes of space");
        if (HasFailure()) return;
        if (space < needed) {
            EXPECT_EQ(o.result, code) << space << " bytes of space: a full disk must be reported";
            ++failures;
        } else {
            EXPECT_EQ(o.result, 0);
        }
        if (HasFailure()) return;
    }
    std::printf("[ figures  ] disk full, %s receive: %d runs with the disk full before the end\n",
                KindName(kind).c_str(), failures);
}

INSTANTIATE_TEST_SUITE_P(Receive, DiskFull,
                         ::testing::Values(Kind::XyXmodemSum, Kind::XyXmodemCrc, Kind::XyYmodem,
                                           Kind::Ascii),
                         [](const ::testing::TestParamInfo<Kind>& i) { return KindName(i.param); });

}  // namespace
