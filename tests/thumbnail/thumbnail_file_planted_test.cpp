// The cache folder may be world-writable (/tmp): whatever another user
// planted under a thumbnail's name must neither block a worker nor be
// followed, and a file is replaced whole, never rewritten in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"
#include "thumbnail/thumbnail_file.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// Runs body in a child process, so that a call that blocks for ever fails the
// test instead of hanging it. The exit status, or nullopt when it was still
// running after the timeout (then it is killed).
std::optional<int> run_in_child(const std::function<bool()>& body, std::chrono::milliseconds timeout = 5s) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

bool is_regular_file_not_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string encoded(const RgbaBitmap& image) {
    test::TempDir dir;
    const std::string path = dir / "x.raw";
    EXPECT_TRUE(write_thumbnail_file(path, image));
    return test::read_file(path);
}

enum class Planted { SymlinkToVictim, Fifo };

struct PlantedCase {
    const char* name;
    Planted what;
    const char* where;  // the extension of the planted name: "raw" or "tmp"
};

class PlantedThumbnailTest : public ::testing::TestWithParam<PlantedCase> {
protected:
    void SetUp() override {
        victim_bytes = encoded(test::quadrants_image(4, 6));
        test::write_file(victim, victim_bytes);
        const std::string planted = cache / (std::string("0123456789abcdef.") + GetParam().where);
        if (GetParam().what == Planted::Fifo) {
            test::make_fifo(planted);
        } else {
            ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
        }
    }

    test::TempDir cache;  // the shared folder
    test::TempDir outside;
    const std::string victim = outside / "victim.raw";
    const std::string raw = cache / "0123456789abcdef.raw";
    std::string victim_bytes;
};

TEST_P(PlantedThumbnailTest, WriteNeitherBlocksNorFollowsAndLeavesOurOwnFile) {
    const RgbaBitmap image = test::noise_image(24, 36, true);
    const std::optional<int> exit = run_in_child([&] { return write_thumbnail_file(raw, image); });
    ASSERT_TRUE(exit.has_value()) << "the write blocked on what was planted";
    EXPECT_EQ(*exit, 0) << "the write failed";
    EXPECT_TRUE(test::read_file(victim) == victim_bytes) << "the write went through the link into another file";
    EXPECT_TRUE(is_regular_file_not_link(raw));
    const auto back = read_thumbnail_file(raw);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixels, image.pixels);
    EXPECT_FALSE(test::path_exists(cache / "0123456789abcdef.tmp")) << "the temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Objects, PlantedThumbnailTest,
                         ::testing::Values(PlantedCase{"SymlinkAsThumbnail", Planted::SymlinkToVictim, "raw"},
                                           PlantedCase{"FifoAsThumbnail", Planted::Fifo, "raw"},
                                           PlantedCase{"SymlinkAsTemporary", Planted::SymlinkToVictim, "tmp"},
                                           PlantedCase{"FifoAsTemporary", Planted::Fifo, "tmp"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlantedThumbnailRead, LinkToAValidFileElsewhereIsNotReadAndAFifoDoesNotBlock) {
    test::TempDir cache;
    test::TempDir outside;
    test::write_file(outside / "victim.raw", encoded(test::quadrants_image(4, 6)));
    ASSERT_EQ(::symlink((outside / "victim.raw").c_str(), (cache / "link.raw").c_str()), 0);
    test::make_fifo(cache / "fifo.raw");

    EXPECT_FALSE(read_thumbnail_file(cache / "link.raw").has_value()) << "a link was followed";
    const std::optional<int> exit = run_in_child([&] { return !read_thumbnail_file(cache / "fifo.raw").has_value(); });
    ASSERT_TRUE(exit.has_value()) << "reading a FIFO blocked";
    EXPECT_EQ(*exit, 0);
}

// In place, a power cut after the truncation leaves a file of the right
// length full of zeros, which passes every check and is kept for good. A
// replacement never touches the old file's contents: a second name of it
// shows that.
TEST(ThumbnailFileReplace, OldFileIsReplacedWholeNotRewrittenInPlace) {
    test::TempDir cache;
    const std::string raw = cache / "0123456789abcdef.raw";
    const std::string old_bytes = encoded(test::quadrants_image(4, 6));
    test::write_file(raw, old_bytes);
    ASSERT_EQ(::link(raw.c_str(), (cache / "second-name").c_str()), 0);

    const RgbaBitmap image = test::noise_image(4, 6, false);
    ASSERT_TRUE(write_thumbnail_file(raw, image));
    EXPECT_TRUE(test::read_file(cache / "second-name") == old_bytes) << "the old file was rewritten in place";
    const auto back = read_thumbnail_file(raw);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixels, image.pixels);
}

}  // namespace
}  // namespace qz
