#include "shell/gtk/image_decoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "image_fixtures.hpp"

namespace tallyfin::shell {
namespace {

std::string fixture(const char* name) {
    std::ifstream in(std::string(TALLYFIN_FIXTURES) + "/shell/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

constexpr long long kLimit = 1 << 20;

// Red, half-transparent green; transparent blue, opaque dark grey.
const std::vector<unsigned char> kTwoByTwo = {255, 0, 0,   255, 0,  255, 0,  128,
                                              0,   0, 255, 0,   10, 20,  30, 255};

TEST(ImageDecoder, PngAndIcoGiveTheirExactPixels) {
    for (const char* name : {"two-by-two.png", "two-by-two.ico"}) {
        SCOPED_TRACE(name);
        Result<Image> image = gtk::decode_image_bytes(fixture(name), kLimit);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 2);
        EXPECT_EQ(image->height, 2);
        ASSERT_EQ(image->rgba.size(), 16u);
        // The ICO writer keeps colour under full transparency only approximately.
        for (std::size_t i = 0; i < 16; ++i) {
            if (i / 4 != 2) {
                EXPECT_EQ(image->rgba[i], kTwoByTwo[i]) << i;
            }
        }
        EXPECT_EQ(image->rgba[11], 0);
    }
}

TEST(ImageDecoder, JpegGetsAnOpaqueAlpha) {
    Result<Image> image = gtk::decode_image_bytes(fixture("four-by-three.jpg"), kLimit);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 3);
    ASSERT_EQ(image->rgba.size(), 48u);
    for (std::size_t i = 0; i < 48; i += 4) {
        EXPECT_NEAR(image->rgba[i], 0x33, 3);
        EXPECT_NEAR(image->rgba[i + 1], 0x66, 3);
        EXPECT_NEAR(image->rgba[i + 2], 0xcc, 3);
        EXPECT_EQ(image->rgba[i + 3], 255);
    }
}

TEST(ImageDecoder, RefusesDamagedForeignAndHugeImages) {
    Result<Image> corrupt = gtk::decode_image_bytes(fixture("corrupt.png"), kLimit);
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().rfind("The image cannot be read: ", 0), 0u) << corrupt.error();

    std::string png = fixture("two-by-two.png");
    EXPECT_FALSE(gtk::decode_image_bytes(png.substr(0, png.size() / 2), kLimit));
    EXPECT_FALSE(gtk::decode_image_bytes("", kLimit));

    for (std::string foreign : {std::string("GIF89a\x01\x00\x01\x00"), std::string("<svg/>"),
                                std::string("BM\x1e\x00\x00\x00")}) {
        Result<Image> refused = gtk::decode_image_bytes(foreign, kLimit);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "The image is not a PNG, JPEG or ICO image.");
    }

    Result<Image> huge = gtk::decode_image_bytes(png, 3);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(),
              "The image is too large: an image may have at most 3 pixels (width x height).");
}

// A picture past the bound is refused where its size is read, before its
// pixels are allocated or decoded: 400 megapixels in a 1.7 MB file take
// milliseconds, where decoding them takes seconds and 1.6 GB. The bound is
// wide so that a loaded machine never fails it.
TEST(ImageDecoder, RefusesAHugePictureBeforeDecodingIt) {
    const std::string huge = testing::png_of(20000, 20000, {0});
    // The first decode loads the image loaders themselves; that is not timed.
    ASSERT_TRUE(gtk::decode_image_bytes(fixture("two-by-two.png"), kLimit));
    const auto started = std::chrono::steady_clock::now();
    Result<Image> refused = gtk::decode_image_bytes(huge, 64LL * 1024 * 1024);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The image is too large: an image may have at most 64 megapixels (width x height).");
}

}  // namespace
}  // namespace tallyfin::shell
