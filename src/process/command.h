#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace qz {

// What a captured run collected. status is the raw wait status: 0 only when
// the child exited normally with code 0.
struct CommandOutput {
    int status = -1;
    std::string stdout_data;
    std::string stderr_data;
    bool ok() const { return status == 0; }
};

// The operating system's description of why a program could not be started.
struct SpawnError {
    std::string message;
};

// A started child: owns the process (killed and reaped on destruction if the
// caller did neither) and, for the piped modes, the read ends of its stdout
// and stderr.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(pid_t pid, UniqueFd stdout_fd, UniqueFd stderr_fd = UniqueFd())
        : pid_(pid), stdout_(std::move(stdout_fd)), stderr_(std::move(stderr_fd)) {}
    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int stdout_fd() const { return stdout_.get(); }
    // Reads up to len bytes of the child's stdout; 0 at end of file, -1 on error.
    ssize_t read_some(char* buf, size_t len);
    // Blocks until the child exits; returns the raw wait status.
    int wait();
    // The wait status when the child has exited (reaping it), nullopt while it
    // still runs. Never blocks.
    std::optional<int> try_wait();
    // Sends the signal (no-op when already reaped).
    void kill(int signal);
    // Closes the read end of stdout early (a relay that stops reading).
    void close_stdout();
    // Hands the read ends over to a reader that may outlive this object (a
    // detached thread); invalid when the stream was not piped.
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }
    bool reaped() const { return reaped_; }

private:
    void release() noexcept;

    pid_t pid_ = -1;
    UniqueFd stdout_;
    UniqueFd stderr_;
    bool reaped_ = false;
    int status_ = -1;
};

using RunCaptureResult = std::variant<CommandOutput, SpawnError>;
using RunWaitResult = std::variant<int, SpawnError>;
using SpawnResult = std::variant<ChildProcess, SpawnError>;

// stdin empty, stdout and stderr drained together, then reaped.
RunCaptureResult run_capture(const std::string& program, const std::vector<std::string>& args);
// Inherits all three streams and waits; returns the raw wait status.
RunWaitResult run_wait(const std::string& program, const std::vector<std::string>& args);
// stdin inherited, stdout piped to the caller, stderr to the null device.
SpawnResult spawn_piped(const std::string& program, const std::vector<std::string>& args);
// stdin inherited, stdout and stderr each piped to the caller (a reader that
// must see everything the child says, in whichever stream it says it).
SpawnResult spawn_piped_both(const std::string& program, const std::vector<std::string>& args);
// All three streams inherited; the caller owns the running child.
SpawnResult spawn_inherit(const std::string& program, const std::vector<std::string>& args);
// "/bin/sh" "-c" command_line, all streams inherited.
SpawnResult spawn_shell(const std::string& command_line);

// A shell that reports to its caller while its standard streams are taken:
// descriptor 3 of the shell is the write end of a pipe whose read end comes
// back, non-blocking.
struct ReportingChild {
    ChildProcess process;
    UniqueFd report;
};
// "/bin/sh" "-c" command_line, all three streams inherited, descriptor 3 the
// report pipe.
std::variant<ReportingChild, SpawnError> spawn_shell_reporting(const std::string& command_line);

// Puts SIGCHLD back to its default action. A parent that left it ignored
// (kept through exec) would have the kernel reap every child, so each wait
// above would fail with ECHILD and every curl run would look failed.
void restore_default_child_signal();

}  // namespace qz
