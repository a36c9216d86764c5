#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

enum class FileReadStatus {
    Ok,
    Missing,     // no such file
    NotRegular,  // a directory, FIFO, device...: never opened for reading
    TooLarge,    // larger than the caller's cap: never allocated
    Failed,      // opening or reading failed otherwise (errno in FileRead::error)
};

struct FileRead {
    FileReadStatus status = FileReadStatus::Failed;
    std::string text;  // the whole file when status is Ok
    int error = 0;     // errno of a Failed read

    bool ok() const { return status == FileReadStatus::Ok; }
};

// Whether the last part of a path may be a symbolic link. Refuse it for
// files in a folder others can write to (/tmp).
enum class Symlinks { Follow, Refuse };

// Reads a whole regular file of at most max_bytes. A file that grows past the
// cap while it is read is TooLarge as well. Never blocks on a FIFO. A refused
// link reads as NotRegular.
FileRead read_file_capped(const std::string& path, size_t max_bytes, Symlinks links = Symlinks::Follow);

// Reads the first max_bytes of a regular file (all of a shorter one) under
// the same rules; a longer file is not an error.
FileRead read_file_head(const std::string& path, size_t max_bytes, Symlinks links = Symlinks::Follow);

// Writes all bytes to a descriptor, going on after EINTR and short writes.
bool write_all(int fd, const void* data, size_t length);
inline bool write_all(int fd, std::string_view text) { return write_all(fd, text.data(), text.size()); }

// The temporary file beside path, its extension replaced by "tmp".
std::string temp_path_for(const std::string& path);

// Writes text to path and flushes it to the medium; a partial file is removed.
// A symbolic link, FIFO or device at path makes the write fail rather than be
// followed or block. mode: the permission bits of a file it creates (an
// existing one keeps its own: FAT refuses most changes of them).
bool write_synced(const std::string& path, std::string_view text, unsigned mode = 0644);

// Renames tmp over path, then flushes the directory so the rename itself
// survives a power cut. On failure tmp is removed and path left as it was.
bool replace_file(const std::string& tmp, const std::string& path);

// write_synced to the temporary file, then replace_file: a power cut leaves
// either the old or the new file, never a part of one.
bool write_file_atomic(const std::string& path, std::string_view text, unsigned mode = 0644);

// Flushes one folder's entries (names created, renamed or removed in it) to
// the medium. False when it cannot be opened or flushed.
bool sync_directory(const std::string& dir);

}  // namespace qz
