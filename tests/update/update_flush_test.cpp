// ctest-labels: host
// An install flushes what it wrote and nothing else: a machine-wide sync()
// took over 12 s on a loaded device. The program is linked with sync, syncfs
// and fsync wrapped (tests/CMakeLists.txt), so every call is seen here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/update_device.h"
#include "update/ota_client.h"

namespace {

int g_sync_calls = 0;
std::vector<std::string> g_flushed;  // paths, in order, as the descriptors named them

std::string path_of(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_syncfs(int fd);

void __wrap_sync(void) { ++g_sync_calls; }

int __wrap_syncfs(int fd) {
    g_flushed.push_back("syncfs " + path_of(fd));
    return __real_syncfs(fd);
}

int __wrap_fsync(int fd) {
    g_flushed.push_back(path_of(fd));
    return __real_fsync(fd);
}
}

namespace qz {
namespace {

bool flushed_before(const std::string& path, size_t end) {
    for (size_t i = 0; i < end && i < g_flushed.size(); ++i) {
        if (g_flushed[i] == path) return true;
    }
    return false;
}

size_t last_index_of(const std::string& path) {
    for (size_t i = g_flushed.size(); i-- > 0;) {
        if (g_flushed[i] == path) return i;
    }
    return SIZE_MAX;
}

TEST(InstallFlush, FlushesTheNewVersionAndNothingElse) {
    test::UpdateDevice dev;
    ASSERT_TRUE(dev.ready());
    const std::string app = std::filesystem::canonical(dev.app_dir()).string();
    test::write_script(app + "/bin/qz-nuvalto-native64", "echo old\n");

    g_sync_calls = 0;
    g_flushed.clear();
    std::string log;
    const auto result = test::install_keeping_log(test::install_options(dev.url("/packages/good.zip")), log);
    ASSERT_EQ(result, std::nullopt) << log;

    EXPECT_EQ(g_sync_calls, 0) << "the whole machine was flushed";
    for (const std::string& p : g_flushed) {
        EXPECT_TRUE(p.starts_with(app)) << p << " is not the install's";
    }
    // Every file and folder of the new version, before its mark.
    const size_t mark = last_index_of(app + "/version-a/installed.tmp");
    ASSERT_NE(mark, SIZE_MAX) << "the mark was not flushed";
    for (const char* p : {"/version-a/bin/qz-nuvalto-native64", "/version-a/bin/qz-nuvalto-native",
                          "/version-a/launch.sh", "/version-a/share/readme.txt", "/version-a/share",
                          "/version-a/bin", "/version-a", ""}) {
        EXPECT_TRUE(flushed_before(app + p, mark)) << app + p << " not flushed before the mark";
    }
    // The mark's rename, and each launcher file's.
    EXPECT_GT(last_index_of(app + "/version-a"), mark);
    EXPECT_NE(last_index_of(app + "/launch.tmp"), SIZE_MAX);
    EXPECT_GT(last_index_of(app), last_index_of(app + "/launch.tmp"));
}

}  // namespace
}  // namespace qz
