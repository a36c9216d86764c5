// The proxy's relay against curl fetching straight from the origin: a 50 MB
// file served by tools/hls_origin.py on loopback, fetched by curl into
// /dev/null either directly or through the proxy's /video path. Counters:
// throughput, and the CPU the program itself spends per MB (listener and
// handler threads) and its relaying curl children spend per MB.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>

#include "player/hls_proxy.h"
#include "process/command.h"

namespace {

constexpr size_t FILE_BYTES = 50u << 20;

double cpu_secs(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// tools/hls_origin.py serving one 50 MB file from a fresh folder.
struct Origin {
    Origin() {
        char tmpl[] = "/tmp/qz-relay-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::ofstream(dir + "/big.bin", std::ios::binary) << std::string(FILE_BYTES, 'v');
        auto spawned = qz::spawn_piped(
            "/usr/bin/python3", {std::string(QZ_SOURCE_DIR) + "/tools/hls_origin.py", dir, dir + "/requests.log"});
        child = std::move(std::get<qz::ChildProcess>(spawned));
        std::string line;
        char c;
        while (child.read_some(&c, 1) == 1 && c != '\n')
            line += c;
        url = "http://127.0.0.1:" + line + "/big.bin";
    }
    ~Origin() {
        child.kill(SIGTERM);
        child.wait();
        qz::run_capture("rm", {"-rf", dir});
    }
    std::string dir;
    std::string url;
    qz::ChildProcess child;
};

Origin& origin() {
    static Origin o;
    return o;
}

void fetch(benchmark::State& state, const std::string& url) {
    const double self_before = cpu_secs(RUSAGE_SELF), children_before = cpu_secs(RUSAGE_CHILDREN);
    for (auto _ : state) {
        auto run = qz::run_capture("curl", {"-s", "-o", "/dev/null", "-w", "%{size_download}", url});
        const auto& out = std::get<qz::CommandOutput>(run);
        if (out.stdout_data != std::to_string(FILE_BYTES))
            state.SkipWithError(("short read: " + out.stdout_data).c_str());
    }
    const double mb = static_cast<double>(state.iterations()) * FILE_BYTES / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
    state.counters["self_cpu_ms_per_MB"] = (cpu_secs(RUSAGE_SELF) - self_before) * 1000 / mb;
    state.counters["children_cpu_ms_per_MB"] = (cpu_secs(RUSAGE_CHILDREN) - children_before) * 1000 / mb;
}

void BM_CurlFromOrigin(benchmark::State& state) { fetch(state, origin().url); }

void BM_CurlThroughProxy(benchmark::State& state) {
    auto started = qz::start_stream_proxy(origin().url);
    auto& proxy = std::get<qz::StreamProxy>(started);
    fetch(state, "http://127.0.0.1:" + std::to_string(proxy.port()) + "/video");
}

BENCHMARK(BM_CurlFromOrigin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlThroughProxy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
