#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace qz {

// How a captured run ended: the child finished (whatever its status), or we
// stopped it because its output passed the cap or the caller cancelled.
enum class CaptureEnd { Finished, TooLarge, Cancelled };

// What a captured run collected. status is the raw wait status: 0 only when
// the child exited normally with code 0. A run that was stopped is never ok,
// and its stdout_data is empty.
struct CommandOutput {
    int status = -1;
    std::string stdout_data;
    std::string stderr_data;
    CaptureEnd end = CaptureEnd::Finished;
    bool ok() const { return status == 0 && end == CaptureEnd::Finished; }
};

// Bounds on a captured run. A body from the network may be of any size, so
// each caller says how much of it it can hold.
struct CaptureLimits {
    // More standard output than this stops the run: the child is killed,
    // nothing more is read and the output ends TooLarge. A failed allocation
    // ends it the same way, never the process.
    size_t max_stdout = SIZE_MAX;
    // Standard error past this is still read (the child must not stall on a
    // full pipe) but dropped.
    size_t max_stderr = SIZE_MAX;
    // Checked while the child runs (at least every 50 ms): once true, the
    // child is killed and the output ends Cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

// A body of at most max_body bytes from a quiet child (curl -s, unzip -p);
// the little it may say on stderr is kept for the log.
inline CaptureLimits body_limits(size_t max_body, const std::atomic<bool>* cancel = nullptr) {
    return CaptureLimits{max_body, 64u << 10, cancel};
}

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
    // Sends the signal to the child's whole process group, for a child
    // started as the leader of one (no-op when already reaped).
    void signal_group(int signal);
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

// How a started child relates to the program that started it.
struct SpawnOptions {
    // The kernel kills the child (SIGKILL) when the thread that started it
    // ends, the whole program killed included, so nothing it started goes on
    // writing files on its own. Only for children owned by a thread that
    // outlives them (a worker's transfers).
    bool ends_with_parent = false;
};

using RunCaptureResult = std::variant<CommandOutput, SpawnError>;
using RunWaitResult = std::variant<int, SpawnError>;
using SpawnResult = std::variant<ChildProcess, SpawnError>;

// stdin empty, stdout and stderr drained together, then reaped.
RunCaptureResult run_capture(const std::string& program, const std::vector<std::string>& args);
// The same within limits.
RunCaptureResult run_capture(const std::string& program, const std::vector<std::string>& args,
                             const CaptureLimits& limits);
// Inherits all three streams and waits; returns the raw wait status.
RunWaitResult run_wait(const std::string& program, const std::vector<std::string>& args);
// stdin inherited, stdout piped to the caller, stderr to the null device.
SpawnResult spawn_piped(const std::string& program, const std::vector<std::string>& args,
                        SpawnOptions options = {});
// stdin inherited, stdout and stderr each piped to the caller (a reader that
// must see everything the child says, in whichever stream it says it).
SpawnResult spawn_piped_both(const std::string& program, const std::vector<std::string>& args,
                             SpawnOptions options = {});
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
// report pipe and, when extra_fd is set, descriptor 4 a copy of it. The shell
// leads a process group of its own, so everything it starts can be signalled
// at once by its pid (signal_group), never by program name.
std::variant<ReportingChild, SpawnError> spawn_shell_reporting(const std::string& command_line, int extra_fd = -1);

// Puts SIGCHLD back to its default action. A parent that left it ignored
// (kept through exec) would have the kernel reap every child, so each wait
// above would fail with ECHILD and every curl run would look failed.
void restore_default_child_signal();

}  // namespace qz
