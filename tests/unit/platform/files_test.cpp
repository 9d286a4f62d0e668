// Files on small integer handles: never 0, share modes kept, directories refused, a full disk
// cuts a write short, a created file never reached through a symbolic link or anything but a
// regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <string>

#include "platform.h"
#include "platform_testing.h"

namespace {

using namespace plat;
using namespace plat::testing;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        DetachAll();
        // One folder per test: ctest runs the tests of this fixture side by side.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '_');  // the rows of a table
        dir = ::testing::TempDir() + "platform_files_" + test + "/";
        mkdir(dir.c_str(), 0777);
        path = dir + "data.bin";
        std::ofstream(path, std::ios::binary) << "0123456789";
    }
    void TearDown() override {
        remove(path.c_str());
        rmdir(dir.c_str());
        DetachAll();
    }
    std::string Contents() {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string dir, path;
};

TEST_F(Files, HandlesAreNeverZero) {
    HFILE a = _lopen(path.c_str(), OF_READ);
    HFILE b = _lopen(path.c_str(), OF_READ);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(OpenFileCount(), 2);
    EXPECT_EQ(_lclose(a), 0);
    EXPECT_EQ(_lclose(b), 0);
    EXPECT_EQ(_lclose(b), HFILE_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    EXPECT_EQ(OpenFileCount(), 0);
}

TEST_F(Files, ReadSeekAndEnd) {
    HFILE f = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(f, HFILE_ERROR);
    EXPECT_EQ(_llseek(f, 0, FILE_END), 10);
    EXPECT_EQ(_llseek(f, 4, FILE_BEGIN), 4);
    char buf[16];
    EXPECT_EQ(_lread(f, buf, sizeof buf), 6u);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(_lread(f, buf, sizeof buf), 0u);
    EXPECT_EQ(_llseek(f, -20, FILE_CURRENT), -1);
    EXPECT_EQ(_lclose(f), 0);
}

TEST_F(Files, DenyWriteKeepsAFileFromBeingEmptied) {
    HFILE reader = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(reader, HFILE_ERROR);
    EXPECT_EQ(_lcreat(path.c_str(), 0), HFILE_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
    EXPECT_EQ(Contents(), "0123456789");
    EXPECT_EQ(_lopen(path.c_str(), OF_READWRITE | OF_SHARE_EXCLUSIVE), HFILE_ERROR);
    HFILE second = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    EXPECT_NE(second, HFILE_ERROR);  // readers share
    EXPECT_EQ(_lclose(second), 0);
    EXPECT_EQ(_lclose(reader), 0);

    HFILE w = _lcreat(path.c_str(), 0);
    ASSERT_NE(w, HFILE_ERROR);
    EXPECT_EQ(Contents(), "");
    EXPECT_EQ(_lopen(path.c_str(), OF_READ | OF_SHARE_DENY_WRITE), HFILE_ERROR);
    EXPECT_EQ(_lclose(w), 0);
}

TEST_F(Files, DirectoriesAndMissingFilesAreRefused) {
    EXPECT_EQ(_lopen(dir.c_str(), OF_READ), HFILE_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
    EXPECT_EQ(_lcreat(dir.c_str(), 0), HFILE_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
    EXPECT_EQ(_lopen((dir + "missing").c_str(), OF_READ), HFILE_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    EXPECT_EQ(OpenFileCount(), 0);
}

// What may stand under a name that _lcreat is given (the names come from the line): a planted
// link is never followed, whether its target exists or not, and only a regular file is opened.
struct PlantedName {
    const char* name;
    std::function<void(const std::string& at, const std::string& outside)> plant;
    DWORD error;
};
// Shown in test names and failures as its name.
void PrintTo(const PlantedName& c, std::ostream* os) { *os << c.name; }

class CreateOver : public Files, public ::testing::WithParamInterface<PlantedName> {};

TEST_P(CreateOver, IsRefusedAndNothingOutsideChanges) {
    std::string outside = dir + "outside/";
    mkdir(outside.c_str(), 0777);
    std::ofstream(outside + "target", std::ios::binary) << "precious";
    std::string at = dir + "in/";
    mkdir(at.c_str(), 0777);
    GetParam().plant(at + "name.txt", outside);

    EXPECT_EQ(_lcreat((at + "name.txt").c_str(), 0), HFILE_ERROR);
    EXPECT_EQ(GetLastError(), GetParam().error);
    EXPECT_EQ(OpenFileCount(), 0);
    std::ifstream in(outside + "target", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "precious");
    // Nothing was made there: the target is still the folder's only entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside),
                            std::filesystem::directory_iterator()),
              1);
    std::filesystem::remove_all(outside);
    std::filesystem::remove_all(at);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CreateOver,
    ::testing::Values(
        PlantedName{"link_to_a_file",
                    [](const std::string& at, const std::string& outside) {
                        ASSERT_EQ(symlink((outside + "target").c_str(), at.c_str()), 0);
                    },
                    static_cast<DWORD>(ELOOP)},
        PlantedName{"dangling_link",
                    [](const std::string& at, const std::string& outside) {
                        ASSERT_EQ(symlink((outside + "created").c_str(), at.c_str()), 0);
                    },
                    static_cast<DWORD>(ELOOP)},
        PlantedName{"link_to_a_folder",
                    [](const std::string& at, const std::string& outside) {
                        ASSERT_EQ(symlink(outside.c_str(), at.c_str()), 0);
                    },
                    static_cast<DWORD>(ELOOP)},
        // Opened, a pipe with no reader would hold the open; a device would be driven.
        PlantedName{"pipe",
                    [](const std::string& at, const std::string&) {
                        ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
                    },
                    static_cast<DWORD>(EINVAL)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, CreateEmptiesAnExistingRegularFileAndMakesANewOne) {
    HFILE f = _lcreat(path.c_str(), 0);
    ASSERT_NE(f, HFILE_ERROR);
    EXPECT_EQ(_lwrite(f, "new", 3), 3u);
    EXPECT_EQ(_lclose(f), 0);
    EXPECT_EQ(Contents(), "new");
    std::string fresh = dir + "fresh.bin";
    f = _lcreat(fresh.c_str(), 0);
    ASSERT_NE(f, HFILE_ERROR);
    EXPECT_EQ(_lclose(f), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(fresh));
    remove(fresh.c_str());
}

TEST_F(Files, FullDiskWritesWhatFitsThenFails) {
    HFILE f = _lcreat(path.c_str(), 0);
    ASSERT_NE(f, HFILE_ERROR);
    SetDiskSpace(5);
    EXPECT_EQ(_lwrite(f, "abc", 3), 3u);
    EXPECT_EQ(_lwrite(f, "defg", 4), 2u);
    EXPECT_EQ(_lwrite(f, "h", 1), static_cast<unsigned>(HFILE_ERROR));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOSPC));
    EXPECT_EQ(_lclose(f), 0);
    EXPECT_EQ(Contents(), "abcde");
}

}  // namespace

// A file opened for reading is read ahead: the positions and bytes seen through the handle are
// those of the file whatever was taken from the system, across seeks both ways and a file that
// grows between reads.
TEST_F(Files, ReadAheadKeepsPositionsAndBytesExact) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + (i * 7) % 26);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    HFILE f = _lopen(path.c_str(), OF_READ);
    ASSERT_NE(f, HFILE_ERROR);

    char buf[70000];
    ASSERT_EQ(_lread(f, buf, 128), 128u);
    EXPECT_EQ(std::string(buf, 128), data.substr(0, 128));
    EXPECT_EQ(_llseek(f, 0, FILE_CURRENT), 128);
    EXPECT_EQ(_llseek(f, -28, FILE_CURRENT), 100);
    ASSERT_EQ(_lread(f, buf, 1024), 1024u);
    EXPECT_EQ(std::string(buf, 1024), data.substr(100, 1024));
    // A read larger than what is held: held bytes first, the rest straight from the file.
    ASSERT_EQ(_lread(f, buf, 70000), 70000u);
    EXPECT_EQ(std::string(buf, 70000), data.substr(1124, 70000));
    EXPECT_EQ(_llseek(f, 99990, FILE_BEGIN), 99990);
    EXPECT_EQ(_lread(f, buf, 1024), 10u);
    EXPECT_EQ(std::string(buf, 10), data.substr(99990));
    EXPECT_EQ(_lread(f, buf, 1024), 0u);
    EXPECT_EQ(_llseek(f, -200000, FILE_CURRENT), -1);  // before the start: refused, nothing moved
    EXPECT_EQ(_llseek(f, 0, FILE_CURRENT), 100000);

    std::ofstream(path, std::ios::binary | std::ios::app) << "XYZ";
    ASSERT_EQ(_lread(f, buf, 1024), 3u);
    EXPECT_EQ(std::string(buf, 3), "XYZ");
    EXPECT_EQ(_lclose(f), 0);
}
