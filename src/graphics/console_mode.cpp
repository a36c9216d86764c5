#include "graphics/console_mode.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/log.h"
#include "common/unique_fd.h"

namespace qz {

static_assert(CONSOLE_TEXT == KD_TEXT && CONSOLE_GRAPHICS == KD_GRAPHICS);

namespace {

class LinuxConsoleDevice final : public ConsoleDevice {
public:
    // Never as the controlling terminal: the program has none, and a key
    // press on the console must not send it signals.
    bool open() override {
        fd_.reset(::open(device_path(paths::CONSOLE).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        return fd_.valid();
    }
    bool set_mode(int mode) override { return ::ioctl(fd_.get(), KDSETMODE, mode) == 0; }
    std::string name() const override { return paths::CONSOLE; }

private:
    UniqueFd fd_;
};

// The device while it is held. The object itself is never freed while a
// signal handler could still reach it: the owner below is only replaced by
// the next take_console, and it outlives static destruction.
std::atomic<ConsoleDevice*> held_device{nullptr};

std::unique_ptr<ConsoleDevice>& console_owner() {
    static auto* owner = new std::unique_ptr<ConsoleDevice>();
    return *owner;
}

// Signals whose default action ends the process and that a handler can catch.
constexpr std::array<int, 16> FATAL_SIGNALS = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                                               SIGSEGV, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGSYS};

extern "C" void give_back_console_and_die(int signal) {
    const int saved = errno;
    give_back_console();
    // SA_RESETHAND put the default action back; the signal raised here is
    // delivered with it as soon as the handler returns.
    ::raise(signal);
    errno = saved;
}

// Only signals still at their default action: one the program (or a
// sanitizer) handles or ignores keeps its handling.
void install_fatal_signal_handlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (int signal : FATAL_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = give_back_console_and_die;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

std::unique_ptr<ConsoleDevice> make_linux_console_device() { return std::make_unique<LinuxConsoleDevice>(); }

bool take_console(std::unique_ptr<ConsoleDevice> device) {
    give_back_console();
    if (!device || !device->open()) return false;
    if (!device->set_mode(CONSOLE_GRAPHICS)) {
        const int error = errno;
        log::framebuffer("Notice: " + device->name() + " refused graphics mode (" + std::strerror(error) +
                         "); console text may show over the screen.");
        return false;
    }
    console_owner() = std::move(device);
    install_fatal_signal_handlers();
    held_device.store(console_owner().get());
    return true;
}

void give_back_console() {
    if (ConsoleDevice* device = held_device.exchange(nullptr)) device->set_mode(CONSOLE_TEXT);
}

bool console_held() { return held_device.load() != nullptr; }

void exit_giving_back_console(int status) {
    give_back_console();
    std::_Exit(status);
}

void reset_console_mode(ConsoleDevice& device) {
    if (device.open()) device.set_mode(CONSOLE_TEXT);
}

}  // namespace qz
