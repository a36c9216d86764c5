/*
 * Builds the shared HLS test stream and wraps the hls_origin.py loopback server that serves it.
 * The stream folder is made on first use by running make_hls_stream.sh, and the result is cached
 * in function-local statics. The folder's name carries a hash of the script's text, so a changed
 * script gives a fresh folder. HlsOrigin passes its log directory to the server. It then reads
 * back the request log and its ".bytes" companion to answer questions about requests, bytes sent
 * and ranged reads.
 */
#include "support/hls_origin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <variant>

#include "process/command.h"
#include "support/files.h"

namespace qz::test {

namespace {

// The stream is made once per build and script version, into the build tree:
// each maker works in its own folder and renames it into place, so test
// programs running in parallel never see half a stream.
std::string make_stream_dir(int seconds) {
    const std::string script = std::string(QZ_SOURCE_DIR) + "/tools/make_hls_stream.sh";
    const std::string media = std::string(QZ_BINARY_DIR) + "/test-media";
    // A 6-second stream gets no suffix. For example, a 6-second stream is named media/hls-<hash>
    // and a 20-second one media/hls-<hash>-20s.
    const std::string length = seconds == 6 ? "" : "-" + std::to_string(seconds) + "s";
    const std::string dir = media + "/hls-" + std::to_string(std::hash<std::string>{}(read_file(script))) + length;
    // An existing folder is taken as complete, because only a finished work folder is ever renamed
    // to this name.
    if (is_directory(dir)) return dir;
    make_dirs(media);
    // The pid suffix keeps test programs running at the same time out of each other's work
    // folders.
    const std::string work = dir + ".part-" + std::to_string(::getpid());
    auto run = run_capture("/bin/sh", {script, work, std::to_string(seconds)});
    const auto* out = std::get_if<CommandOutput>(&run);
    if (out == nullptr || !out->ok()) {
        ADD_FAILURE() << "make_hls_stream.sh failed: " << (out ? out->stderr_data : "could not start sh");
        run_shell("rm -rf '" + work + "'");
        return "";
    }
    // If another process already renamed its folder into place, this rename onto a non-empty
    // directory fails and this copy is removed. The check below then returns the folder the other
    // process made.
    if (::rename(work.c_str(), dir.c_str()) != 0) run_shell("rm -rf '" + work + "'");
    return is_directory(dir) ? dir : "";
}

}  // namespace

const std::string& hls_stream_dir() {
    // Initialised at most once per process, and a failed build is cached as an empty string too,
    // so the script is not retried.
    static const std::string dir = make_stream_dir(6);
    return dir;
}

const std::string& hls_long_stream_dir() {
    static const std::string dir = make_stream_dir(20);
    return dir;
}

std::string hls_stream_file(const std::string& relative) { return read_file(hls_stream_dir() + "/" + relative); }

HlsOrigin::HlsOrigin(int port) : HlsOrigin(hls_stream_dir(), port) {}

HlsOrigin::HlsOrigin(const std::string& stream_dir, int port)
    : LoopbackServer("hls_origin.py",
                     {stream_dir, HlsOriginLog::log_dir / "requests.log", "--port", std::to_string(port)}) {}

namespace {

std::vector<std::string> file_lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace

// Both logs are reread from disk on every call, so each call returns whatever the server has
// written up to that moment.
std::vector<std::string> HlsOrigin::requests() const { return file_lines(HlsOriginLog::log_dir / "requests.log"); }

std::vector<std::string> HlsOrigin::transfers() const {
    // Read from the file beside the request log, named like it with ".bytes" appended.
    return file_lines(HlsOriginLog::log_dir / "requests.log.bytes");
}

uint64_t HlsOrigin::bytes_sent(const std::string& target_prefix) const {
    uint64_t total = 0;
    for (const std::string& line : transfers()) {
        // The target begins after the first space and the byte count follows the last one. For
        // example, "GET /a/seg0.ts - 1880" matches the prefix "/a" and adds 1880.
        const size_t target = line.find(' ') + 1;
        if (line.compare(target, target_prefix.size(), target_prefix) != 0) continue;
        total += std::stoull(line.substr(line.rfind(' ') + 1));
    }
    return total;
}

std::vector<std::string> HlsOrigin::ranges() const {
    std::vector<std::string> out;
    for (const std::string& line : transfers()) {
        // "GET TARGET bytes=FROM-[TO] BYTES"
        std::istringstream fields(line);
        std::string method, target, range;
        fields >> method >> target >> range;
        if (method != "GET" || range.rfind("bytes=", 0) != 0) continue;
        // FROM is the text between "bytes=" and the dash, so "bytes=1024-" gives "1024". Empty or
        // all-zero starts such as "bytes=-500" and "bytes=0-99" are skipped.
        const std::string from = range.substr(6, range.find('-') - 6);
        if (!from.empty() && from.find_first_not_of('0') != std::string::npos) out.push_back(target + " " + from);
    }
    return out;
}

bool HlsOrigin::spoil(const std::string& control) const {
    int status = 0;
    get(control, &status);
    return status == 200;
}

size_t HlsOrigin::count(const std::string& request_line) const {
    size_t n = 0;
    for (const auto& r : requests())
        n += r == request_line;
    return n;
}

}  // namespace qz::test
