#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/unique_fd.h"

namespace qz {

namespace {

FileRead read_failure(FileReadStatus status, int error = 0) {
    FileRead r;
    r.status = status;
    r.error = error;
    return r;
}

void sync_directory_of(const std::string& path) {
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) dir = ".";
    sync_directory(dir.string());
}

}  // namespace

namespace {

// Opens a regular file for reading, or says why not. O_NONBLOCK: opening a
// FIFO must not wait for a writer; the type is checked on the open
// descriptor, so a swapped file cannot slip past.
UniqueFd open_regular(const std::string& path, Symlinks links, FileRead& failure, struct stat& st) {
    const int no_follow = links == Symlinks::Refuse ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow));
    if (!fd && errno == ELOOP && no_follow) {
        failure = read_failure(FileReadStatus::NotRegular);
    } else if (!fd) {
        failure = read_failure(errno == ENOENT ? FileReadStatus::Missing : FileReadStatus::Failed, errno);
    } else if (::fstat(fd.get(), &st) != 0) {
        failure = read_failure(FileReadStatus::Failed, errno);
        fd.reset();
    } else if (!S_ISREG(st.st_mode)) {
        failure = read_failure(FileReadStatus::NotRegular);
        fd.reset();
    }
    return fd;
}

// Appends what the descriptor gives until its end, or until more than
// max_bytes would be held (then false with TooLarge, or true when cut is
// allowed and the text ends at max_bytes).
bool read_up_to(int fd, size_t max_bytes, bool cut, FileRead& r) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r = read_failure(FileReadStatus::Failed, errno);
            return false;
        }
        if (n == 0) return true;
        size_t take = static_cast<size_t>(n);
        if (r.text.size() + take > max_bytes) {
            if (!cut) {
                r = read_failure(FileReadStatus::TooLarge);
                return false;
            }
            take = max_bytes - r.text.size();
        }
        try {
            r.text.append(buf, take);
        } catch (const std::bad_alloc&) {
            r = read_failure(FileReadStatus::TooLarge);
            return false;
        }
        if (r.text.size() == max_bytes && cut) return true;
    }
}

}  // namespace

FileRead read_file_capped(const std::string& path, size_t max_bytes, Symlinks links) {
    FileRead r;
    struct stat st {};
    UniqueFd fd = open_regular(path, links, r, st);
    if (!fd) return r;
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return read_failure(FileReadStatus::TooLarge);
    try {
        r.text.reserve(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return read_failure(FileReadStatus::TooLarge);
    }
    if (!read_up_to(fd.get(), max_bytes, false, r)) return r;
    r.status = FileReadStatus::Ok;
    return r;
}

FileRead read_file_head(const std::string& path, size_t max_bytes, Symlinks links) {
    FileRead r;
    struct stat st {};
    UniqueFd fd = open_regular(path, links, r, st);
    if (!fd) return r;
    if (!read_up_to(fd.get(), max_bytes, true, r)) return r;
    r.status = FileReadStatus::Ok;
    return r;
}

bool write_all(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string temp_path_for(const std::string& path) {
    return std::filesystem::path(path).replace_extension("tmp").string();
}

bool write_synced(const std::string& path, std::string_view text, unsigned mode) {
    // A link at path fails the open instead of being followed; O_NONBLOCK
    // and the type check on the descriptor keep a FIFO from blocking us.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bool ok = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool replace_file(const std::string& tmp, const std::string& path) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    sync_directory_of(path);
    return true;
}

bool write_file_atomic(const std::string& path, std::string_view text, unsigned mode) {
    const std::string tmp = temp_path_for(path);
    return write_synced(tmp, text, mode) && replace_file(tmp, path);
}

bool sync_directory(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

}  // namespace qz
