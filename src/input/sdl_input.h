#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "common/channel.h"
#include "input/button.h"
#include "input/input_thread.h"

namespace qz {

// The keyboard's buttons. Enter is A, and Start with Shift held; every other
// key means the same with or without modifiers.
std::optional<Button> sdl_key_button(SDL_Keycode key, uint16_t modifiers);

// A game controller by SDL's layout, mapped as the handheld's own pad: the
// south face button is B and the east one A.
std::optional<Button> sdl_controller_button(uint8_t button);

// The key map in a line, for the window title.
std::string_view sdl_key_map_text();

// Where a controller's analogue stick and triggers stand: each direction or
// trigger sends once when it moves past the threshold, like the handheld's
// stick.
struct ControllerAxes {
    AxisState stick;
    bool left_trigger = false;
    bool right_trigger = false;
};

// A stick or trigger moved; at most one button.
std::optional<Button> sdl_axis_button(ControllerAxes& axes, uint8_t axis, int16_t value);

// The window's input source: keyboard and game-controller events become
// Buttons on the input channel, the same channel the evdev thread feeds on
// the handheld. Controllers are opened as SDL reports them plugged in.
class SdlInput {
public:
    explicit SdlInput(Sender<Button> sender);
    ~SdlInput();
    SdlInput(const SdlInput&) = delete;
    SdlInput& operator=(const SdlInput&) = delete;

    // Takes every event SDL has queued. Window events other than closing go
    // to on_window. False once the window was asked to close.
    bool pump(const std::function<void(const SDL_WindowEvent&)>& on_window);

    // Drops the key and controller presses waiting in SDL's queue: what was
    // pressed while the main thread was busy in a playback session, which
    // the handheld discards too. Requests to close stay.
    void discard_pending();

    // One event; true when it asked to close the window.
    bool handle(const SDL_Event& event);

private:
    void send(std::optional<Button> button) const;

    Sender<Button> sender_;
    std::map<SDL_JoystickID, SDL_GameController*> controllers_;
    std::map<SDL_JoystickID, ControllerAxes> axes_;
};

}  // namespace qz
