#include "main/sdl_program.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "common/detached_thread.h"
#include "common/log.h"
#include "graphics/png_writer.h"
#include "input/input_thread.h"
#include "input/sdl_input.h"
#include "player/device_actions.h"
#include "main/main_loop.h"
#include "main/startup.h"

namespace qz {

namespace {

std::vector<std::string> split_steps(const std::string& text) {
    std::vector<std::string> steps;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) steps.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return steps;
}

void push_key(SdlWindowDevice& window, SDL_Keycode key, uint16_t modifiers) {
    for (const uint32_t type : {uint32_t(SDL_KEYDOWN), uint32_t(SDL_KEYUP)}) {
        SDL_Event event{};
        event.type = type;
        event.key.windowID = SDL_GetWindowID(window.window());
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = key;
        event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        event.key.keysym.mod = modifiers;
        SDL_PushEvent(&event);
    }
}

void push_close(SdlWindowDevice& window) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(window.window());
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&event);
}

void save_shot(const SdlWindowDevice& window, const std::string& path) {
    const PngWriteResult r = write_png(path, window.read_back(), PngChannels::Rgb);
    if (!r.ok()) log::nuvalto("Notice: QZ_WINDOW_SCRIPT shot failed: " + r.error);
}

}  // namespace

WindowScript::WindowScript(const std::string& text) : steps_(split_steps(text)) {}

void WindowScript::step(SdlWindowDevice& window, std::chrono::steady_clock::time_point now) {
    while (next_ < steps_.size() && now >= wait_until_) {
        const std::string& s = steps_[next_++];
        if (s.rfind("wait:", 0) == 0) {
            wait_until_ = now + std::chrono::milliseconds(std::atol(s.c_str() + 5));
        } else if (s.rfind("shot:", 0) == 0) {
            save_shot(window, s.substr(5));
        } else if (s == "close") {
            push_close(window);
        } else {
            const bool shift = s.rfind("Shift+", 0) == 0;
            const SDL_Keycode key = SDL_GetKeyFromName(s.c_str() + (shift ? 6 : 0));
            if (key == SDLK_UNKNOWN) {
                log::nuvalto("Notice: QZ_WINDOW_SCRIPT: unknown step '" + s + "'");
            } else {
                push_key(window, key, shift ? KMOD_LSHIFT : KMOD_NONE);
            }
            // One key per pass, as a person types.
            return;
        }
    }
}

namespace {

// The main loop's passes with the window's events taken before each. SDL
// wants its events taken on the thread that made the window, and that is
// this one, the main thread, which also owns the framebuffer; taking them
// once per pass puts the buttons on the input channel just before the pass
// reads it. Playback sessions run their own loops inside a pass: meanwhile
// the window is not served, and what was pressed is dropped afterwards, as
// the handheld drops the buttons queued during a session.
void run_window_loop(LoopContext& loop, SdlWindowDevice& window, SdlInput& input, WindowScript& script) {
    constexpr auto LONG_PASS = std::chrono::milliseconds(500);
    const auto on_window = [&](const SDL_WindowEvent& e) { window.handle_window_event(e); };
    LoopHooks hooks;
    hooks.before_pass = [&] { return input.pump(on_window); };
    // The window's events are taken by the pass itself.
    hooks.poll_period = FRAME_PERIOD;
    hooks.after_pass = [&](std::chrono::steady_clock::duration pass_time) {
        if (pass_time > LONG_PASS) input.discard_pending();
        script.step(window, std::chrono::steady_clock::now());
    };
    run_main_loop(loop, hooks);
}

std::string window_title() { return "QZ-Nuvalto — " + std::string(sdl_key_map_text()); }

}  // namespace

int run_window_program(int argc, char** argv, const AppConfig& config) {
    const std::vector<std::string> args(argv, argv + argc);
    if (wants_display_reset(args) || !wants_window(args)) return run_program(argc, argv, config);
    print_banner(config.app_version);
    StartupOptions options;
    options.config = config;
    options.config.installs_updates = false;
    options.external_input = true;
    SdlWindowDevice* window = nullptr;
    options.framebuffer_device = [&window](DeviceProfile profile) {
        auto device = std::make_unique<SdlWindowDevice>(profile_size(profile), window_title());
        window = device.get();
        return device;
    };
    std::unique_ptr<StartupContext> ctx = start_up(options);
    if (!ctx) return SPAWN_FAILURE_STATUS;
    LoopContext loop = ctx->loop_context();
    // The framebuffer owns the window and keeps it only when it opened.
    if (!ctx->framebuffer.has_device()) {
        // No display: on as without --window, with the handheld's buttons if any.
        if (should_start_input(simulator_forced()) &&
            !start_input_thread(std::move(ctx->input_feed), default_event_nodes())) {
            log::plain("failed to spawn thread");
            return SPAWN_FAILURE_STATUS;
        }
        ctx->input_feed.reset();
        run_main_loop(loop);
    } else {
        // Playing in the window must leave the desktop's sound set-up and
        // its other programs alone.
        set_desktop_window(true);
        auto input = std::make_unique<SdlInput>(std::move(ctx->input_feed));
        const char* script_text = std::getenv("QZ_WINDOW_SCRIPT");
        WindowScript script(script_text != nullptr ? script_text : "");
        run_window_loop(loop, *window, *input, script);
        // Controllers close before the window takes SDL down with it.
        input.reset();
    }
    shut_down(std::move(ctx));
    return 0;
}

}  // namespace qz
