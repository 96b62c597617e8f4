// HTTPS requests of the updater, made with libcurl: certificate and host
// name verified, HTTPS only (redirects included), bounded in time and size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report/result.hpp"

namespace tallyfin::shell {

struct FetchOptions {
    std::string url;
    // A certificate-authority file to trust instead of the system's store;
    // empty for the system's store.
    std::string ca_file;
    std::string user_agent;
    long connect_timeout_seconds = 10;
    // The whole transfer; 0 for no limit besides the stall limit below.
    long total_timeout_seconds = 30;
    // A transfer slower than this many bytes a second for that many seconds
    // is given up.
    long stall_bytes_per_second = 1;
    long stall_seconds = 30;
    std::uint64_t max_bytes = 1 << 20;
    int max_redirects = 5;
};

// What a download reports as it goes. `started` is called once, before the
// first chunk, with the length the server announced; `chunk` returns false
// to stop the transfer (for instance when the chunk could not be written).
struct FetchSink {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<bool(std::string_view chunk)> chunk;
};

// Makes libcurl ready; to be called on the main thread before any request.
void init_https();

// Fetches the answer's body into memory.
Result<std::string> https_get(const FetchOptions& options);

// Streams the answer's body to the sink.
Status https_fetch(const FetchOptions& options, const FetchSink& sink);

}  // namespace tallyfin::shell
