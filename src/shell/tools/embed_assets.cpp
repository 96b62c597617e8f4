// Build tool: writes a C++ source that holds every file of the built page,
// brotli-compressed, and the window icon as raw RGBA pixels.
//   embed_assets <dist folder> <icon.png> <output.cpp>
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string compress(const std::string& bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) {
        size = bytes.size() + 1024;
    }
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(size);
    return out;
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "alignas(16) const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) {
            out << "\n   ";
        }
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    if (bytes.empty()) {
        out << " 0";
    }
    out << "\n};\n";
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string icon_rgba(const char* path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (pixbuf == nullptr) {
        std::fprintf(stderr, "embed_assets: %s\n", error != nullptr ? error->message : path);
        g_clear_error(&error);
        return {};
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    int width = gdk_pixbuf_get_width(rgba);
    int height = gdk_pixbuf_get_height(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::string out;
    if (width == 32 && height == 32) {
        for (int y = 0; y < height; ++y) {
            out.append(reinterpret_cast<const char*>(pixels + y * stride),
                       static_cast<std::size_t>(width * 4));
        }
    } else {
        std::fprintf(stderr, "embed_assets: the window icon must be 32 x 32\n");
    }
    g_object_unref(rgba);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: embed_assets <dist folder> <icon.png> <output.cpp>\n");
        return 2;
    }
    fs::path dist = argv[1];
    if (!fs::exists(dist / "index.html")) {
        std::fprintf(stderr, "embed_assets: %s has no index.html; build the page first\n", argv[1]);
        return 1;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());

    std::string icon = icon_rgba(argv[2]);
    if (icon.size() != 32 * 32 * 4) {
        return 1;
    }

    std::ostringstream out;
    out << "// Generated from the built page by embed_assets; do not edit.\n"
        << "#include \"shell/config/assets.hpp\"\n#include \"shell/config/context.hpp\"\n\n"
        << "namespace tallyfin::shell {\n\nnamespace {\n\n";
    std::vector<std::string> keys;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> original;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string bytes = read_file(files[i]);
        std::string packed = compress(bytes);
        if (packed.empty() && !bytes.empty()) {
            std::fprintf(stderr, "embed_assets: cannot compress %s\n", files[i].c_str());
            return 1;
        }
        write_bytes(out, "kAsset" + std::to_string(i), packed);
        keys.push_back("/" + fs::relative(files[i], dist).generic_string());
        sizes.push_back(packed.size());
        original.push_back(bytes.size());
    }
    write_bytes(out, "kIcon", icon);
    out << "\nconst EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {" << cpp_string(keys[i]) << ", {kAsset" << i << ", " << sizes[i] << "}, "
            << original[i] << "},\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "AssetTable embedded_assets() { return kAssets; }\n\n"
        << "std::span<const unsigned char> embedded_window_icon() { return kIcon; }\n\n"
        << "}  // namespace tallyfin::shell\n";

    std::string text = out.str();
    fs::path target = argv[3];
    if (fs::exists(target) && read_file(target) == text) {
        return 0;
    }
    std::ofstream(target, std::ios::binary) << text;
    return 0;
}
