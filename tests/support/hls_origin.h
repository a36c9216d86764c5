#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace qz::test {

// The folder tools/make_hls_stream.sh fills, made once per build tree (the
// encode takes a second or two) and shared read-only by every origin.
// Empty, with a test failure, when ffmpeg could not make it.
const std::string& hls_stream_dir();

// The same stream 20 s long, for tests that seek inside it.
const std::string& hls_long_stream_dir();

// The byte content of a file of that stream ("a/b/seg0.ts").
std::string hls_stream_file(const std::string& relative);

// The directory tools/hls_origin.py logs into; a base so it exists before
// the server starts.
struct HlsOriginLog {
    TempDir log_dir;
};

// tools/hls_origin.py serving the stream on a free loopback port (or the
// port given), logging every request as "METHOD TARGET".
class HlsOrigin : private HlsOriginLog, public LoopbackServer {
public:
    explicit HlsOrigin(int port = 0);
    // Serving another folder made by tools/make_hls_stream.sh.
    HlsOrigin(const std::string& stream_dir, int port);

    // Request lines received so far, in order ("GET /a/b/seg0.ts").
    std::vector<std::string> requests() const;
    // How many requests had exactly this line.
    size_t count(const std::string& request_line) const;
    // One "METHOD TARGET RANGE BYTES" line per answer, in order: the Range
    // asked for ("-" for none) and the body bytes sent.
    std::vector<std::string> transfers() const;
    // The body bytes sent for targets starting with prefix.
    uint64_t bytes_sent(const std::string& target_prefix = "/") const;
    // Requests for a range not starting at 0, as "TARGET FROM".
    std::vector<std::string> ranges() const;
    // Spoils later answers: "/__fail?path=/k/seg1.ts&count=3", "/__delay?secs=0.2",
    // "/__rate?bytes=100000", "/__reset". False when the server did not take it.
    bool spoil(const std::string& control) const;
};

}  // namespace qz::test
