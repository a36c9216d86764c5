// Downloads against a single curl of the same bytes, all from
// tools/hls_origin.py on loopback: a file of 64 or 256 MB (the argument),
// and the same bytes as an HLS episode of one-megabyte segments (fetched 3
// at a time; a 45-minute episode is a few hundred of them), each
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
// The episode sizes, in segments (and MB).
constexpr size_t SMALL_EPISODE = 64;
constexpr size_t LARGE_EPISODE = 256;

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

// The origin's folder: for each size n, big{n}.mp4 and index{n}.m3u8 naming
// the first n segments.
struct Origin {
    Origin() : dir(temp_dir("download-bench")) {
        std::string segment(SEGMENT_BYTES, '\0');
        for (size_t i = 0; i < LARGE_EPISODE; ++i) {
            for (size_t b = 0; b < segment.size(); ++b)
                segment[b] = static_cast<char>((b * 131 + i * 7) & 0xff);
            std::ofstream(dir + "/s" + std::to_string(i) + ".ts", std::ios::binary) << segment;
        }
        for (const size_t n : {SMALL_EPISODE, LARGE_EPISODE}) {
            std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
            std::ofstream big(dir + "/big" + std::to_string(n) + ".mp4", std::ios::binary);
            for (size_t i = 0; i < n; ++i) {
                big << std::ifstream(dir + "/s" + std::to_string(i) + ".ts", std::ios::binary).rdbuf();
                playlist += "#EXTINF:4.0,\ns" + std::to_string(i) + ".ts\n";
            }
            std::ofstream(dir + "/index" + std::to_string(n) + ".m3u8") << playlist + "#EXT-X-ENDLIST\n";
        }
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

// The episode's size in segments (= MB), from the benchmark's argument.
size_t episode_segments(const benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

void report(benchmark::State& state, double self_before, double children_before) {
    const size_t total_bytes = episode_segments(state) * SEGMENT_BYTES;
    const double mb = static_cast<double>(state.iterations()) * static_cast<double>(total_bytes) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes));
    state.counters["self_cpu_ms_per_MB"] = (cpu_secs(RUSAGE_SELF) - self_before) * 1000 / mb;
    state.counters["children_cpu_ms_per_MB"] = (cpu_secs(RUSAGE_CHILDREN) - children_before) * 1000 / mb;
}

// The baselines write the same bytes to the same disk as the downloads do,
// into a fresh folder each time as a download does (overwriting last
// time's files would time the freeing of their blocks too); flushed: and
// then wait for them to be on the disk, as a download does for each file
// before it counts as done. Removing the folder is not timed.
void single_curl(benchmark::State& state, const std::vector<std::string>& paths, bool flushed) {
    const double self_before = cpu_secs(RUSAGE_SELF), children_before = cpu_secs(RUSAGE_CHILDREN);
    for (auto _ : state) {
        const std::string dir = temp_dir("download-bench-curl");
        std::vector<std::string> args = {"-s", "-f"};
        for (size_t i = 0; i < paths.size(); ++i)
            args.insert(args.end(), {"-o", dir + "/f" + std::to_string(i), origin().base + paths[i]});
        auto run = run_capture("curl", args);
        if (!std::get<CommandOutput>(run).ok()) state.SkipWithError("curl failed");
        for (size_t i = 0; flushed && i < paths.size(); ++i) {
            const int fd = ::open((dir + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::fdatasync(fd) != 0) state.SkipWithError("flush failed");
            if (fd >= 0) ::close(fd);
        }
        state.PauseTiming();
        run_capture("rm", {"-rf", dir});
        state.ResumeTiming();
    }
    report(state, self_before, children_before);
}

std::string whole_file(const benchmark::State& state) { return "/big" + std::to_string(episode_segments(state)) + ".mp4"; }
std::string playlist(const benchmark::State& state) { return "/index" + std::to_string(episode_segments(state)) + ".m3u8"; }

// One curl of the whole file, and one curl of the segment URLs in turn.
std::vector<std::string> segment_paths(const benchmark::State& state) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < episode_segments(state); ++i)
        paths.push_back("/s" + std::to_string(i) + ".ts");
    return paths;
}
void BM_SingleCurlFile(benchmark::State& state) { single_curl(state, {whole_file(state)}, false); }
void BM_SingleCurlFileFlushed(benchmark::State& state) { single_curl(state, {whole_file(state)}, true); }
void BM_SingleCurlSegments(benchmark::State& state) { single_curl(state, segment_paths(state), false); }
void BM_SingleCurlSegmentsFlushed(benchmark::State& state) { single_curl(state, segment_paths(state), true); }

void download(benchmark::State& state, const std::string& path) {
    const double self_before = cpu_secs(RUSAGE_SELF), children_before = cpu_secs(RUSAGE_CHILDREN);
    for (auto _ : state) {
        auto one = std::make_unique<OneDownload>(origin().base + path);
        if (!one->wait(std::chrono::seconds(120))) state.SkipWithError("the download did not finish");
        // Stopping the worker and removing the episode's folder are not
        // part of the download.
        state.PauseTiming();
        one.reset();
        state.ResumeTiming();
    }
    report(state, self_before, children_before);
}

void BM_DownloadPlainFile(benchmark::State& state) { download(state, whole_file(state)); }
void BM_DownloadHlsSegments(benchmark::State& state) { download(state, playlist(state)); }

#define QZ_DOWNLOAD_BENCHMARK(fn)                                                                         \
    BENCHMARK(fn)->Arg(SMALL_EPISODE)->Arg(LARGE_EPISODE)->Unit(benchmark::kMillisecond)->UseRealTime() \
        ->Iterations(5)
QZ_DOWNLOAD_BENCHMARK(BM_SingleCurlFile);
QZ_DOWNLOAD_BENCHMARK(BM_SingleCurlFileFlushed);
QZ_DOWNLOAD_BENCHMARK(BM_DownloadPlainFile);
QZ_DOWNLOAD_BENCHMARK(BM_SingleCurlSegments);
QZ_DOWNLOAD_BENCHMARK(BM_SingleCurlSegmentsFlushed);
QZ_DOWNLOAD_BENCHMARK(BM_DownloadHlsSegments);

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
        running = std::make_unique<OneDownload>(origin().base + "/index" + std::to_string(LARGE_EPISODE) + ".m3u8");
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
