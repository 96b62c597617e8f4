// The page's built files, kept in the program brotli-compressed, and the
// lookup that serves them to the web view by request path.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "report/result.hpp"

namespace tallyfin::shell {

// One embedded file: its key ("/index.html", "/assets/...") and its bytes
// as a standard brotli stream.
struct EmbeddedAsset {
    std::string_view path;
    std::span<const unsigned char> compressed;
    std::size_t original_size = 0;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The table generated from web/dist at build time.
AssetTable embedded_assets();

// A served file: the decompressed bytes and the key that matched.
struct Asset {
    std::string key;
    std::string bytes;
};

// Looks a request path up: the path itself, then with ".html" appended, then
// with "/index.html" appended, then "index.html"; "/" and "" mean
// "index.html". Fails with "asset not found: {path}" when none exists.
Result<Asset> lookup_asset(AssetTable table, std::string_view request_path);

// The content type of a served file, chosen by the extension of its key.
std::string_view content_type_for(std::string_view path);

// Decompresses one brotli stream of known size.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                      std::size_t original_size);

}  // namespace tallyfin::shell
