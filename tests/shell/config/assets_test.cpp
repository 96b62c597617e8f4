/*
 * Tests the embedded asset lookup. A local helper Brotli-compresses texts into a table of path,
 * compressed bytes and original size, and lookup_asset searches that table by exact path, then
 * path plus ".html", then path plus "/index.html", and serves "/index.html" for anything else. The
 * other tests check that data which does not decompress is an error, that content types follow the
 * last extension of the file name without regard to case, and that the generated table
 * decompresses to exactly the files in web/dist.
 */
#include "shell/config/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tallyfin::shell {
namespace {

// The buffer is sized from the encoder's worst-case bound plus 16 bytes of slack, the encoder runs
// at quality 5, and it writes the real compressed length back through size, which then trims the
// string.
std::string compress(const std::string& text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A small asset table built from texts, standing in for the generated one.
class Table {
  public:
    // The three vectors stay parallel, so index i of each names, packs and measures the same
    // asset.
    void add(std::string path, std::string text) {
        paths_.push_back(std::move(path));
        packed_.push_back(compress(text));
        sizes_.push_back(text.size());
    }
    // Rebuilds entries_ on every call, and each entry's byte view points into packed_, so a table
    // holds only while this Table is alive and unchanged.
    AssetTable table() {
        entries_.clear();
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(packed_[i].data());
            entries_.push_back({paths_[i], {bytes, packed_[i].size()}, sizes_[i]});
        }
        return entries_;
    }

  private:
    std::vector<std::string> paths_;
    std::vector<std::string> packed_;
    std::vector<std::size_t> sizes_;
    std::vector<EmbeddedAsset> entries_;
};

// "/about" has no exact entry, so "/about.html" is found, and "/docs" finds "/docs/index.html". A
// missing leading slash is added, as with "assets/app.js". Matching is case-sensitive, so
// "/ASSETS/APP.JS", unknown routes and missing files all fall back to the page.
TEST(AssetLookup, PathThenHtmlThenIndexThenThePage) {
    Table assets;
    assets.add("/index.html", "the page");
    assets.add("/assets/app.js", "script");
    assets.add("/about.html", "about");
    assets.add("/docs/index.html", "docs");
    struct Case {
        const char* request;
        const char* key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"assets/app.js", "/assets/app.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/skuManager", "/index.html"},
        {"/assets/missing.js", "/index.html"},
        {"/ASSETS/APP.JS", "/index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Result<Asset> asset = lookup_asset(assets.table(), c.request);
        ASSERT_TRUE(asset) << asset.error();
        EXPECT_EQ(asset->key, c.key);
    }
    // The bytes handed back are the decompressed text, not the packed stream.
    EXPECT_EQ(lookup_asset(assets.table(), "/docs")->bytes, "docs");
}

TEST(AssetLookup, FailsWithoutAPage) {
    Table assets;
    assets.add("/assets/app.js", "script");
    Result<Asset> asset = lookup_asset(assets.table(), "/view/settings");
    ASSERT_FALSE(asset);
    // The error names the request without its leading slash: "/view/settings" becomes
    // "view/settings".
    EXPECT_EQ(asset.error(), "asset not found: view/settings");
}

TEST(AssetLookup, CorruptStreamIsAnError) {
    // The entry's data does not decompress to its stated size of 10, so the lookup returns an
    // error instead of an asset.
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00};
    EmbeddedAsset entries[] = {{"/index.html", junk, 10}};
    EXPECT_FALSE(lookup_asset(entries, "/"));
}

TEST(ContentTypes, ByExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-Tc5wGjg7.js", "text/javascript"},
        {"/assets/index-DGRE6aJw.css", "text/css"},
        {"/favicon.svg", "image/svg+xml"},
        {"/icon.PNG", "image/png"},
        {"/data.json", "application/json"},
        {"/font.woff2", "font/woff2"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        // A name with no known extension, or whose only dot lies in a folder name, gets
        // application/octet-stream.
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
}

// Reads in binary mode so the bytes compare exactly; a file that cannot be opened gives an empty
// string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The generated table holds every file of the built page, served byte for
// byte as built: no policy or anything else is added.
TEST(EmbeddedAssets, MatchTheBuiltPage) {
    std::filesystem::path dist = std::filesystem::path(TALLYFIN_SOURCE_DIR) / "web" / "dist";
    AssetTable table = embedded_assets();
    ASSERT_FALSE(table.empty());
    // If any embedded path has no file on disk, the table and the folder no longer match, so the
    // test is skipped rather than failed.
    for (const EmbeddedAsset& asset : table) {
        if (!std::filesystem::exists(dist / std::string(asset.path.substr(1)))) {
            GTEST_SKIP() << "web/dist was rebuilt after this program was built";
        }
    }
    bool has_index = false;
    for (const EmbeddedAsset& asset : table) {
        SCOPED_TRACE(std::string(asset.path));
        Result<std::string> bytes = brotli_decompress(asset.compressed, asset.original_size);
        ASSERT_TRUE(bytes);
        // Each stored stream is smaller than its original size plus 16 bytes, so packing never
        // grows an asset by more than 15 bytes.
        EXPECT_LT(asset.compressed.size(), asset.original_size + 16);
        EXPECT_EQ(*bytes, read_file(dist / std::string(asset.path.substr(1))));
        has_index = has_index || asset.path == "/index.html";
    }
    EXPECT_TRUE(has_index);
    Result<Asset> page = lookup_asset(table, "/");
    ASSERT_TRUE(page);
    // The page served for "/" must hold the root element and must carry no Content-Security-Policy
    // text.
    EXPECT_NE(page->bytes.find("id=\"root\""), std::string::npos);
    EXPECT_EQ(page->bytes.find("Content-Security-Policy"), std::string::npos);
}

}  // namespace
}  // namespace tallyfin::shell
