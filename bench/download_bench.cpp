// Downloads against a single curl of the same bytes, all from
// tools/hls_origin.py on loopback: a 64 MB file, and the same 64 MB as an
// HLS episode of 64 one-megabyte segments (fetched 3 at a time), each
// against curl alone and curl followed by a flush of what it wrote. Counters:
// throughput, the CPU the program itself spends per MB (every thread of
// this process: the worker reading curl's pipes and writing the files) and
// its curl children per MB. Then one home-screen frame at 1280 x 720 with
// and without a download running (an origin paced at 1 MB/s a connection,
// as a network would be), to show the worker takes nothing the frame needs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "download/download_worker.h"
#include "graphics/framebuffer.h"
#include "graphics/text_renderer.h"
#include "main/app_state.h"
#include "main/home_screen.h"
#include "main/poster_lookup.h"
#include "process/command.h"

namespace qz {
namespace {

constexpr size_t SEGMENT_BYTES = 1u << 20;
constexpr size_t SEGMENTS = 64;
constexpr size_t TOTAL_BYTES = SEGMENT_BYTES * SEGMENTS;

double cpu_secs(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

std::string temp_dir(const char* name) {
    std::string tmpl = std::string("/tmp/qz-") + name + "-XXXXXX";
    return ::mkdtemp(tmpl.data());
}

// The origin's folder: big.mp4 and index.m3u8 with its segments.
struct Origin {
    Origin() : dir(temp_dir("download-bench")) {
        std::string segment(SEGMENT_BYTES, '\0');
        std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
        std::ofstream big(dir + "/big.mp4", std::ios::binary);
        for (size_t i = 0; i < SEGMENTS; ++i) {
            for (size_t b = 0; b < segment.size(); ++b)
                segment[b] = static_cast<char>((b * 131 + i * 7) & 0xff);
            std::ofstream(dir + "/s" + std::to_string(i) + ".ts", std::ios::binary) << segment;
            big << segment;
            playlist += "#EXTINF:4.0,\ns" + std::to_string(i) + ".ts\n";
        }
        std::ofstream(dir + "/index.m3u8") << playlist + "#EXT-X-ENDLIST\n";
        auto spawned = spawn_piped("/usr/bin/python3",
                                   {std::string(QZ_SOURCE_DIR) + "/tools/hls_origin.py", dir, dir + "/requests.log"});
        child = std::move(std::get<ChildProcess>(spawned));
        std::string line;
        char c;
        while (child.read_some(&c, 1) == 1 && c != '\n')
            line += c;
        base = "http://127.0.0.1:" + line;
    }
    ~Origin() {
        child.kill(SIGTERM);
        child.wait();
        run_capture("rm", {"-rf", dir});
    }
    void control(const std::string& path) const { run_capture("curl", {"-s", "-o", "/dev/null", base + path}); }
    std::string dir;
    std::string base;
    ChildProcess child;
};

Origin& origin() {
    static Origin o;
    return o;
}

// A download worker fetching one episode into a fresh folder; done() once
// the episode ended.
class OneDownload {
public:
    explicit OneDownload(const std::string& url) : root_(temp_dir("download-bench-card")) {
        auto [tx, rx] = make_channel<bool>();
        ended_ = std::move(rx);
        DownloadWorkerOptions options;
        options.store_path = root_ + "/downloads.json";
        options.settings.root = root_ + "/Downloads";
        options.on_changed = [tx](DownloadsChanged c) {
            if (!c.items.empty() && (c.items[0].state == DownloadState::Done || c.items[0].state == DownloadState::Failed))
                tx.send(c.items[0].state == DownloadState::Done);
        };
        options.on_progress = [](DownloadProgress) {};
        worker_ = std::make_unique<DownloadWorker>(std::move(options));
        DownloadItem item;
        item.movie_id = "bench";
        item.episode_number = 1;
        item.play_url = url;
        MediaDetail title;
        title.id = "bench";
        worker_->send(EnqueueDownload{item, title});
    }
    ~OneDownload() {
        worker_.reset();
        run_capture("rm", {"-rf", root_});
    }
    // True when the episode finished (false: failed or still running).
    bool wait(std::chrono::seconds timeout) { return ended_.recv_for(timeout).value_or(false); }
    bool ended() { return ended_.try_recv().has_value(); }

private:
    std::string root_;
    Receiver<bool> ended_;
    std::unique_ptr<DownloadWorker> worker_;
};

void report(benchmark::State& state, double self_before, double children_before) {
    const double mb = static_cast<double>(state.iterations()) * TOTAL_BYTES / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL_BYTES));
    state.counters["self_cpu_ms_per_MB"] = (cpu_secs(RUSAGE_SELF) - self_before) * 1000 / mb;
    state.counters["children_cpu_ms_per_MB"] = (cpu_secs(RUSAGE_CHILDREN) - children_before) * 1000 / mb;
}

// The baselines write the same bytes to the same disk as the downloads do;
// flushed: and then wait for them to be on the disk, as a download does for
// each file before it counts as done.
void single_curl(benchmark::State& state, const std::vector<std::string>& paths, bool flushed) {
    const std::string dir = temp_dir("download-bench-curl");
    std::vector<std::string> args = {"-s", "-f"};
    for (size_t i = 0; i < paths.size(); ++i) {
        args.insert(args.end(), {"-o", dir + "/f" + std::to_string(i), origin().base + paths[i]});
    }
    const double self_before = cpu_secs(RUSAGE_SELF), children_before = cpu_secs(RUSAGE_CHILDREN);
    for (auto _ : state) {
        auto run = run_capture("curl", args);
        if (!std::get<CommandOutput>(run).ok()) state.SkipWithError("curl failed");
        for (size_t i = 0; flushed && i < paths.size(); ++i) {
            const int fd = ::open((dir + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::fdatasync(fd) != 0) state.SkipWithError("flush failed");
            if (fd >= 0) ::close(fd);
        }
    }
    report(state, self_before, children_before);
    run_capture("rm", {"-rf", dir});
}

// One curl of the whole file, and one curl of the 64 segment URLs in turn.
std::vector<std::string> segment_paths() {
    std::vector<std::string> paths;
    for (size_t i = 0; i < SEGMENTS; ++i)
        paths.push_back("/s" + std::to_string(i) + ".ts");
    return paths;
}
void BM_SingleCurlFile(benchmark::State& state) { single_curl(state, {"/big.mp4"}, false); }
void BM_SingleCurlFileFlushed(benchmark::State& state) { single_curl(state, {"/big.mp4"}, true); }
void BM_SingleCurlSegments(benchmark::State& state) { single_curl(state, segment_paths(), false); }
void BM_SingleCurlSegmentsFlushed(benchmark::State& state) { single_curl(state, segment_paths(), true); }

void download(benchmark::State& state, const std::string& path) {
    const double self_before = cpu_secs(RUSAGE_SELF), children_before = cpu_secs(RUSAGE_CHILDREN);
    for (auto _ : state) {
        OneDownload one(origin().base + path);
        if (!one.wait(std::chrono::seconds(120))) state.SkipWithError("the download did not finish");
    }
    report(state, self_before, children_before);
}

void BM_DownloadPlainFile(benchmark::State& state) { download(state, "/big.mp4"); }
void BM_DownloadHlsSegments(benchmark::State& state) { download(state, "/index.m3u8"); }

BENCHMARK(BM_SingleCurlFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SingleCurlFileFlushed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DownloadPlainFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SingleCurlSegments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SingleCurlSegmentsFlushed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DownloadHlsSegments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

AppState home_state() {
    AppState state;
    for (const char* key : {"phim-le", "phim-bo", "hoat-hinh", "trending"}) {
        for (int i = 0; i < 20; ++i) {
            MediaItem m;
            m.id = std::string(key) + std::to_string(i);
            m.title = "Phim Hành Động Việt Nam Số " + std::to_string(i);
            m.slug = m.id;
            m.quality = "FHD";
            state.home.catalog_cache[key].push_back(m);
        }
    }
    build_initial_shelves(state, {});
    return state;
}

void home_frame(benchmark::State& bench, bool downloading) {
    Framebuffer fb = Framebuffer::in_memory(1280, 720);
    AppState state = home_state();
    NoPosters posters;
    TextRenderer text(fb);
    std::unique_ptr<OneDownload> running;
    if (downloading) {
        origin().control("/__rate?bytes=1000000");
        running = std::make_unique<OneDownload>(origin().base + "/index.m3u8");
    }
    for (auto _ : bench) {
        draw_home(state, posters, text);
        fb.present();
        benchmark::ClobberMemory();
    }
    if (downloading) {
        if (running->ended()) bench.SkipWithError("the download ended before the frames did");
        running.reset();
        origin().control("/__reset");
    }
    bench.SetItemsProcessed(bench.iterations());
}

void BM_HomeFrame(benchmark::State& bench) { home_frame(bench, false); }
void BM_HomeFrameWhileDownloading(benchmark::State& bench) { home_frame(bench, true); }

BENCHMARK(BM_HomeFrame)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_HomeFrameWhileDownloading)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace
}  // namespace qz
