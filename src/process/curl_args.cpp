#include "process/curl_args.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace qz {

namespace {

// Hex digits, colons, dots (for an embedded IPv4 tail) and '%' (for a zone id) are the only
// characters accepted between the brackets.
bool is_ipv6_literal_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.' ||
           c == '%';
}

// Where the brackets of an IPv6 host literal ("http://[::1]:80/") sit, or
// npos twice: those two are the only brackets curl must see as they are.
std::pair<size_t, size_t> ipv6_host_brackets(std::string_view url) {
    constexpr auto none = std::pair{std::string_view::npos, std::string_view::npos};
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return none;
    const size_t start = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const size_t at = url.substr(start, end - start).rfind('@');
    const size_t open = at == std::string_view::npos ? start : start + at + 1;
    if (open >= end || url[open] != '[') return none;
    const size_t close = url.find(']', open);
    // Empty brackets, or a ']' beyond the host part, do not count as a literal, so both brackets
    // are then percent-encoded like any others.
    if (close == std::string_view::npos || close >= end || close == open + 1) return none;
    for (size_t i = open + 1; i < close; ++i) {
        if (!is_ipv6_literal_char(url[i])) return none;
    }
    return {open, close};
}

}  // namespace

std::string curl_url(const std::string& url) {
    const auto [open, close] = ipv6_host_brackets(url);
    std::string out;
    out.reserve(url.size());
    for (size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (i == open || i == close) {
            out += c;
            continue;
        }
        switch (c) {
            case '[':
                out += "%5B";
                break;
            case ']':
                out += "%5D";
                break;
            case '{':
                out += "%7B";
                break;
            case '}':
                out += "%7D";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::vector<std::string> curl_args_catalog(const std::string& url) {
    return {"-4", "-k", "-s", "-L", "--connect-timeout", "6", "--max-time", "12", "-A", USER_AGENT_FULL, curl_url(url)};
}

std::vector<std::string> curl_args_poster(const std::string& url) {
    // Unlike the catalog fetch, -f makes curl fail on an HTTP error status instead of returning
    // the error page as a body.
    return {"-4",         "-k", "-s", "-f", "-L", "--connect-timeout", "5", "--max-time", "10", "-A", USER_AGENT_FULL,
            curl_url(url)};
}

std::vector<std::string> curl_args_manifest_primary(const std::string& url) {
    return {"-4", "-k", "-s", "-L", "--connect-timeout", "5", "--max-time", "10", curl_url(url)};
}

std::vector<std::string> curl_args_manifest_fallback() {
    // The fallback manifest URL is a fixed constant, so it is passed without curl_url.
    return {"-4", "-k", "-s", "-L", "--connect-timeout", "3", "--max-time", "6", UPDATE_FALLBACK_MANIFEST_URL};
}

std::vector<std::string> curl_args_update_download(const std::string& url) {
    return {"-4", "-k", "-s", "-L", "--connect-timeout", "10", "--max-time", "120", curl_url(url)};
}

std::vector<std::string> curl_args_extract(const std::string& base_url, const std::string& body) {
    return {"-k",
            "-s",
            "-X",
            "POST",
            curl_url(base_url + "/api/extract"),
            "-H",
            "Content-Type: application/json",
            "-d",
            body,
            "--connect-timeout",
            "4",
            "--max-time",
            "8"};
}

std::vector<std::string> curl_args_stream_playlist(const std::string& url) {
    return {"-k", "-s", "-L", "--connect-timeout", "5", "--max-time", "10", curl_url(url)};
}

std::vector<std::string> curl_args_proxy_relay(const std::string& url, const std::optional<std::string>& range) {
    // -N stops curl buffering the output, so a relay gets bytes as they arrive. -i puts the
    // response headers ahead of the body on stdout. There is no --max-time, so a long stream is
    // not cut off.
    std::vector<std::string> args{"-k", "-s", "-N", "-L", "-i", "--connect-timeout", "8", "-A", USER_AGENT_SHORT};
    if (range) args.insert(args.end(), {"-H", "Range: " + *range});
    args.push_back(curl_url(url));
    return args;
}

std::vector<std::string> curl_args_proxy_playlist(const std::string& url) {
    return {"-k", "-s", "-L", "--connect-timeout", "6", "--max-time", "12", "-A", USER_AGENT_SHORT, curl_url(url)};
}

std::vector<std::string> curl_args_proxy_segment(const std::string& url) {
    return {"-k", "-s", "-N", "-L", "-i", "--connect-timeout", "6", "-A", USER_AGENT_SHORT, curl_url(url)};
}

std::vector<std::string> curl_args_stream_probe(const std::string& url) {
    return {"-k", "-s", "-L", "-i", "--connect-timeout", "5", "--max-time", "10", curl_url(url)};
}

namespace {

std::vector<std::string> download_base() {
    // --speed-limit 1024 with --speed-time 30 aborts any transfer that stays below 1024 bytes per
    // second for 30 seconds.
    return {"-k", "-s", "-f", "-L", "--connect-timeout", "10", "--speed-limit", "1024", "--speed-time", "30",
            "-A", USER_AGENT_SHORT};
}

}  // namespace

std::vector<std::string> curl_args_download_playlist(const std::string& url) {
    std::vector<std::string> args = download_base();
    args.insert(args.end(), {"--max-time", "30", curl_url(url)});
    return args;
}

std::vector<std::string> curl_args_download_parts(const std::vector<std::pair<std::string, std::string>>& fetches,
                                                  uint64_t max_file_bytes) {
    std::vector<std::string> args = download_base();
    // After each transfer, -w writes that transfer's exit code on its own line to stderr. Because
    // each pair appends "-o file url", the n-th code belongs to the n-th fetch.
    args.insert(args.end(), {"--max-filesize", std::to_string(max_file_bytes), "-w", "%{stderr}%{exitcode}\\n"});
    for (const auto& [url, file] : fetches) args.insert(args.end(), {"-o", file, curl_url(url)});
    return args;
}

std::vector<std::string> curl_args_download_video(const std::string& url, uint64_t resume_offset,
                                                  uint64_t max_bytes) {
    std::vector<std::string> args = download_base();
    args.insert(args.end(), {"-i", "--max-filesize", std::to_string(max_bytes)});
    // -C is added only for a positive offset, so an offset of 0 fetches the whole file from the
    // start.
    if (resume_offset > 0) args.insert(args.end(), {"-C", std::to_string(resume_offset)});
    args.push_back(curl_url(url));
    return args;
}

bool is_fetchable_url(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace qz
