// Images made in the test, of any size, with little memory: a PNG of rows
// of one pixel value, and the headers of PNG, JPEG and ICO images that
// claim a size (with no pixels after them).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tallyfin::shell::testing {

inline void put_big_endian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

inline void put_little_endian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

inline void png_chunk(std::string& out, const char* type, const std::string& data) {
    put_big_endian32(out, static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    put_big_endian32(
        out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                              static_cast<uInt>(typed.size()))));
}

inline std::string png_ihdr(std::uint32_t width, std::uint32_t height, int colour_type) {
    std::string ihdr;
    put_big_endian32(ihdr, width);
    put_big_endian32(ihdr, height);
    ihdr += static_cast<char>(8);  // bits a sample
    ihdr += static_cast<char>(colour_type);
    ihdr += std::string(3, '\0');  // compression, filter, interlace
    return ihdr;
}

// A whole PNG whose every pixel is `pixel` (one byte for grey, colour type
// 0; four for RGBA, colour type 6). A picture of 400 megapixels of one grey
// compresses to 1.7 MB.
inline std::string png_of(std::uint32_t width, std::uint32_t height,
                          const std::vector<std::uint8_t>& pixel) {
    const int colour_type = pixel.size() == 4 ? 6 : 0;
    std::string row(1 + static_cast<std::size_t>(width) * pixel.size(), '\0');
    for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t i = 0; i < pixel.size(); ++i) {
            row[1 + x * pixel.size() + i] = static_cast<char>(pixel[i]);
        }
    }
    z_stream stream{};
    deflateInit(&stream, 1);
    std::string compressed;
    std::vector<unsigned char> out(1 << 20);
    for (std::uint32_t y = 0; y < height; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = static_cast<uInt>(row.size());
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()),
                              out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    std::string png = "\x89PNG\r\n\x1a\n";
    png_chunk(png, "IHDR", png_ihdr(width, height, colour_type));
    png_chunk(png, "IDAT", compressed);
    png_chunk(png, "IEND", "");
    return png;
}

// The signature and IHDR of a PNG, and nothing else.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    png_chunk(png, "IHDR", png_ihdr(width, height, 6));
    return png;
}

// The start of a JPEG: a comment segment, then the frame header.
inline std::string jpeg_header(std::uint32_t width, std::uint32_t height) {
    std::string jpeg = "\xff\xd8";
    jpeg += "\xff\xfe";
    jpeg += std::string("\x00\x06", 2) + "note";
    jpeg += "\xff\xc0";
    jpeg += std::string("\x00\x11\x08", 3);
    jpeg += static_cast<char>(height >> 8);
    jpeg += static_cast<char>(height & 0xff);
    jpeg += static_cast<char>(width >> 8);
    jpeg += static_cast<char>(width & 0xff);
    jpeg += std::string(10, '\x01');
    return jpeg;
}

// An ICO of one picture whose directory says 16 x 16, and whose picture is
// `picture` (a PNG, or the bitmap header below).
inline std::string ico_of(const std::string& picture) {
    std::string ico = std::string("\0\0\1\0\1\0", 6);
    ico += "\x10\x10";
    ico += std::string("\0\0\1\0\x20\0", 6);
    put_little_endian(ico, static_cast<std::uint32_t>(picture.size()), 4);
    put_little_endian(ico, 22, 4);
    return ico + picture;
}

// A bitmap header of an icon picture: its height counts the mask too.
inline std::string icon_bitmap_header(std::uint32_t width, std::uint32_t height) {
    std::string header;
    put_little_endian(header, 40, 4);
    put_little_endian(header, width, 4);
    put_little_endian(header, height * 2, 4);
    put_little_endian(header, 1, 2);
    put_little_endian(header, 32, 2);
    header += std::string(24, '\0');
    return header;
}

}  // namespace tallyfin::shell::testing
