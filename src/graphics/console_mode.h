#pragma once

#include <memory>
#include <string>

namespace qz {

// The kernel's display modes of a virtual terminal (KD_TEXT, KD_GRAPHICS).
inline constexpr int CONSOLE_TEXT = 0x00;
inline constexpr int CONSOLE_GRAPHICS = 0x01;

// The console device's mode request behind a seam, so tests can see which
// modes were asked for and when.
class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;
    // False when there is no console device to open.
    virtual bool open() = 0;
    // The mode request; false (errno set) when the device refuses it. A fatal
    // signal's handler calls it too, so it must stay async-signal-safe.
    virtual bool set_mode(int mode) = 0;
    // What the log line calls the device.
    virtual std::string name() const = 0;
};

// "/dev/tty0" (under the device root): the active virtual terminal.
std::unique_ptr<ConsoleDevice> make_linux_console_device();

// Switches the console to graphics mode for as long as the program draws on
// the screen; it is switched back by give_back_console, by the handler of a
// fatal signal and by exit_giving_back_console. Without a console device
// nothing happens and nothing is logged; a device that refuses gets one
// notice. True when the console is held.
bool take_console(std::unique_ptr<ConsoleDevice> device);

// Back to text mode, once, when the console is held. Async-signal-safe.
void give_back_console();

// Whether take_console holds the console now.
bool console_held();

// Ends the process with status after giving the console back (the exit of
// a successful update, which runs no destructors).
[[noreturn]] void exit_giving_back_console(int status);

// Text mode on the console device, held or not: repairs what a killed run
// (SIGKILL, no handler) left. Silent without a device.
void reset_console_mode(ConsoleDevice& device);

}  // namespace qz
