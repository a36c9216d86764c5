/*
 * Filesystem and process helpers for test fixtures, built on std::filesystem and POSIX calls. The
 * writers make parent directories before creating files, pipes or links, and throw
 * std::runtime_error when a write, chmod or mkfifo fails. The readers and probes return empty or
 * false instead of throwing. find_in_path walks the PATH variable, and link_system_programs falls
 * back to it after /usr/bin.
 */
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qz::test {

namespace fs = std::filesystem;

void make_dirs(const std::string& path) {
    // A bare file name such as "a.txt" has an empty parent_path, so this guard stops callers from
    // passing an empty path to create_directories.
    if (!path.empty()) fs::create_directories(path);
}

void write_file(const std::string& path, const std::string& bytes) {
    make_dirs(fs::path(path).parent_path().string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checking the stream after the write catches both a failed open and a short write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void make_fifo(const std::string& path) {
    make_dirs(fs::path(path).parent_path().string());
    if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed: " + path);
}

bool path_exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling link still counts as existing; the
    // error_code overload turns lookup failures into false rather than an exception.
    return fs::exists(fs::symlink_status(path, ec));
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string find_in_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Each entry is split on ':', and an empty entry gives "/program" at the filesystem root, not
    // in the current directory. For example, PATH "/a::/b" tries /a/p, /p and /b/p. With PATH
    // unset, the loop still runs once and tries "/program".
    const std::string dirs = path ? path : "";
    size_t start = 0;
    // Using <= rather than < makes sure the empty entry after a trailing colon is also tried.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

bool have_programs(const std::vector<std::string>& programs) {
    for (const auto& p : programs) {
        if (find_in_path(p).empty()) return false;
    }
    return true;
}

bool run_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

void link_to(const std::string& target, const std::string& at) {
    make_dirs(std::filesystem::path(at).parent_path().string());
    std::filesystem::create_symlink(target, at);
}

std::string link_system_programs(const std::string& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::string found = "/usr/bin/" + name;
        if (!path_exists(found)) found = find_in_path(name);
        // Links already made for earlier names stay in place when a later name is missing.
        if (found.empty()) return name;
        link_to(found, dir + "/" + name);
    }
    return {};
}

}  // namespace qz::test
