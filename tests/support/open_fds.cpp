/*
 * Counts this process's open descriptors and, through DescriptorsExhausted, lowers the soft
 * descriptor limit until the object goes.
 */
#include "support/open_fds.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace qz::test {

size_t open_descriptor_count() {
    size_t n = 0;
    // The count includes . and .. and this directory's own descriptor, so only compare counts with
    // each other; it is 0 when the directory cannot be read.
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

DescriptorsExhausted::DescriptorsExhausted() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
    saved_soft_limit_ = limit.rlim_cur;
    // dup answers with the lowest free number: a limit there leaves no room.
    const int lowest_free = ::dup(0);
    if (lowest_free < 0) throw std::runtime_error("dup failed");
    ::close(lowest_free);
    // Example: with 0 to 4 open, dup gives 5, so a soft limit of 5 makes the next open fail with
    // EMFILE.
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

DescriptorsExhausted::~DescriptorsExhausted() {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_soft_limit_);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace qz::test
