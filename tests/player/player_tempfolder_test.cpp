// The process-wide download folder (one process per case order: the folder is set once).
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Orvane::AdvancedAudioPlayer;

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(PlayerTempFolder, RefusesLinksKeepsTheFirstAndClears) {
    testsupport::TempDir dir;
    // A folder that exists as a symbolic link is refused: nothing is stored.
    const std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    touch(elsewhere + "/keep.txt");
    ASSERT_EQ(mkdir(dir.file("linked").c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.file("linked/OrvaneAAP").c_str()), 0);
    AdvancedAudioPlayer::setTempFolder(dir.file("linked").c_str());
    EXPECT_EQ(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    EXPECT_TRUE(exists(elsewhere + "/keep.txt"));

    // Trailing slashes go; the folder is emptied of regular files (a link inside is left, not
    // followed) and made 0700.
    const std::string base = dir.file("home");
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    const std::string folder = base + "/OrvaneAAP/";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    touch(folder + "old1");
    touch(folder + "old2");
    ASSERT_EQ(symlink((elsewhere + "/keep.txt").c_str(), (folder + "link").c_str()), 0);
    AdvancedAudioPlayer::setTempFolder((base + "//").c_str());
    ASSERT_NE(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    EXPECT_EQ(std::string(AdvancedAudioPlayer::getTempFolderPath()), folder);
    EXPECT_FALSE(exists(folder + "old1"));
    EXPECT_FALSE(exists(folder + "old2"));
    EXPECT_TRUE(exists(folder + "link"));
    EXPECT_TRUE(exists(elsewhere + "/keep.txt"));
    unlink((folder + "link").c_str());

    // A second folder changes nothing.
    AdvancedAudioPlayer::setTempFolder(dir.file("other").c_str());
    EXPECT_EQ(std::string(AdvancedAudioPlayer::getTempFolderPath()), folder);

    // Null: emptied, removed, cleared.
    rmdir(folder.c_str());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    touch(folder + "download1");
    AdvancedAudioPlayer::setTempFolder(nullptr);
    EXPECT_EQ(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    EXPECT_FALSE(exists(folder));
}

TEST(PlayerTempFolder, CreatedPrivate) {
    testsupport::TempDir dir;
    AdvancedAudioPlayer::setTempFolder(dir.path().c_str());
    ASSERT_NE(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    struct stat st;
    ASSERT_EQ(lstat(AdvancedAudioPlayer::getTempFolderPath(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    AdvancedAudioPlayer::setTempFolder(nullptr);
}

}  // namespace
