#include "shell/updates/https_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tallyfin::shell {

namespace {

struct Transfer {
    const FetchOptions* options = nullptr;
    const FetchSink* sink = nullptr;
    CURL* curl = nullptr;
    std::uint64_t received = 0;
    bool started = false;
    bool too_large = false;
    bool sink_stopped = false;
};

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

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    start(transfer);
    if (transfer.received + bytes > transfer.options->max_bytes) {
        transfer.too_large = true;
        return 0;
    }
    transfer.received += bytes;
    if (bytes > 0 && transfer.sink->chunk && !transfer.sink->chunk(std::string_view(data, bytes))) {
        transfer.sink_stopped = true;
        return 0;
    }
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

std::string size_text(std::uint64_t bytes) {
    return std::to_string(bytes) + " bytes";
}

}  // namespace

void init_https() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Status https_fetch(const FetchOptions& options, const FetchSink& sink) {
    init_https();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        return make_error("Could not start a connection to the update server.");
    }
    Transfer transfer;
    transfer.options = &options;
    transfer.sink = &sink;
    transfer.curl = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, options.total_timeout_seconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options.stall_bytes_per_second);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    if (!options.user_agent.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    switch (code) {
        case CURLE_OK:
            start(transfer);
            return {};
        case CURLE_HTTP_RETURNED_ERROR:
            return make_error("The update server answered with HTTP status " +
                              std::to_string(status) + " for " + options.url + ".");
        case CURLE_OPERATION_TIMEDOUT:
            return make_error("The update server did not answer in time: " + detail);
        case CURLE_FILESIZE_EXCEEDED:
            return make_error("The update server's answer is larger than " +
                              size_text(options.max_bytes) + ".");
        case CURLE_WRITE_ERROR:
            if (transfer.too_large) {
                return make_error("The update server's answer is larger than " +
                                  size_text(options.max_bytes) + ".");
            }
            if (transfer.sink_stopped) {
                return make_error("Could not store the update while downloading it.");
            }
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return make_error("The update server may only be reached over HTTPS: " + detail);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return make_error("The update server's certificate could not be verified: " + detail);
        default:
            break;
    }
    return make_error("Could not reach the update server: " + detail);
}

Result<std::string> https_get(const FetchOptions& options) {
    std::string body;
    FetchSink sink;
    sink.chunk = [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    if (Status fetched = https_fetch(options, sink); !fetched) {
        return fetched.take_error();
    }
    return body;
}

}  // namespace tallyfin::shell
