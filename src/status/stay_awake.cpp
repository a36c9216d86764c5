#include "status/stay_awake.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/file_io.h"
#include "common/unique_fd.h"

namespace qz {

StayAwake::StayAwake() : path_(device_path(paths::STAY_AWAKE)) {
    // Created only when absent, and never through a link someone put in /tmp.
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return;
    wrote_ = true;
    write_all(fd.get(), "1");
}

StayAwake::~StayAwake() {
    if (wrote_) ::unlink(path_.c_str());
}

}  // namespace qz
