/*
 * Translates SDL keyboard, game-controller button and axis events into console Buttons, sends each
 * through a channel, and reports when the window should close. SdlInput owns the controllers it
 * opened, keyed by joystick instance id, and keeps axis state per id. pump drains SDL's queue:
 * window events other than close go to a callback, and everything else goes to handle. The face
 * buttons are crossed as on the evdev side, so south gives B and east gives A.
 */
#include "input/sdl_input.h"

#include <utility>

#include "input/evdev.h"

namespace qz {

namespace {

struct KeyBinding {
    SDL_Keycode key;
    Button button;
};

// Enter is not here: it depends on Shift.
constexpr KeyBinding KEY_BINDINGS[] = {
    {SDLK_UP, Button::Up},   {SDLK_DOWN, Button::Down},   {SDLK_LEFT, Button::Left}, {SDLK_RIGHT, Button::Right},
    {SDLK_SPACE, Button::A}, {SDLK_BACKSPACE, Button::B}, {SDLK_ESCAPE, Button::B},  {SDLK_x, Button::X},
    {SDLK_y, Button::Y},     {SDLK_q, Button::L1},        {SDLK_e, Button::R1},      {SDLK_z, Button::L2},
    {SDLK_c, Button::R2},    {SDLK_TAB, Button::Select},  {SDLK_F1, Button::Start},  {SDLK_m, Button::Menu},
};

struct ControllerBinding {
    SDL_GameControllerButton pad;
    Button button;
};

// Searched front to back by sdl_controller_button. Unlisted buttons, such as the stick clicks,
// give nothing, and the triggers arrive as axes instead.
constexpr ControllerBinding CONTROLLER_BINDINGS[] = {
    {SDL_CONTROLLER_BUTTON_A, Button::B},  // south
    {SDL_CONTROLLER_BUTTON_B, Button::A},  // east
    {SDL_CONTROLLER_BUTTON_X, Button::X},  // west
    {SDL_CONTROLLER_BUTTON_Y, Button::Y},  // north
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Button::L1},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Button::R1},
    {SDL_CONTROLLER_BUTTON_BACK, Button::Select},
    {SDL_CONTROLLER_BUTTON_START, Button::Start},
    {SDL_CONTROLLER_BUTTON_GUIDE, Button::Menu},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, Button::Up},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, Button::Down},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, Button::Left},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Button::Right},
};

// Unlike the evdev axis_direction, there is no ±1 case here. For example, 20000 gives 1 and -16000
// gives 0.
int stick_direction(int16_t value) {
    if (value < -AXIS_THRESHOLD) return -1;
    if (value > AXIS_THRESHOLD) return 1;
    return 0;
}

// A centred stick or a held direction updates state and sends nothing, so holding right sends
// Right once. A flip from -1 straight to +1 sends the new direction.
std::optional<Button> stick_button(int8_t& state, int direction, Button negative, Button positive) {
    if (direction == 0 || state == direction) {
        state = static_cast<int8_t>(direction);
        return std::nullopt;
    }
    state = static_cast<int8_t>(direction);
    return direction < 0 ? negative : positive;
}

// Sends only when the trigger rises past AXIS_THRESHOLD. For example, the values 10000, 20000,
// 30000, 5000, 25000 send at 20000 and again at 25000.
std::optional<Button> trigger_button(bool& pulled, int16_t value, Button button) {
    const bool now = value > AXIS_THRESHOLD;
    const bool newly = now && !pulled;
    pulled = now;
    return newly ? std::optional<Button>(button) : std::nullopt;
}

}  // namespace

// Enter gives A, and Start when Shift is held. Every other key goes through KEY_BINDINGS with its
// modifiers ignored.
std::optional<Button> sdl_key_button(SDL_Keycode key, uint16_t modifiers) {
    if (key == SDLK_RETURN || key == SDLK_KP_ENTER) return (modifiers & KMOD_SHIFT) != 0 ? Button::Start : Button::A;
    for (const KeyBinding& b : KEY_BINDINGS) {
        if (b.key == key) return b.button;
    }
    return std::nullopt;
}

std::optional<Button> sdl_controller_button(uint8_t button) {
    for (const ControllerBinding& b : CONTROLLER_BINDINGS) {
        if (b.pad == button) return b.button;
    }
    return std::nullopt;
}

// Help text for the user; it has to be kept in step with KEY_BINDINGS and sdl_key_button by hand.
std::string_view sdl_key_map_text() {
    return "Arrows: D-pad · Enter/Space: A · Backspace/Esc: B · X · Y · Q/E: L1/R1 · Z/C: L2/R2 · "
           "Tab: Select · Shift+Enter/F1: Start · M: Menu";
}

// Only the left stick and the two triggers are mapped; the right stick gives nothing.
std::optional<Button> sdl_axis_button(ControllerAxes& axes, uint8_t axis, int16_t value) {
    switch (axis) {
        case SDL_CONTROLLER_AXIS_LEFTX:
            return stick_button(axes.stick.horizontal, stick_direction(value), Button::Left, Button::Right);
        case SDL_CONTROLLER_AXIS_LEFTY:
            return stick_button(axes.stick.vertical, stick_direction(value), Button::Up, Button::Down);
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
            return trigger_button(axes.left_trigger, value, Button::L2);
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
            return trigger_button(axes.right_trigger, value, Button::R2);
        default:
            return std::nullopt;
    }
}

SdlInput::SdlInput(Sender<Button> sender) : sender_(std::move(sender)) {}

// Closes each controller still held; removed ones were already closed and erased.
SdlInput::~SdlInput() {
    for (auto& [id, controller] : controllers_)
        SDL_GameControllerClose(controller);
}

void SdlInput::send(std::optional<Button> button) const {
    // Like the evdev thread: a closed channel just loses the value.
    if (button) sender_.send(*button);
}

// Returns true only for a quit request or a window close. Input cases send at most one button and
// return false.
bool SdlInput::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            return true;
        case SDL_WINDOWEVENT:
            return event.window.event == SDL_WINDOWEVENT_CLOSE;
        case SDL_KEYDOWN:
            // Auto-repeats count, as the handheld's driver repeats held keys.
            send(sdl_key_button(event.key.keysym.sym, event.key.keysym.mod));
            break;
        case SDL_CONTROLLERDEVICEADDED:
            // An added event for a controller already held opens a second reference, which is
            // closed at once so controllers_ keeps one per instance id.
            if (SDL_GameController* c = SDL_GameControllerOpen(event.cdevice.which)) {
                const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
                if (controllers_.count(id) != 0) {
                    SDL_GameControllerClose(c);  // known already: drop the extra reference
                } else {
                    controllers_[id] = c;
                }
            }
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            // Here which is the joystick instance id, matching the map's keys. On the added event
            // it is a device index, hence the lookup through the joystick there.
            if (auto it = controllers_.find(event.cdevice.which); it != controllers_.end()) {
                SDL_GameControllerClose(it->second);
                controllers_.erase(it);
                axes_.erase(event.cdevice.which);
            }
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            send(sdl_controller_button(event.cbutton.button));
            break;
        case SDL_CONTROLLERAXISMOTION:
            // operator[] creates a default ControllerAxes for an id first seen here.
            send(sdl_axis_button(axes_[event.caxis.which], event.caxis.axis, event.caxis.value));
            break;
        default:
            break;
    }
    return false;
}

// Pumps first so pending OS events are queued. It then drops key and text events and controller
// button presses and releases; axis motion stays queued.
void SdlInput::discard_pending() {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
    SDL_FlushEvents(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP);
}

// Drains the whole queue even after a close is seen. A close event goes to handle, not to
// on_window.
bool SdlInput::pump(const std::function<void(const SDL_WindowEvent&)>& on_window) {
    bool open = true;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_WINDOWEVENT && event.window.event != SDL_WINDOWEVENT_CLOSE) {
            on_window(event.window);
        } else if (handle(event)) {
            open = false;
        }
    }
    return open;
}

}  // namespace qz
