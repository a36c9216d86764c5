/*
 * Creates and mounts filesystem images on loop devices for tests by running mkfs, mount and
 * umount. Both factory functions first call private_mount_namespace. On its first use, this
 * function unshares the process's mount namespace and makes mount propagation private, and its
 * answer is cached for the life of the process. Failures come back through why_not as text,
 * although writing or resizing the image file can still throw.
 */
#include "support/loop_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "process/command.h"
#include "support/files.h"

namespace qz::test {

namespace {

// Runs a program; its standard error when it failed, "" when it worked.
std::string run(const std::string& program, const std::vector<std::string>& args) {
    auto r = run_capture(program, args);
    if (auto* e = std::get_if<SpawnError>(&r)) return program + ": " + e->message;
    const auto& out = std::get<CommandOutput>(r);
    if (out.ok()) return "";
    // An empty result means success, so callers can store the result straight into why_not and
    // test it for emptiness.
    return program + " failed: " + (out.stderr_data.empty() ? std::string("no message") : out.stderr_data);
}

// Once per process: a mount namespace whose mounts go nowhere else.
std::string private_mount_namespace() {
    // The lambda runs once, and a failure reason is cached as well, so later calls fail the same
    // way without retrying.
    static const std::string result = [] {
        // Root is checked first, because unshare(CLONE_NEWNS) and mount need privileges that
        // ordinary users lack.
        if (::geteuid() != 0) return std::string("not root");
        if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of our own");
        // Remounting "/" recursively as MS_PRIVATE stops mounts made after this point from
        // spreading back to the parent namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("mount propagation cannot be made private");
        }
        return std::string();
    }();
    return result;
}

}  // namespace

std::unique_ptr<LoopMount> LoopMount::make(const std::string& fs_type, const std::string& image,
                                           const std::string& dir, int size_mb, std::string& why_not) {
    why_not = private_mount_namespace();
    if (!why_not.empty()) return nullptr;
    const std::string mkfs = "mkfs." + fs_type;
    if (find_in_path(mkfs).empty()) {
        why_not = mkfs + " is not installed";
        return nullptr;
    }
    write_file(image, "");
    // Extends the empty file to size_mb << 20 bytes; for example, 16 gives 16777216.
    std::filesystem::resize_file(image, static_cast<uintmax_t>(size_mb) << 20);
    const std::vector<std::string> args =
        fs_type == "vfat" ? std::vector<std::string>{image} : std::vector<std::string>{"-q", "-F", image};
    why_not = run(mkfs, args);
    if (!why_not.empty()) return nullptr;
    return mount(fs_type, image, dir, why_not);
}

std::unique_ptr<LoopMount> LoopMount::mount(const std::string& fs_type, const std::string& image,
                                            const std::string& dir, std::string& why_not) {
    why_not = private_mount_namespace();
    if (!why_not.empty()) return nullptr;
    make_dirs(dir);
    // "-o loop" makes mount attach a loop device to the image file.
    why_not = run("mount", {"-t", fs_type, "-o", "loop", image, dir});
    if (!why_not.empty()) return nullptr;
    return std::unique_ptr<LoopMount>(new LoopMount(dir));
}

bool LoopMount::unmount() {
    if (!mounted_) return true;
    // mounted_ stays true when umount reports an error, so the destructor tries again.
    mounted_ = !run("umount", {dir_}).empty();
    return !mounted_;
}

LoopMount::~LoopMount() {
    // "umount -l" detaches lazily, so a mount that is still busy is removed from the tree even if
    // its cleanup is deferred.
    if (!unmount()) run("umount", {"-l", dir_});
}

}  // namespace qz::test
