// Linked into the test programs that serve the build's fixed loopback ports.
// Before the first test, the program moves into a network namespace of its own
// with only a loopback device, which its servers, the program under test and
// every child they start share. Two such programs then run side by side: a
// server one of them starts can never answer the other's program.
#include <gtest/gtest.h>

#include "support/loopback_server.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qz {
namespace {

[[noreturn]] void give_up(const char* what) {
    // ctest runs these programs side by side only because of the namespace:
    // running on without it could let two of them answer each other.
    std::fprintf(stderr, "private loopback: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

class PrivateLoopback : public ::testing::Environment {
public:
    void SetUp() override {
        // Only the calling thread moves; it is the main thread, and every
        // thread and child the tests start comes after it.
        if (unshare(CLONE_NEWNET) != 0) give_up("unshare(CLONE_NEWNET)");
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) give_up("socket");
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) give_up("SIOCGIFFLAGS lo");
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) give_up("SIOCSIFFLAGS lo up");
        close(fd);
        test::note_private_loopback();
    }
};

// Registered at start-up: gtest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new PrivateLoopback);

}  // namespace
}  // namespace qz
