/*
 * Fetches an HTTPS answer with libcurl, either streamed to a caller's FetchSink (https_fetch) or
 * collected into a string (https_get). https_fetch sets up one easy handle with HTTPS-only,
 * verified, time-bounded and size-bounded options, and points libcurl's write callback at a
 * Transfer on its stack. on_body counts the bytes, calls the sink's started hook once through
 * start, and passes each chunk on. When libcurl fails, the result code and the Transfer's flags
 * pick a plain sentence for the seller, while libcurl's own text goes to standard error.
 * init_https must run before any request, and https_fetch calls it as well.
 */
#include "shell/updates/https_fetch.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace tallyfin::shell {

namespace {

// State shared by https_fetch and the write callback for one request. It lives on https_fetch's
// stack, so it is valid only during curl_easy_perform. too_large and sink_stopped record why
// on_body refused a chunk, because libcurl reports both as the same CURLE_WRITE_ERROR.
struct Transfer {
    const FetchOptions* options = nullptr;
    const FetchSink* sink = nullptr;
    CURL* curl = nullptr;
    std::uint64_t received = 0;
    bool started = false;
    bool too_large = false;
    bool sink_stopped = false;
};

// Tells the sink once that the body begins, with the length libcurl read from the headers. libcurl
// gives -1 when no length was announced, and that becomes nullopt. The started flag is set even
// when the sink has no started hook, so later calls return at once.
void start(Transfer& transfer) {
    if (transfer.started) {
        return;
    }
    transfer.started = true;
    if (!transfer.sink->started) {
        return;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
        transfer.sink->started(static_cast<std::uint64_t>(length));
    } else {
        transfer.sink->started(std::nullopt);
    }
}

// libcurl's write callback, with size * count bytes in data. Returning any count other than the
// one received makes libcurl end the transfer with CURLE_WRITE_ERROR. Example with max_bytes
// 1048576: after 1040000 bytes, a 16384-byte chunk would make 1056384, so it is refused and none
// of it is counted or passed on.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Runs before the size check, so the sink hears started even when the very first chunk is
    // refused.
    start(transfer);
    if (transfer.received + bytes > transfer.options->max_bytes) {
        transfer.too_large = true;
        return 0;
    }
    transfer.received += bytes;
    // An empty chunk is not passed on, and a sink without a chunk hook accepts every chunk.
    if (bytes > 0 && transfer.sink->chunk && !transfer.sink->chunk(std::string_view(data, bytes))) {
        transfer.sink_stopped = true;
        return 0;
    }
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

void init_https() {
    static std::once_flag once;
    // call_once runs curl_global_init only once, even when several threads reach here.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Status https_fetch(const FetchOptions& options, const FetchSink& sink) {
    init_https();
    // The deleter runs curl_easy_cleanup on every return below.
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        return make_error("the connection could not be prepared");
    }
    Transfer transfer;
    transfer.options = &options;
    transfer.sink = &sink;
    transfer.curl = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, options.url.c_str());
    // Only https is allowed, for the first request and for each redirect. A redirect elsewhere
    // ends with CURLE_UNSUPPORTED_PROTOCOL, which is told apart below.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl check that the certificate names the host.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());
    }
    // Keeps libcurl from using signals for its timeouts, since those would reach the whole
    // process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, options.total_timeout_seconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options.stall_bytes_per_second);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
    // libcurl's own size limit, reported as CURLE_FILESIZE_EXCEEDED; on_body counts the bytes as
    // well.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    // An HTTP status of 400 or more ends the request with CURLE_HTTP_RETURNED_ERROR instead of
    // passing an error page to the sink.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    if (!options.user_agent.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    // The status is read even on failure, for the HTTP error message; it stays 0 when no answer
    // came.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        // The library's own words are for whoever reads standard error; the
        // text for the seller says it plainly below.
        std::fprintf(stderr, "update request %s failed: %s (%s)\n", options.url.c_str(),
                     error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code),
                     curl_easy_strerror(code));
    }
    switch (code) {
        case CURLE_OK:
            // A body of zero bytes never calls on_body, so started is sent here instead.
            start(transfer);
            return {};
        case CURLE_HTTP_RETURNED_ERROR:
            return make_error("the update server answered with HTTP status " +
                              std::to_string(status) + " for " + options.url);
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected = 0;
            curl_off_t elapsed = 0;
            curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
            curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &elapsed);
            // A connect time of 0 means no connection was made, so the connect timeout is what ran
            // out.
            if (connected == 0) {
                return make_error("the update server did not answer within " +
                                  std::to_string(options.connect_timeout_seconds) + " seconds");
            }
            // The stall limit ends a transfer before the overall limit.
            if (options.total_timeout_seconds == 0 ||
                elapsed + 500000 < curl_off_t{options.total_timeout_seconds} * 1000000) {
                // Reached when the transfer ended at least half a second before the overall limit;
                // elapsed is in microseconds. With a 30-second limit, 12.3 s elapsed gives
                // 12800000 < 30000000, which counts as a stall. 29.7 s gives 30200000, which is
                // not less, so the overall-limit message below is used.
                long rate = options.stall_bytes_per_second;
                // A rate of 2048 reads as "2 KB", and 1500 reads as "1500 bytes".
                std::string pace = rate % 1024 == 0 ? std::to_string(rate / 1024) + " KB"
                                                    : std::to_string(rate) + " bytes";
                return make_error("the transfer slowed to less than " + pace + " a second for " +
                                  std::to_string(options.stall_seconds) + " seconds");
            }
            return make_error("the update server's answer took longer than " +
                              std::to_string(options.total_timeout_seconds) + " seconds");
        }
        case CURLE_FILESIZE_EXCEEDED:
            return make_error("the update server's answer is larger than " +
                              megabytes_text(options.max_bytes));
        case CURLE_WRITE_ERROR:
            // These flags come from on_body. A write error with neither flag set falls through to
            // the numbered message at the end.
            if (transfer.too_large) {
                return make_error("the update server's answer is larger than " +
                                  megabytes_text(options.max_bytes));
            }
            if (transfer.sink_stopped) {
                return make_error("the download was stopped");
            }
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return make_error(
                "the update server sent the request on to an address that is not HTTPS, and "
                "updates are only fetched over HTTPS");
        case CURLE_TOO_MANY_REDIRECTS:
            return make_error("the update server sent the request on more than " +
                              std::to_string(options.max_redirects) + " times");
        case CURLE_PEER_FAILED_VERIFICATION:
            return make_error(
                "the update server could not show a certificate that this computer trusts for "
                "it");
        case CURLE_SSL_CACERT_BADFILE:
            return make_error(
                "the certificates this computer trusts could not be read, so the update server "
                "could not be checked");
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return make_error(
                "the update server's name could not be looked up; is this computer connected "
                "to the internet?");
        case CURLE_COULDNT_CONNECT:
            return make_error(
                "no connection to the update server could be made; is this computer connected "
                "to the internet?");
        case CURLE_SSL_CONNECT_ERROR:
            return make_error("no secure connection to the update server could be made");
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return make_error("the connection to the update server broke off");
        default:
            break;
    }
    // Codes not named above, including a write error with no flag set, end here with libcurl's
    // error number.
    return make_error("the update server could not be reached (error " +
                      std::to_string(static_cast<int>(code)) + ")");
}

// Sizes are in MB of 1048576 bytes. 2097152 gives "2 MB". 1572864 gives tenths = (15728640 +
// 524288) / 1048576 = 15, so "1.5 MB". 1000 bytes rounds to 0 tenths and shows as "0.1 MB".
std::string megabytes_text(std::uint64_t bytes) {
    constexpr std::uint64_t mb = 1 << 20;
    if (bytes % mb == 0) {
        return std::to_string(bytes / mb) + " MB";
    }
    // One decimal, rounded; small sizes still show as a fraction of a MB.
    std::uint64_t tenths = (bytes * 10 + mb / 2) / mb;
    if (tenths == 0) {
        tenths = 1;
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// Collects the body through a sink whose chunk hook appends and never stops, so only max_bytes
// bounds it. The fetch function is passed in, and when it fails any partial body is dropped and
// its error returned.
Result<std::string> https_get(const FetchOptions& options, const Fetch& fetch) {
    std::string body;
    FetchSink sink;
    sink.chunk = [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    if (Status fetched = fetch(options, sink); !fetched) {
        return fetched.take_error();
    }
    return body;
}

}  // namespace tallyfin::shell
