/*
 * Reads the response heads curl prints in front of a body and writes the head the proxy answers
 * with. head_length finds where a head ends in buffered data, parse_http_head turns it into an
 * HttpHead of lower-case names and trimmed values, and head_is_followed tells whether a later head
 * replaces this one. request_byte_range reads a client's request head with the same line
 * splitting. relay_head builds the proxy's answer from the final upstream head.
 */
#include "player/http_head.h"

#include <charconv>

#include "common/utf8.h"

namespace qz {

namespace {

// The lines of a head, without their "\r\n" or "\n".
std::vector<std::string_view> head_lines(std::string_view head) {
    // A last line without "\n" still counts, and the blank line that ends a head comes out as an
    // empty line: "A\r\n\r\n" gives "A" and "".
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
    return lines;
}

// An empty text counts as all digits, which lets "bytes=-N" and "bytes=A-" through in
// request_byte_range.
bool all_digits(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

// Only the statuses relay_head can send are named; anything else is labelled "OK".
const char* reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 416:
            return "Range Not Satisfiable";
    }
    return "OK";
}

}  // namespace

std::optional<std::string> HttpHead::field(std::string_view lower_name) const {
    for (const auto& [name, value] : fields) {
        if (name == lower_name) return value;
    }
    return std::nullopt;
}

// Whichever terminator comes first wins: for "HTTP/1.1 200 OK\r\n\r\nbody" the "\r\n\r\n" sits at
// 15, so the head is 19 bytes long.
std::optional<size_t> head_length(std::string_view data) {
    const size_t crlf = data.find("\r\n\r\n");
    const size_t lf = data.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::nullopt;
    if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) return crlf + 4;
    return lf + 2;
}

std::optional<HttpHead> parse_http_head(std::string_view head) {
    const std::vector<std::string_view> lines = head_lines(head);
    if (lines.empty() || !lines[0].starts_with("HTTP/")) return std::nullopt;
    const std::string_view status_line = lines[0];
    const size_t space = status_line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // The three characters after the first space: "HTTP/2 200" gives "200"; a shorter line gives
    // fewer, which the size check below refuses.
    const std::string_view code = status_line.substr(space + 1, 3);
    HttpHead out;
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), out.status);
    if (error != std::errc() || end != code.data() + code.size() || code.size() != 3) return std::nullopt;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        // Lines without a name, the empty closing line among them, are skipped; repeated names are
        // all kept, and field returns the first.
        if (colon == std::string_view::npos || colon == 0) continue;
        out.fields.emplace_back(utf8::to_lower_ascii(lines[i].substr(0, colon)), utf8::trim(lines[i].substr(colon + 1)));
    }
    return out;
}

bool head_is_followed(const HttpHead& head) {
    // An interim 1xx answer is always followed by another head, a redirect only when it names a
    // Location; otherwise this head is final.
    if (head.status >= 100 && head.status < 200) return true;
    const bool redirect = head.status == 301 || head.status == 302 || head.status == 303 || head.status == 307 ||
                          head.status == 308;
    return redirect && head.field("location").has_value();
}

std::optional<std::string> request_byte_range(std::string_view request_head) {
    const std::vector<std::string_view> lines = head_lines(request_head);
    // Only the first Range field counts: a malformed one gives nothing without looking at later
    // ones.
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos || utf8::to_lower_ascii(lines[i].substr(0, colon)) != "range") continue;
        const std::string value = utf8::trim(lines[i].substr(colon + 1));
        if (!value.starts_with("bytes=")) return std::nullopt;
        const std::string_view range = std::string_view(value).substr(6);
        const size_t dash = range.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        const std::string_view first = range.substr(0, dash), last = range.substr(dash + 1);
        // Several ranges fail here: in "bytes=0-1,5-9" the part after the first dash is "1,5-9",
        // which holds non-digits.
        if (!all_digits(first) || !all_digits(last) || (first.empty() && last.empty())) return std::nullopt;
        if (first.size() > 19 || last.size() > 19) return std::nullopt;
        // Rebuilt from the trimmed value, so spaces around the field value are not passed on.
        return "bytes=" + std::string(range);
    }
    return std::nullopt;
}

std::string relay_head(const HttpHead& upstream, std::string_view content_type) {
    // Any upstream status other than 206 or 416 is answered as 200.
    const int status = upstream.status == 206 || upstream.status == 416 ? upstream.status : 200;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    head += "Content-Type: ";
    head += content_type;
    head += "\r\n";
    for (const auto& [name, label] : {std::pair{"content-length", "Content-Length"},
                                      std::pair{"content-range", "Content-Range"},
                                      std::pair{"accept-ranges", "Accept-Ranges"}}) {
        const std::optional<std::string> value = upstream.field(name);
        // One line each: a value is never allowed to start another field.
        if (value && value->find_first_of("\r\n") == std::string::npos) head += std::string(label) + ": " + *value + "\r\n";
    }
    return head + "Connection: close\r\n\r\n";
}

}  // namespace qz
