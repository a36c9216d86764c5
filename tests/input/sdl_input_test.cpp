// The desktop window's input: the key map and the game-controller map as
// tables, the stick and triggers, and events taken from SDL's real queue
// onto the input channel.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <optional>
#include <string>
#include <vector>

#include "common/channel.h"
#include "input/sdl_input.h"

namespace qz {
namespace {

// One row of the key table. The name labels the generated test, modifiers is an SDL modifier mask,
// and a nullopt button means the key gives nothing.
struct KeyCase {
    const char* name;
    SDL_Keycode key;
    uint16_t modifiers;
    std::optional<Button> button;
};

class KeyMap : public ::testing::TestWithParam<KeyCase> {};

// sdl_key_button depends only on the key and the mask, so these rows run without SDL being
// initialised.
TEST_P(KeyMap, KeyGivesItsButton) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(sdl_key_button(c.key, c.modifiers), c.button);
}

// Each instance is named after its row, so row names must be unique and valid test identifiers.
// Enter, keypad Enter and Space all give A, while Return or keypad Enter with either Shift gives
// Start. The ShiftX and ShiftSpace rows show that Shift changes nothing on other keys.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyMap,
    ::testing::Values(
        KeyCase{"Up", SDLK_UP, KMOD_NONE, Button::Up}, KeyCase{"Down", SDLK_DOWN, KMOD_NONE, Button::Down},
        KeyCase{"Left", SDLK_LEFT, KMOD_NONE, Button::Left}, KeyCase{"Right", SDLK_RIGHT, KMOD_NONE, Button::Right},
        KeyCase{"Enter", SDLK_RETURN, KMOD_NONE, Button::A},
        KeyCase{"KeypadEnter", SDLK_KP_ENTER, KMOD_NONE, Button::A}, KeyCase{"Space", SDLK_SPACE, KMOD_NONE, Button::A},
        KeyCase{"Backspace", SDLK_BACKSPACE, KMOD_NONE, Button::B},
        KeyCase{"Escape", SDLK_ESCAPE, KMOD_NONE, Button::B}, KeyCase{"X", SDLK_x, KMOD_NONE, Button::X},
        KeyCase{"Y", SDLK_y, KMOD_NONE, Button::Y}, KeyCase{"Q", SDLK_q, KMOD_NONE, Button::L1},
        KeyCase{"E", SDLK_e, KMOD_NONE, Button::R1}, KeyCase{"Z", SDLK_z, KMOD_NONE, Button::L2},
        KeyCase{"C", SDLK_c, KMOD_NONE, Button::R2}, KeyCase{"Tab", SDLK_TAB, KMOD_NONE, Button::Select},
        KeyCase{"ShiftEnter", SDLK_RETURN, KMOD_LSHIFT, Button::Start},
        KeyCase{"RightShiftEnter", SDLK_RETURN, KMOD_RSHIFT, Button::Start},
        KeyCase{"ShiftKeypadEnter", SDLK_KP_ENTER, KMOD_LSHIFT, Button::Start},
        KeyCase{"F1", SDLK_F1, KMOD_NONE, Button::Start}, KeyCase{"M", SDLK_m, KMOD_NONE, Button::Menu},
        // Other modifiers leave a key as it is; Caps Lock is not Shift.
        KeyCase{"CtrlEnter", SDLK_RETURN, KMOD_LCTRL, Button::A},
        KeyCase{"CapsLockEnter", SDLK_RETURN, KMOD_CAPS, Button::A}, KeyCase{"ShiftX", SDLK_x, KMOD_LSHIFT, Button::X},
        KeyCase{"ShiftSpace", SDLK_SPACE, KMOD_LSHIFT, Button::A},
        // Keys of no button.
        KeyCase{"A", SDLK_a, KMOD_NONE, std::nullopt}, KeyCase{"S", SDLK_s, KMOD_NONE, std::nullopt},
        KeyCase{"ShiftAlone", SDLK_LSHIFT, KMOD_LSHIFT, std::nullopt}, KeyCase{"F2", SDLK_F2, KMOD_NONE, std::nullopt},
        KeyCase{"Keypad8", SDLK_KP_8, KMOD_NONE, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the controller table, with the SDL button and the button expected from it, or nullopt
// for none.
struct PadCase {
    const char* name;
    SDL_GameControllerButton pad;
    std::optional<Button> button;
};

class ControllerMap : public ::testing::TestWithParam<PadCase> {};

TEST_P(ControllerMap, PadButtonGivesItsButton) {
    const PadCase& c = GetParam();
    // The button is passed as uint8_t, the width of SDL's cbutton.button field. That is the same
    // narrowing that pad events from the queue go through.
    EXPECT_EQ(sdl_controller_button(uint8_t(c.pad)), c.button);
}

// South is B and east is A, as on the handheld.
INSTANTIATE_TEST_SUITE_P(Pad, ControllerMap,
                         ::testing::Values(PadCase{"South", SDL_CONTROLLER_BUTTON_A, Button::B},
                                           PadCase{"East", SDL_CONTROLLER_BUTTON_B, Button::A},
                                           PadCase{"West", SDL_CONTROLLER_BUTTON_X, Button::X},
                                           PadCase{"North", SDL_CONTROLLER_BUTTON_Y, Button::Y},
                                           PadCase{"LeftShoulder", SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Button::L1},
                                           PadCase{"RightShoulder", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Button::R1},
                                           PadCase{"Back", SDL_CONTROLLER_BUTTON_BACK, Button::Select},
                                           PadCase{"Start", SDL_CONTROLLER_BUTTON_START, Button::Start},
                                           PadCase{"Guide", SDL_CONTROLLER_BUTTON_GUIDE, Button::Menu},
                                           PadCase{"DpadUp", SDL_CONTROLLER_BUTTON_DPAD_UP, Button::Up},
                                           PadCase{"DpadDown", SDL_CONTROLLER_BUTTON_DPAD_DOWN, Button::Down},
                                           PadCase{"DpadLeft", SDL_CONTROLLER_BUTTON_DPAD_LEFT, Button::Left},
                                           PadCase{"DpadRight", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Button::Right},
                                           PadCase{"LeftStickPress", SDL_CONTROLLER_BUTTON_LEFTSTICK, std::nullopt},
                                           PadCase{"RightStickPress", SDL_CONTROLLER_BUTTON_RIGHTSTICK, std::nullopt},
                                           PadCase{"Misc", SDL_CONTROLLER_BUTTON_MISC1, std::nullopt},
                                           PadCase{"Touchpad", SDL_CONTROLLER_BUTTON_TOUCHPAD, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sticks and triggers: one button per move past the threshold.
struct AxisStep {
    // One call of sdl_axis_button: the SDL axis index, the signed 16-bit reading, and the button
    // expected given the state left by earlier steps.
    uint8_t axis;
    int16_t value;
    std::optional<Button> button;
};

// The steps run in order against one ControllerAxes, so each expectation depends on the steps
// before it.
struct AxisCase {
    const char* name;
    std::vector<AxisStep> steps;
};

class Axes : public ::testing::TestWithParam<AxisCase> {};

TEST_P(Axes, EachMovePastTheThresholdSendsOnce) {
    // Each case starts from a fresh ControllerAxes. Which directions are held lives in this
    // object, not in sdl_axis_button.
    ControllerAxes axes;
    int i = 0;
    for (const AxisStep& s : GetParam().steps) {
        // The step index in the message pins down which move in the sequence failed.
        EXPECT_EQ(sdl_axis_button(axes, s.axis, s.value), s.button) << "step " << i;
        ++i;
    }
}

// Short aliases for SDL's axis indices, so the step tables stay readable.
constexpr uint8_t LX = SDL_CONTROLLER_AXIS_LEFTX, LY = SDL_CONTROLLER_AXIS_LEFTY;
constexpr uint8_t LT = SDL_CONTROLLER_AXIS_TRIGGERLEFT, RT = SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
constexpr uint8_t RX = SDL_CONTROLLER_AXIS_RIGHTX;

// In HeldLeftSendsOnce, -32768 sends Left, and -30000 sends nothing because Left is still held.
// Then 0 releases it, so -20000 sends Left again. LeftStraightToRight shows that a jump to the far
// side sends at once, with no centre step between. ThresholdIsCentred shows that 16000 either way
// is not past the threshold and 16001 is. In the trigger case, RT at 16000 sends nothing but
// releases, so 17000 sends R2 again. The right stick gives nothing at either end.
INSTANTIATE_TEST_SUITE_P(
    Moves, Axes,
    ::testing::Values(AxisCase{"HeldLeftSendsOnce",
                               {{LX, -32768, Button::Left},
                                {LX, -30000, std::nullopt},
                                {LX, 0, std::nullopt},
                                {LX, -20000, Button::Left}}},
                      AxisCase{"LeftStraightToRight", {{LX, -32768, Button::Left}, {LX, 32767, Button::Right}}},
                      AxisCase{"ThresholdIsCentred",
                               {{LX, -16000, std::nullopt}, {LX, 16000, std::nullopt}, {LX, 16001, Button::Right}}},
                      AxisCase{"UpAndDownIndependentOfSideways",
                               {{LY, -20000, Button::Up},
                                {LX, 20000, Button::Right},
                                {LY, -20000, std::nullopt},
                                {LY, 20000, Button::Down}}},
                      AxisCase{"TriggersPulledSendOnce",
                               {{LT, 30000, Button::L2},
                                {LT, 32767, std::nullopt},
                                {LT, 0, std::nullopt},
                                {LT, 20000, Button::L2},
                                {RT, 16001, Button::R2},
                                {RT, 16000, std::nullopt},
                                {RT, 17000, Button::R2}}},
                      AxisCase{"RightStickUnused", {{RX, -32768, std::nullopt}, {RX, 32767, std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Events through SDL's own queue, as the window takes them.
class SdlQueue : public ::testing::Test {
protected:
    // Only SDL's event subsystem is started, so no window or video device is needed. TearDown
    // pairs every init with SDL_Quit.
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }

    // The key event is built by hand. Its state follows from the type, and a nonzero repeat marks
    // a keyboard auto-repeat. SDL_PushEvent returns 1 when the event was queued.
    static void push_key(uint32_t type, SDL_Keycode key, uint16_t mod = KMOD_NONE, uint8_t repeat = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    // Builds a controller button event the same way, with its state derived from the type.
    static void push_pad(uint32_t type, uint8_t button) {
        SDL_Event e{};
        e.type = type;
        e.cbutton.button = button;
        e.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    // Queues a window event of the given kind, such as exposed or close.
    static void push_window(uint8_t what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }

    std::vector<Button> received() const {
        std::vector<Button> out = receiver_.drain();
        return out;
    }

    // Members are initialised in declaration order. channel_ therefore comes before receiver_ and
    // input_, which both take a half of it. Moving channel_ below them would read the pair before
    // it is built.
    std::pair<Sender<Button>, Receiver<Button>> channel_ = make_channel<Button>();
    Receiver<Button> receiver_ = channel_.second;
    SdlInput input_{channel_.first};
    std::vector<uint8_t> window_events_;
    // Only the window event code is recorded, so a test can check which window events pump passed
    // on.
    std::function<void(const SDL_WindowEvent&)> on_window_ = [this](const SDL_WindowEvent& e) {
        window_events_.push_back(e.event);
    };
};

TEST_F(SdlQueue, PressesAndRepeatsBecomeButtonsInOrderReleasesNothing) {
    push_key(SDL_KEYDOWN, SDLK_RIGHT);
    push_key(SDL_KEYDOWN, SDLK_RIGHT, KMOD_NONE, 1);  // held: the keyboard repeats
    push_key(SDL_KEYUP, SDLK_RIGHT);
    push_key(SDL_KEYDOWN, SDLK_a);  // no button
    push_key(SDL_KEYDOWN, SDLK_RETURN, KMOD_LSHIFT);
    push_key(SDL_KEYUP, SDLK_RETURN, KMOD_LSHIFT);
    push_pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A);
    push_pad(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_A);
    push_key(SDL_KEYDOWN, SDLK_BACKSPACE);
    push_window(SDL_WINDOWEVENT_EXPOSED);
    EXPECT_TRUE(input_.pump(on_window_));
    // Right is sent twice because the press and its repeat both count, while the release counts
    // for nothing. SDLK_a adds nothing, and Shift+Return gives Start. Pad A is the south button,
    // so it gives B, and Backspace gives B too.
    EXPECT_EQ(received(), (std::vector<Button>{Button::Right, Button::Right, Button::Start, Button::B, Button::B}));
    EXPECT_EQ(window_events_, std::vector<uint8_t>{SDL_WINDOWEVENT_EXPOSED});
}

TEST_F(SdlQueue, ClosingTheWindowOrQuittingEndsThePumpAfterTheQueuedKeys) {
    push_key(SDL_KEYDOWN, SDLK_DOWN);
    push_window(SDL_WINDOWEVENT_CLOSE);
    // pump returns false for the close, but only after it has delivered the Down queued before it.
    EXPECT_FALSE(input_.pump(on_window_));
    EXPECT_EQ(received(), std::vector<Button>{Button::Down});
    EXPECT_TRUE(window_events_.empty()) << "closing is not passed on as a redraw";

    // The next pump finds an empty queue and returns true, so the close is not remembered from one
    // pump to the next.
    EXPECT_TRUE(input_.pump(on_window_));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(input_.pump(on_window_));
}

TEST_F(SdlQueue, DiscardDropsWaitingPressesButKeepsACloseRequest) {
    push_key(SDL_KEYDOWN, SDLK_LEFT);
    push_pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_B);
    push_window(SDL_WINDOWEVENT_CLOSE);
    // The Left key and the pad B are dropped, but the close stays queued. The Up pushed afterwards
    // is still delivered, and then the kept close makes pump return false.
    input_.discard_pending();
    push_key(SDL_KEYDOWN, SDLK_UP);
    EXPECT_FALSE(input_.pump(on_window_));
    EXPECT_EQ(received(), std::vector<Button>{Button::Up});
}

TEST_F(SdlQueue, ClosedChannelLosesButtonsQuietly) {
    receiver_.reset();
    // Both receiver handles are reset, so the buttons have nowhere to go. pump must still return
    // true and carry on.
    channel_.second.reset();
    push_key(SDL_KEYDOWN, SDLK_UP);
    EXPECT_TRUE(input_.pump(on_window_));
}

}  // namespace
}  // namespace qz
