// Load: hundreds of transfers in a row in one process, with no growth of open files or of the
// process's descriptors (and, under the address sanitizer, no leak), and one long transfer in
// each direction that arrives identical (24 MiB; 2 MiB under the sanitizers, which make it many
// times slower). ROBUST_TRANSFERS and ROBUST_LONG_MIB change the sizes.
#include <cstdlib>

#include "bresk32.h"
#include "ovik32.h"
#include "robust_peers.h"

using namespace robust;

namespace {

long FromEnvironment(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atol(text) > 0 ? std::atol(text) : fallback;
}

class Load : public RobustTest {};

TEST_F(Load, HundredsOfTransfersInOneProcess) {
    const Kind kinds[] = {Kind::XyXmodemSum, Kind::XyXmodemCrc, Kind::XyYmodem, Kind::Ascii};
    long count = FromEnvironment("ROBUST_TRANSFERS", 320);
    int descriptors = -1;
    for (long i = 0; i < count; ++i) {
        Kind kind = kinds[i % 4];
        Direction direction = (i / 4) % 2 ? Direction::Receive : Direction::Send;
        // Sizes around the block boundaries as well as in between; the empty file where the
        // protocol carries one (an XMODEM sender refuses it with XY_DISK_READ).
        size_t size = static_cast<size_t>((i * 397) % 3100);
        if (i % 23 == 0)
            size = (i % 46 == 0) ? 0 : 1024;
        if (size == 0 && (kind == Kind::XyXmodemSum || kind == Kind::XyXmodemCrc))
            size = 1;
        SimDevice dev = FreshLine(i % 3 == 0);
        Outcome o;
        {
            Transfer t({kind, direction, Pattern(size, static_cast<unsigned>(i)), i % 3 == 0});
            t.Prepare(dev);
            o = t.Run();
        }
        ASSERT_TRUE(o.ended && o.result == 0 && o.identical)
            << "transfer " << i << " (" << KindName(kind) << ", " << size << " bytes): result "
            << o.result;
        ASSERT_EQ(plat::testing::OpenFileCount(), 0) << "after transfer " << i;
        if (i == 7)
            descriptors = OpenDescriptors();  // once every kind has run in both directions
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the process's descriptors grew";
    std::printf("[ figures  ] %ld transfers in one process, all identical\n", count);
}

struct LongRow {
    Direction direction;
    const char* name;
};

class LongTransfer : public RobustTest, public ::testing::WithParamInterface<LongRow> {};

TEST_P(LongTransfer, YmodemTensOfMebibytesArriveIdentical) {
    size_t size = static_cast<size_t>(FromEnvironment("ROBUST_LONG_MIB", UnderSanitizer() ? 2 : 24)) << 20;
    size += 777;  // and a tail that is no whole block
    SimDevice dev = FreshLine(false);
    Transfer t({Kind::XyYmodem, GetParam().direction, Pattern(size, 99), false});
    t.Prepare(dev);
    Outcome o = t.Run();
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.identical);
    if (!o.identical && GetParam().direction == Direction::Receive) {
        Bytes got = GetFile("incoming.bin"), want = Pattern(size, 99);
        size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
        ADD_FAILURE() << "received " << got.size() << " bytes of " << want.size()
                      << ", first difference at " << at;
    }
    EXPECT_EQ(o.openFilesAfterAbort, 0);
    std::printf("[ figures  ] one YMODEM transfer of %zu bytes (%s), identical: %d\n", size,
                GetParam().name, o.identical ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ymodem, LongTransfer,
                         ::testing::Values(LongRow{Direction::Send, "Send"},
                                           LongRow{Direction::Receive, "Receive"}),
                         [](const ::testing::TestParamInfo<LongRow>& i) { return i.param.name; });

}  // namespace
