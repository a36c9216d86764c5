#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz {

inline constexpr const char* USER_AGENT_FULL = "Mozilla/5.0 (Linux; Android 10; TrimUI) AppleWebKit/537.36";
inline constexpr const char* USER_AGENT_SHORT = "Mozilla/5.0";
inline constexpr const char* UPDATE_FALLBACK_MANIFEST_URL = "http://127.0.0.1:4549/ota/qz-nuvalto.json";

// The URL as curl must get it: curl reads "[1-4]" and "{a,b}" as globs (several
// transfers, each with its own --max-time; an unbalanced brace fails), so
// those four characters are percent-encoded. The brackets of an IPv6 host
// literal stay. Every URL below passes through it.
std::string curl_url(const std::string& url);

// The one table of curl argument sets; each returns the arguments in the
// order curl gets them (the program name not included).
std::vector<std::string> curl_args_catalog(const std::string& url);
std::vector<std::string> curl_args_poster(const std::string& url);
std::vector<std::string> curl_args_manifest_primary(const std::string& url);
std::vector<std::string> curl_args_manifest_fallback();
// The package goes to standard output, where the installer counts it against
// its cap while it arrives (a file of curl's own could fill memory first).
std::vector<std::string> curl_args_update_download(const std::string& url);
std::vector<std::string> curl_args_extract(const std::string& base_url, const std::string& body);
std::vector<std::string> curl_args_stream_playlist(const std::string& url);
// The relays print the answer's heads in front of the body ("-i"): the proxy
// passes the status and range fields on, and tells a playlist by its answer.
// range: the client's "bytes=..." to ask the upstream for.
std::vector<std::string> curl_args_proxy_relay(const std::string& url, const std::optional<std::string>& range);
std::vector<std::string> curl_args_proxy_playlist(const std::string& url);
std::vector<std::string> curl_args_proxy_segment(const std::string& url);
// The hardware player's copy of a stream whose URL does not tell whether it
// is a playlist: heads in front ("-i"), so the answer decides.
std::vector<std::string> curl_args_stream_probe(const std::string& url);

// Downloads for offline viewing. The body goes to standard output, which the
// download worker reads through a pipe, so a curl whose reader has died
// ends at its next write. A stalled transfer (under 1 KB/s for 30 s) ends
// instead of a time limit, which no multi-gigabyte file could meet.
// A playlist (or an extraction-sized text) is small and bounded in time.
std::vector<std::string> curl_args_download_playlist(const std::string& url);
// Several files in one run, each (url, file) written straight into its
// file; after each transfer curl prints its exit code on a line of its own,
// on its standard error (which it does not hold back).
// max_file_bytes: the limit of each file's announced size.
std::vector<std::string> curl_args_download_parts(const std::vector<std::pair<std::string, std::string>>& fetches,
                                                  uint64_t max_file_bytes);
// A whole video file, its response headers first (-i) so that its size is
// known, resumed from resume_offset when that is above 0.
std::vector<std::string> curl_args_download_video(const std::string& url, uint64_t resume_offset,
                                                  uint64_t max_bytes);

// Only http:// and https:// URLs are ever handed to curl: anything else (a
// value starting with "-" would be read as an option) fails like a curl that
// exited non-zero.
bool is_fetchable_url(const std::string& url);

}  // namespace qz
