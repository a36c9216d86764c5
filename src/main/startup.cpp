/*
 * Brings the program up and takes it down. run_program handles --reset-disp and prints the banner,
 * then runs start_up, run_main_loop and shut_down in that order. start_up detects the device and
 * reads the catalog cache on a helper thread while opening the framebuffer. start_threads then
 * connects the input and result channels to the wake signal, builds the thumbnail cache, status
 * monitor, workers and player, fills the app state and queues the first shelf fetches.
 * loop_context hands the loop references into the StartupContext, so the context must outlive the
 * loop.
 */
#include "main/startup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <system_error>
#include <utility>

#include "catalog/catalog_cache.h"
#include "common/detached_thread.h"
#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/log.h"
#include "graphics/console_mode.h"
#include "history/history.h"
#include "input/input_thread.h"
#include "main/device_detect.h"
#include "main/library_actions.h"
#include "main/main_loop.h"
#include "player/display_layer.h"
#include "process/command.h"

namespace qz {

namespace {

int reset_display() {
    log::native("Restoring Allwinner display layer to opaque mode...");
    set_layer_transparency(false);
    // A run killed without a chance to clean up leaves the console in graphics mode.
    reset_console_mode(*make_linux_console_device());
    return 0;
}

void report_spawn_failure() { log::plain("failed to spawn thread"); }

}  // namespace

bool wants_display_reset(const std::vector<std::string>& args) {
    // Starts at 1 to skip the program name.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--reset-disp") return true;
    }
    return false;
}

bool wants_window(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--window") return true;
    }
    const char* env = std::getenv("QZ_WINDOW");
    // Only the exact value "1" turns the window on.
    return env != nullptr && std::string(env) == "1";
}

bool should_start_input(bool simulator) {
    struct stat st {};
    // The input thread is wanted only outside the simulator and only when the framebuffer device
    // node exists.
    return !simulator && ::stat(device_path(paths::FRAMEBUFFER).c_str(), &st) == 0;
}

void print_banner(const std::string& app_version) {
    const std::string rule(49, '=');
    log::plain(rule);
    log::plain(" 🚀 Starting QZ-NUVALTO for TrimUI (All Media)");
    log::plain(" Version: " + app_version);
    log::plain(rule);
}

LoopContext StartupContext::loop_context() {
    // The status lambda keeps a raw pointer to the monitor, which stays valid only while this
    // StartupContext lives.
    return LoopContext{state,   framebuffer, *posters, *workers,
                       *player, input,       results,  [] { return catalog_cache_path(); },
                       wake.get(), [monitor = status.get()] { return monitor->latest(); }};
}

namespace {

Framebuffer open_framebuffer(DeviceProfile profile, const StartupOptions& options) {
    // Preference order: an in-memory screen of a given size, then a caller-supplied device, then
    // the profile's own device.
    if (options.screen_size) return Framebuffer::in_memory(options.screen_size->width, options.screen_size->height);
    if (options.framebuffer_device) return Framebuffer::open(profile, options.framebuffer_device(profile));
    return Framebuffer::open(profile);
}

// The catalog cache is read and parsed beside the first steps of start-up
// (framebuffer, threads), which leaves the main thread less to do before
// the first frame. Nothing else touches the file meanwhile; without a thread
// it is read when it is needed, as before.
class CachePreload {
public:
    explicit CachePreload(std::string path) : path_(std::move(path)) {
        try {
            // If the thread cannot start, std::async throws std::system_error and loaded_ stays
            // invalid, so take() reads the file on this thread.
            loaded_ = std::async(std::launch::async, [p = path_] { return load_catalog_cache(p); });
        } catch (const std::system_error&) {
        }
    }
    // get() empties the future, so a second take() reads the file again synchronously.
    CatalogMap take() { return loaded_.valid() ? loaded_.get() : load_catalog_cache(path_); }

private:
    std::string path_;
    std::future<CatalogMap> loaded_;
};

// Steps that start threads; std::system_error escapes when one cannot start.
void start_threads(StartupContext& ctx, const StartupOptions& options, bool simulator, CachePreload& cache) {
    auto [input_sender, input_receiver] = make_channel<Button>();
    ctx.input = std::move(input_receiver);
    // Each button sent rings wake, so a waiting main loop notices input.
    ctx.input.ring_on_send(ctx.wake);
    if (options.external_input) {
        // With external input the caller keeps the sending end and feeds buttons itself, as the
        // SDL window does.
        ctx.input_feed = std::move(input_sender);
    } else if (should_start_input(simulator)) {
        if (!start_input_thread(std::move(input_sender), default_event_nodes(), input_node_dir())) {
            // The failure is turned into std::system_error so that start_up's single catch handles
            // it like any thread that fails to start.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    }
    // Without an input thread the sending end goes here and no button arrives.
    input_sender.reset();

    ctx.paths.thumbnail_dir = thumbnail_dir();
    create_dir_all(ctx.paths.thumbnail_dir);  // failure is handled by the thumbnail writers
    ThumbnailCacheOptions thumbs;
    thumbs.cache_dir = ctx.paths.thumbnail_dir;
    // Each finished thumbnail rings wake so the loop redraws with the new poster.
    thumbs.on_ready = [wake = ctx.wake] { wake->ring(); };
    ctx.thumbnails = std::make_unique<ThumbnailCache>(thumbs);
    ctx.posters = std::make_unique<ThumbnailPosters>(*ctx.thumbnails);

    ctx.paths.history = history_path();
    auto [results_sender, results_receiver] = make_channel<WorkerMessage>();
    ctx.results_sender = std::move(results_sender);
    ctx.results = std::move(results_receiver);
    ctx.results.ring_on_send(ctx.wake);
    ctx.status = std::make_unique<StatusMonitor>(
        options.local_clock, [tx = ctx.results_sender](const StatusReading& r) { tx.send(StatusUpdated{r}); });
    ctx.workers = std::make_unique<AppWorkers>(ctx.results_sender, options.config);
    // An injected player takes precedence; otherwise one is built from the config.
    ctx.player = options.player ? options.player : std::make_shared<AppPlayer>(options.config);

    // Blocks here, if needed, until the background read of the catalog cache finishes.
    ctx.state.home.catalog_cache = cache.take();
    ctx.state.history_path = ctx.paths.history;
    ctx.state.update.manifest_url = options.config.update_manifest_url;
    ctx.state.update.app_version = options.config.app_version;
    ctx.state.library.favorites_path = ctx.paths.favorites;
    ctx.state.library.search_history_path = ctx.paths.search_history;
    // The library is loaded before the initial shelves are built from the history, and the fetch
    // is queued only once those shelves exist.
    load_library(ctx.state);
    build_initial_shelves(ctx.state, load_history(ctx.paths.history));
    ctx.workers->fetch_all_shelves();
}

}  // namespace

std::unique_ptr<StartupContext> start_up(const StartupOptions& options) {
    const DeviceProfile profile = detect_device_profile();
    const bool simulator = simulator_forced();
    // Started before the framebuffer opens, so the file read overlaps with it.
    CachePreload cache(catalog_cache_path());
    auto ctx = std::make_unique<StartupContext>(profile, open_framebuffer(profile, options));
    // Paths are set before start_threads, which reads the favourites, search-history and thumbnail
    // locations from them.
    ctx->paths = paths_for(app_dir_exists());
    try {
        start_threads(*ctx, options, simulator, cache);
    } catch (const std::system_error&) {
        // Any std::system_error from start_threads, including a failed input thread, makes
        // start_up return null; the partly built context is destroyed.
        report_spawn_failure();
        return nullptr;
    }
    return ctx;
}

void shut_down(std::unique_ptr<StartupContext> ctx) {
    log::plain("Exiting QZ-Nuvalto...");
    // Workers still running are not waited for; the framebuffer goes last.
    Framebuffer framebuffer = std::move(ctx->framebuffer);
    ctx.reset();
}

int run_program(int argc, char** argv, const AppConfig& config) {
    restore_default_child_signal();
    const std::vector<std::string> args(argv, argv + argc);
    if (wants_display_reset(args)) return reset_display();
    print_banner(config.app_version);
    if (wants_window(args)) {
        // The handheld's build has no window; it must still start as usual.
        log::nuvalto("Notice: No desktop window in this build (configured without QZ_DESKTOP); running without one.");
    }
    StartupOptions options;
    options.config = config;
    std::unique_ptr<StartupContext> ctx = start_up(options);
    // A failed start-up gives SPAWN_FAILURE_STATUS without running the loop.
    if (!ctx) return SPAWN_FAILURE_STATUS;
    LoopContext loop = ctx->loop_context();
    run_main_loop(loop);
    shut_down(std::move(ctx));
    return 0;
}

}  // namespace qz
