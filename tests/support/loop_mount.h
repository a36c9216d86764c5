#pragma once

#include <memory>
#include <string>

namespace qz::test {

// A file system image on a loop device, mounted for one test. Only root can
// mount; the first one made moves the test process into a mount namespace of
// its own (private propagation), so whatever happens to the process no mount
// outlives it, and the machine's mounts never see these. Unmounted when the
// object goes.
class LoopMount {
public:
    // Makes an image of size_mb with mkfs of fs_type ("vfat", "ext2") at
    // image and mounts it at dir. nullptr with why_not set when it cannot be
    // done here (not root, no mkfs, no loop device, no such file system).
    static std::unique_ptr<LoopMount> make(const std::string& fs_type, const std::string& image,
                                           const std::string& dir, int size_mb, std::string& why_not);
    // Mounts an existing image (a copy of one made above).
    static std::unique_ptr<LoopMount> mount(const std::string& fs_type, const std::string& image,
                                            const std::string& dir, std::string& why_not);

    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    // Unmounts now; false when it failed (the destructor then tries again, lazily).
    bool unmount();

private:
    explicit LoopMount(std::string dir) : dir_(std::move(dir)) {}
    std::string dir_;
    bool mounted_ = true;
};

}  // namespace qz::test
