// A symbolic link planted in the receiving folder under a name that the sender will use: the
// receiver refuses the name (XY_CANNOT_OPEN) whether the link leads to a file or nowhere, and
// nothing outside the folder changes.
#include <unistd.h>

#include <filesystem>

#include "xy_fixture.h"

using namespace xyt;
namespace fs = std::filesystem;

namespace {

struct LinkRow {
    const char* name;
    bool targetExists;
    int batch;
};
// Shown in test names and failures as its name.
void PrintTo(const LinkRow& r, std::ostream* os) { *os << r.name; }

class PlantedLink : public XyTest, public ::testing::WithParamInterface<LinkRow> {};

TEST_P(PlantedLink, IsRefusedAndNothingOutsideTheFolderChanges) {
    const LinkRow& row = GetParam();
    // The receiving folder is in/ (the current folder, where a batch's files land).
    fs::create_directory("in");
    fs::create_directory("elsewhere");
    Bytes precious = Pattern(300, 9);
    if (row.targetExists) PutFile("elsewhere/target", precious);
    fs::path target = fs::absolute("elsewhere/target");
    ASSERT_EQ(symlink(target.c_str(), "in/link.txt"), 0);
    fs::current_path("in");

    ScriptedSender tx;
    if (row.batch) {
        tx.AddYmodemFile("link.txt", Pattern(2000, 1));
        tx.AddEnd();
    } else {
        tx.AddXmodem(Pattern(2000, 1));
    }
    tx.Attach(dev);
    ASSERT_EQ(xyStartRx(0, row.batch ? nullptr : "link.txt", 'C', row.batch), 1);
    Run();
    fs::current_path("..");

    EXPECT_EQ(Result(), XY_CANNOT_OPEN);
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
    EXPECT_TRUE(fs::is_symlink("in/link.txt"));
    EXPECT_EQ(fs::read_symlink("in/link.txt"), target);
    EXPECT_EQ(std::distance(fs::directory_iterator("in"), fs::directory_iterator()), 1);
    if (row.targetExists) {
        EXPECT_EQ(GetFile("elsewhere/target"), precious);
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status("elsewhere/target")));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("elsewhere"), fs::directory_iterator()),
              row.targetExists ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlantedLink,
    ::testing::Values(LinkRow{"ymodem_link_to_a_file", true, 1},
                      LinkRow{"ymodem_dangling_link", false, 1},
                      LinkRow{"xmodem_link_to_a_file", true, 0},
                      LinkRow{"xmodem_dangling_link", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
