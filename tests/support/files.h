#pragma once

#include <string>
#include <vector>

namespace qz::test {

// Whole-file helpers for test fixtures. Writing creates missing parent
// directories and throws when the file cannot be written.
void write_file(const std::string& path, const std::string& bytes);
// An executable shell script: "#!/bin/sh\n" followed by body.
void write_script(const std::string& path, const std::string& body);
// Empty when the file cannot be read.
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);
// A named pipe; throws when it cannot be made.
void make_fifo(const std::string& path);
// True for anything at path, a dangling symbolic link included.
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);

// A symbolic link at `at` to target, its parent directories made first.
void link_to(const std::string& target, const std::string& at);
// Links the system's own programs (from /usr/bin, else found through PATH:
// a python3 on a developer's search path may be a shim that needs more)
// into dir, a black-box run's whole search path. Empty when all were
// found, else the first name that was not.
std::string link_system_programs(const std::string& dir, const std::vector<std::string>& names);

// Full path of a program found through PATH, empty when none.
std::string find_in_path(const std::string& program);
// True when every named program is found through PATH.
bool have_programs(const std::vector<std::string>& programs);
// Runs a shell command; true when it exited with status 0.
bool run_shell(const std::string& command);

}  // namespace qz::test
