/*
 * Answers asset requests from the table of brotli-compressed files built into the program. A
 * request path is matched to a table key with fallbacks, the matching entry is decompressed on
 * each lookup, and the content type comes from the extension. Keys are found by a linear scan for
 * an exact match.
 */
#include "shell/config/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tallyfin::shell {

namespace {

const EmbeddedAsset* find_asset(AssetTable table, std::string_view key) {
    for (const EmbeddedAsset& asset : table) {
        if (asset.path == key) {
            return &asset;
        }
    }
    return nullptr;
}

// Only a dot after the last slash counts, so "a/b.tar.gz" gives "gz" and "dir.v1/file" gives
// nothing.
std::string_view extension_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}

// Only `a` is lowered; `b` is compared as it is, so it must already be lowercase, as every
// extension in the table is.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                      std::size_t original_size) {
    // `decoded` goes in as the buffer's capacity and comes back as the bytes written. A stream
    // needing more room fails to decode, and one yielding fewer bytes fails the size check.
    std::string out(original_size, '\0');
    std::size_t decoded = original_size;
    BrotliDecoderResult result =
        BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != original_size) {
        return make_error("the embedded asset is not a valid brotli stream");
    }
    return out;
}

Result<Asset> lookup_asset(AssetTable table, std::string_view request_path) {
    std::string path(request_path);
    // Strips one leading slash and treats an empty path as the start page.
    if (!path.empty() && path.front() == '/') {
        path.erase(0, 1);
    }
    if (path.empty()) {
        path = "index.html";
    }
    // Keys are tried in order: "settings" looks for "/settings", "/settings.html",
    // "/settings/index.html" and then "/index.html". Any unmatched path therefore gets the start
    // page when one is embedded.
    const std::array<std::string, 4> keys = {"/" + path, "/" + path + ".html",
                                             "/" + path + "/index.html", "/index.html"};
    for (const std::string& key : keys) {
        if (const EmbeddedAsset* asset = find_asset(table, key)) {
            // The first key found decides the result: if it fails to decompress, later keys are
            // not tried.
            Result<std::string> bytes = brotli_decompress(asset->compressed, asset->original_size);
            if (!bytes) {
                return make_error(bytes.error() + ": " + key);
            }
            return Asset{key, std::move(bytes).value()};
        }
    }
    return make_error("asset not found: " + path);
}

std::string_view content_type_for(std::string_view path) {
    struct Entry {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array<Entry, 20> kTypes = {{
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"},  {"svg", "image/svg+xml"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},          {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},
    }};
    std::string_view extension = extension_of(path);
    for (const Entry& entry : kTypes) {
        if (equals_ignoring_ascii_case(extension, entry.extension)) {
            return entry.type;
        }
    }
    // Also reached for paths with no extension, since no table entry is empty. The match ignores
    // case, so "LOGO.PNG" gets image/png.
    return "application/octet-stream";
}

}  // namespace tallyfin::shell
