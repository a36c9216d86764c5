#include "support/hls_origin.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <variant>

#include "process/command.h"
#include "support/files.h"

namespace qz::test {

namespace {

struct StreamFolder {
    TempDir dir;
    bool made = false;
};

StreamFolder& stream_folder() {
    static StreamFolder folder;
    if (!folder.made) {
        const std::string script = std::string(QZ_SOURCE_DIR) + "/tools/make_hls_stream.sh";
        auto run = run_capture("/bin/sh", {script, folder.dir.path()});
        const auto* out = std::get_if<CommandOutput>(&run);
        folder.made = out != nullptr && out->ok();
        if (!folder.made) {
            ADD_FAILURE() << "make_hls_stream.sh failed: " << (out ? out->stderr_data : "could not start sh");
        }
    }
    return folder;
}

}  // namespace

const std::string& hls_stream_dir() {
    static const std::string empty;
    StreamFolder& folder = stream_folder();
    return folder.made ? folder.dir.path() : empty;
}

std::string hls_stream_file(const std::string& relative) { return read_file(hls_stream_dir() + "/" + relative); }

HlsOrigin::HlsOrigin(int port)
    : LoopbackServer("hls_origin.py", {hls_stream_dir(), HlsOriginLog::log_dir / "requests.log", "--port",
                                       std::to_string(port)}) {}

std::vector<std::string> HlsOrigin::requests() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(HlsOriginLog::log_dir / "requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

size_t HlsOrigin::count(const std::string& request_line) const {
    size_t n = 0;
    for (const auto& r : requests()) n += r == request_line;
    return n;
}

}  // namespace qz::test
