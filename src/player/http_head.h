#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz {

// The pure half of relaying an upstream answer through the local proxy: the
// heads curl prints in front of a body ("-i"), the byte range a client asks
// for, and the head the proxy answers with.

struct HttpHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields;  // names in lower case, values trimmed

    // The value of the first field of that name (given in lower case).
    std::optional<std::string> field(std::string_view lower_name) const;
};

// Where the head at the start of data ends: the offset just past its blank
// line ("\r\n\r\n" or "\n\n"), nothing while it is incomplete.
std::optional<size_t> head_length(std::string_view data);

// A status line ("HTTP/1.1 206 Partial Content", "HTTP/2 200") and its
// fields, up to the blank line. Nothing when the status line is not one.
std::optional<HttpHead> parse_http_head(std::string_view head);

// curl with "-i -L" prints another head after this one: an interim 1xx
// answer, or a redirect with a Location it follows.
bool head_is_followed(const HttpHead& head);

// The client's single byte range ("Range: bytes=A-", "bytes=A-B", "bytes=-N"),
// as "bytes=..." to pass on; nothing when the request asks for none, or for
// something else (several ranges, other units, junk).
std::optional<std::string> request_byte_range(std::string_view request_head);

// The proxy's answer head for a relayed video: the upstream's status (200,
// 206 or 416), the given content type, and the upstream's Content-Length,
// Content-Range and Accept-Ranges when it sent them, so the client can seek.
std::string relay_head(const HttpHead& upstream, std::string_view content_type);

}  // namespace qz
