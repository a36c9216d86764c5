#include "process/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/unique_fd.h"
#include "process/capped_text.h"

namespace qz {

namespace {

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r: thread-safe, returns the text (maybe a static string).
    return std::string(strerror_r(err, buf, sizeof buf));
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends close on exec, so no other child started at the same moment by
// another thread can inherit them (that would keep our reads from ever
// seeing end of file).
bool make_pipe(Pipe& p, int& err) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        err = errno;
        return false;
    }
    p.read_end = UniqueFd(fds[0]);
    p.write_end = UniqueFd(fds[1]);
    return true;
}

enum class Stream { Inherit, Null, Pipe };

struct StdioPlan {
    Stream in = Stream::Inherit;
    Stream out = Stream::Inherit;
    Stream err = Stream::Inherit;
    bool report = false;  // descriptor 3 a pipe to the caller
    int extra_fd = -1;    // handed to the child as descriptor 4 when set
    bool own_group = false;  // the child leads a process group of its own
    bool ends_with_parent = false;  // see SpawnOptions
};

// The descriptor a reporting child writes to, and the one it may be given.
constexpr int REPORT_FD = 3;
constexpr int EXTRA_FD = 4;

struct Spawned {
    pid_t pid = -1;
    UniqueFd out;     // read end of the child's stdout, when piped
    UniqueFd err;     // read end of the child's stderr, when piped
    UniqueFd report;  // read end of the child's descriptor 3, when asked for
};

class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &fa_; }
    bool ok() const { return ok_; }

private:
    posix_spawn_file_actions_t fa_;
    bool ok_ = false;
};

class SpawnAttr {
public:
    SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttr() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    posix_spawnattr_t* get() { return &attr_; }
    bool ok() const { return ok_; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

int wait_status(pid_t pid);

// One descriptor of the child: target becomes a copy of source, or the null
// device when source is negative (opened with null_flags).
struct FdMove {
    int target = 0;
    int source = -1;
    int null_flags = O_RDONLY;
};

// What the child's descriptors become, the same for both ways of starting
// it: the moves in order, then everything from first_closed up is closed.
struct ChildFds {
    std::vector<FdMove> moves;
    int first_closed = REPORT_FD;
};

ChildFds plan_fds(const StdioPlan& plan, const Pipe& out, const Pipe& err, const Pipe& report) {
    ChildFds fds;
    auto add_stream = [&fds](int target, Stream kind, const Pipe& pipe) {
        if (kind == Stream::Null) fds.moves.push_back({target, -1, target == 0 ? O_RDONLY : O_WRONLY});
        if (kind == Stream::Pipe) fds.moves.push_back({target, pipe.write_end.get()});
    };
    add_stream(0, plan.in, Pipe{});
    add_stream(1, plan.out, out);
    add_stream(2, plan.err, err);
    if (plan.report) fds.moves.push_back({REPORT_FD, report.write_end.get()});
    if (plan.extra_fd >= 0) fds.moves.push_back({EXTRA_FD, plan.extra_fd});
    // Descriptors opened elsewhere in the program without close-on-exec
    // (another module, a library) must not leak into the child either.
    fds.first_closed = plan.extra_fd >= 0 ? EXTRA_FD + 1 : plan.report ? REPORT_FD + 1 : REPORT_FD;
    return fds;
}

int add_fd_actions(posix_spawn_file_actions_t* fa, const ChildFds& fds) {
    int rc = 0;
    for (const FdMove& m : fds.moves) {
        if (rc != 0) break;
        rc = m.source < 0 ? posix_spawn_file_actions_addopen(fa, m.target, "/dev/null", m.null_flags, 0)
                          : posix_spawn_file_actions_adddup2(fa, m.source, m.target);
    }
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa, fds.first_closed);
    return rc;
}

// The child gets a clean signal mask and the default SIGPIPE action: a
// process that ignores SIGPIPE for its own sockets must not hand that on.
int prepare_attr(SpawnAttr& attr, bool own_group) {
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    const short group = own_group ? POSIX_SPAWN_SETPGROUP : 0;
    int rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | group);
    if (rc == 0 && own_group) rc = posix_spawnattr_setpgroup(attr.get(), 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &defaults);
    return rc;
}

int spawn_with_posix(pid_t& pid, const std::string& program, char* const argv[], const ChildFds& fds,
                     bool own_group) {
    FileActions fa;
    SpawnAttr attr;
    if (!fa.ok() || !attr.ok()) return ENOMEM;
    int rc = add_fd_actions(fa.get(), fds);
    if (rc == 0) rc = prepare_attr(attr, own_group);
    if (rc == 0) rc = posix_spawnp(&pid, program.c_str(), fa.get(), attr.get(), argv, environ);
    return rc;
}

// The files exec tries for program, in execvp's order: the name itself when
// it has a slash, else the name in each folder of PATH.
std::vector<std::string> exec_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    for (size_t from = 0;;) {
        const size_t colon = dirs.find(':', from);
        const std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (colon == std::string::npos) return out;
        from = colon + 1;
    }
}

// The descriptors of the forked child as the plan says; errno of the first
// failure, 0 if none. report (close-on-exec) is moved above every target
// first and kept open.
int arrange_fds(const ChildFds& fds, int& report) {
    report = ::fcntl(report, F_DUPFD_CLOEXEC, EXTRA_FD + 1);
    if (report < 0) return errno;
    for (const FdMove& m : fds.moves) {
        if (m.source == m.target) {
            if (::fcntl(m.target, F_SETFD, 0) != 0) return errno;
            continue;
        }
        const int source = m.source >= 0 ? m.source : ::open("/dev/null", m.null_flags);
        if (source < 0 || ::dup2(source, m.target) < 0) return errno;
        if (m.source < 0 && source != m.target) ::close(source);
    }
    for (int fd = fds.first_closed; fd < report; ++fd) ::close(fd);
    ::closefrom(report + 1);
    return 0;
}

// The forked child up to exec: async-signal-safe calls only. What fails is
// written to report as an errno value.
[[noreturn]] void exec_child(const std::vector<const char*>& files, char* const argv[], const ChildFds& fds,
                             bool own_group, pid_t parent, int report) {
    // A parent gone before the signal was armed left the child to init:
    // it must not run on then.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    if (own_group) ::setpgid(0, 0);
    // The program's handlers must not run in the child (exec drops them).
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        if (sig == SIGPIPE || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)) ::signal(sig, SIG_DFL);
    }
    int err = arrange_fds(fds, report);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    bool denied = false;
    for (size_t i = 0; err == 0 && i < files.size(); ++i) {
        ::execve(files[i], argv, environ);
        // As execvp: a folder without the program does not end the search;
        // one that may not be searched is remembered.
        denied = denied || errno == EACCES;
        if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) err = errno;
        else if (i + 1 == files.size()) err = denied ? EACCES : errno;
    }
    ssize_t written = ::write(report, &err, sizeof err);
    (void)written;
    ::_exit(127);
}

// Starts the child with fork, for what posix_spawn cannot do: arming the
// kernel's parent-death signal in the child before exec.
int spawn_with_fork(pid_t& pid, const std::string& program, char* const argv[], const ChildFds& fds,
                    bool own_group) {
    const std::vector<std::string> candidates = exec_candidates(program);
    std::vector<const char*> files;
    for (const std::string& c : candidates) files.push_back(c.c_str());
    Pipe report;
    int err = 0;
    if (!make_pipe(report, err)) return err;
    const pid_t parent = ::getpid();
    // No handler of the program may run in the child before it is reset.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::fork();
    if (pid == 0) exec_child(files, argv, fds, own_group, parent, report.write_end.get());
    err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return err;
    report.write_end.reset();
    int child_err = 0;
    ssize_t got = 0;
    do {
        got = ::read(report.read_end.get(), &child_err, sizeof child_err);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof child_err)) return 0;  // exec closed the pipe: it runs
    wait_status(pid);
    pid = -1;
    return child_err;
}

// Starts program (looked up through PATH when it has no slash). The error of
// a failed exec comes back from the start itself (glibc's posix_spawnp and
// our fork each report it through a close-on-exec channel), so a missing
// program is a SpawnError here.
std::variant<Spawned, SpawnError> spawn(const std::string& program, const std::vector<std::string>& args,
                                        StdioPlan plan) {
    int err = 0;
    Pipe out_pipe;
    Pipe err_pipe;
    if (plan.out == Stream::Pipe && !make_pipe(out_pipe, err)) return SpawnError{errno_text(err)};
    if (plan.err == Stream::Pipe && !make_pipe(err_pipe, err)) return SpawnError{errno_text(err)};
    Pipe report_pipe;
    if (plan.report && !make_pipe(report_pipe, err)) return SpawnError{errno_text(err)};
    const ChildFds fds = plan_fds(plan, out_pipe, err_pipe, report_pipe);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = plan.ends_with_parent ? spawn_with_fork(pid, program, argv.data(), fds, plan.own_group)
                                         : spawn_with_posix(pid, program, argv.data(), fds, plan.own_group);
    if (rc != 0) return SpawnError{errno_text(rc)};

    Spawned s;
    s.pid = pid;
    s.out = std::move(out_pipe.read_end);
    s.err = std::move(err_pipe.read_end);
    s.report = std::move(report_pipe.read_end);
    // The write ends close here, so our reads see end of file once the child
    // (and anything it handed its stdout to) is done.
    return s;
}

// Waits for pid, retrying on signals; -1 when it cannot be waited for.
int wait_status(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) return status;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

// How often a run with a cancel flag looks at it.
constexpr int CANCEL_POLL_MS = 50;

// Reads both pipes at the same time until both reach end of file, so a child
// that floods one of them never stalls on a full pipe. Stops early, killing
// the child, when stdout passes its cap or the run is cancelled.
CaptureEnd drain_two(pid_t pid, UniqueFd& out_fd, UniqueFd& err_fd, CommandOutput& result,
                     const CaptureLimits& limits) {
    char buf[65536];
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    CappedText out(limits.max_stdout);
    CappedText err(limits.max_stderr);
    CappedText* sinks[2] = {&out, &err};
    UniqueFd* owners[2] = {&out_fd, &err_fd};
    CaptureEnd end = CaptureEnd::Finished;
    int open_count = 2;
    const int timeout = limits.cancel ? CANCEL_POLL_MS : -1;
    while (open_count > 0 && end == CaptureEnd::Finished) {
        if (limits.cancel && limits.cancel->load()) {
            end = CaptureEnd::Cancelled;
            break;
        }
        int n = ::poll(fds, 2, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2 && end == CaptureEnd::Finished; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                // Past its cap stderr is only drained; stdout ends the run.
                if (!sinks[i]->append({buf, static_cast<size_t>(got)}) && i == 0) end = CaptureEnd::TooLarge;
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                owners[i]->reset();
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    if (end != CaptureEnd::Finished) {
        ::kill(pid, SIGKILL);
    } else {
        result.stdout_data = std::move(out.text());
    }
    result.stderr_data = std::move(err.text());
    // Closing what is left makes a child still writing get SIGPIPE instead of
    // blocking forever (only after a poll failure).
    out_fd.reset();
    err_fd.reset();
    return end;
}

}  // namespace

RunCaptureResult run_capture(const std::string& program, const std::vector<std::string>& args) {
    return run_capture(program, args, CaptureLimits{});
}

RunCaptureResult run_capture(const std::string& program, const std::vector<std::string>& args,
                             const CaptureLimits& limits) {
    auto spawned = spawn(program, args, {Stream::Null, Stream::Pipe, Stream::Pipe});
    if (auto* e = std::get_if<SpawnError>(&spawned)) return *e;
    auto& s = std::get<Spawned>(spawned);
    CommandOutput result;
    result.end = drain_two(s.pid, s.out, s.err, result, limits);
    result.status = wait_status(s.pid);
    return result;
}

RunWaitResult run_wait(const std::string& program, const std::vector<std::string>& args) {
    auto spawned = spawn(program, args, {});
    if (auto* e = std::get_if<SpawnError>(&spawned)) return *e;
    return wait_status(std::get<Spawned>(spawned).pid);
}

SpawnResult spawn_piped(const std::string& program, const std::vector<std::string>& args, SpawnOptions options) {
    StdioPlan plan{Stream::Inherit, Stream::Pipe, Stream::Null};
    plan.ends_with_parent = options.ends_with_parent;
    auto spawned = spawn(program, args, plan);
    if (auto* e = std::get_if<SpawnError>(&spawned)) return *e;
    auto& s = std::get<Spawned>(spawned);
    return ChildProcess(s.pid, std::move(s.out));
}

SpawnResult spawn_piped_both(const std::string& program, const std::vector<std::string>& args,
                             SpawnOptions options) {
    StdioPlan plan{Stream::Inherit, Stream::Pipe, Stream::Pipe};
    plan.ends_with_parent = options.ends_with_parent;
    auto spawned = spawn(program, args, plan);
    if (auto* e = std::get_if<SpawnError>(&spawned)) return *e;
    auto& s = std::get<Spawned>(spawned);
    return ChildProcess(s.pid, std::move(s.out), std::move(s.err));
}

SpawnResult spawn_inherit(const std::string& program, const std::vector<std::string>& args) {
    auto spawned = spawn(program, args, {});
    if (auto* e = std::get_if<SpawnError>(&spawned)) return *e;
    return ChildProcess(std::get<Spawned>(spawned).pid, UniqueFd());
}

SpawnResult spawn_shell(const std::string& command_line) { return spawn_inherit("/bin/sh", {"-c", command_line}); }

std::variant<ReportingChild, SpawnError> spawn_shell_reporting(const std::string& command_line, int extra_fd) {
    StdioPlan plan;
    plan.report = true;
    plan.extra_fd = extra_fd;
    plan.own_group = true;
    auto spawned = spawn("/bin/sh", {"-c", command_line}, plan);
    if (auto* e = std::get_if<SpawnError>(&spawned)) return *e;
    auto& s = std::get<Spawned>(spawned);
    // Read once a pass: an empty pipe must never hold the session up.
    ::fcntl(s.report.get(), F_SETFL, ::fcntl(s.report.get(), F_GETFL) | O_NONBLOCK);
    return ReportingChild{ChildProcess(s.pid, UniqueFd()), std::move(s.report)};
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      reaped_(std::exchange(o.reaped_, false)),
      status_(std::exchange(o.status_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        release();
        pid_ = std::exchange(o.pid_, -1);
        stdout_ = std::move(o.stdout_);
        stderr_ = std::move(o.stderr_);
        reaped_ = std::exchange(o.reaped_, false);
        status_ = std::exchange(o.status_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
    close_stdout();
    stderr_.reset();
    if (pid_ > 0 && !reaped_) {
        // An abandoned child is stopped, never left running or as a zombie.
        ::kill(pid_, SIGKILL);
        wait_status(pid_);
        reaped_ = true;
    }
    pid_ = -1;
}

ssize_t ChildProcess::read_some(char* buf, size_t len) {
    if (!stdout_) return -1;
    for (;;) {
        ssize_t n = ::read(stdout_.get(), buf, len);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        status_ = wait_status(pid_);
        reaped_ = true;
    }
    return status_;
}

std::optional<int> ChildProcess::try_wait() {
    if (pid_ <= 0) return -1;
    if (reaped_) return status_;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return std::nullopt;
        if (r < 0 && errno == EINTR) continue;
        reaped_ = true;
        status_ = r == pid_ ? status : -1;
        return status_;
    }
}

void ChildProcess::kill(int signal) {
    // Only while unreaped: after reaping, the pid may belong to someone else.
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

void ChildProcess::signal_group(int signal) {
    // While the leader is unreaped its pid cannot name another group.
    if (pid_ > 0 && !reaped_) ::kill(-pid_, signal);
}

void ChildProcess::close_stdout() { stdout_.reset(); }

void restore_default_child_signal() {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGCHLD, &dfl, nullptr);
}

}  // namespace qz
