/*
 * Reads minisign public keys and signatures, and checks data against them with libsodium's
 * Ed25519. A key is base64 of 42 bytes: the letters "Ed", an 8-byte key id and the 32-byte public
 * key. A signature file has four lines: an untrusted comment; base64 of 74 bytes ("Ed" or "ED",
 * then the key id, then a 64-byte signature); a trusted comment; and base64 of a 64-byte global
 * signature over the signature and the trusted comment. Either text may also arrive whole as
 * base64. Parsing checks only the shape, and verify_minisign does the cryptography.
 */
#include "shell/updates/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace tallyfin::shell {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) {
            std::abort();  // libsodium cannot run without a random source
        }
    });
}

// Decodes the whole text or fails. Whitespace is skipped. out is first sized to the text's length,
// which no decoded result exceeds, then cut to what was decoded. Decoding that stops before the
// end of the text counts as failure.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.empty()) {
        return false;
    }
    out.assign(text.size(), 0);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return false;
    }
    out.resize(length);
    return true;
}

// Splits on \n, drops a \r before it, and drops empty lines at the end, so "a\r\nb\n\n" gives two
// lines. Empty lines in the middle stay and change the line count.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The text itself when it already reads as minisign's, else its base64.
bool unwrap(std::string_view text, std::string& out) {
    if (starts_with(text, kUntrusted)) {
        out = std::string(text);
        return true;
    }
    // Text that does not start with the untrusted comment is tried as base64 of a whole file. It
    // is accepted only if the decoded text starts with that comment.
    std::vector<std::uint8_t> bytes;
    if (!decode_base64(text, bytes)) {
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return starts_with(out, kUntrusted);
}

Result<MinisignPublicKey> key_from_line(std::string_view line) {
    std::vector<std::uint8_t> bytes;
    // Any length other than 42 is refused before the algorithm letters are looked at.
    if (!decode_base64(line, bytes) || bytes.size() != 42) {
        return make_error("the update key cannot be read");
    }
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        return make_error("the update key is not an Ed25519 minisign key");
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(key.key.data(), bytes.data() + 10, 32);
    return key;
}

}  // namespace

// A key file has the untrusted comment on line one and the key on line two. Text that is not such
// a file is read as a bare base64 key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    std::string unwrapped;
    if (unwrap(text, unwrapped)) {
        std::vector<std::string_view> lines = split_lines(unwrapped);
        if (lines.size() != 2) {
            return make_error("the update key cannot be read");
        }
        return key_from_line(lines[1]);
    }
    return key_from_line(text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    auto malformed = [] { return make_error("its signature cannot be read"); };
    std::string unwrapped;
    if (!unwrap(text, unwrapped)) {
        return malformed();
    }
    std::vector<std::string_view> lines = split_lines(unwrapped);
    // The trusted comment must be line three. Its text after the prefix is kept because the global
    // signature covers it.
    if (lines.size() != 4 || !starts_with(lines[2], kTrusted)) {
        return malformed();
    }
    std::vector<std::uint8_t> bytes;
    if (!decode_base64(lines[1], bytes) || bytes.size() != 74 || bytes[0] != 'E' ||
        (bytes[1] != 'd' && bytes[1] != 'D')) {
        return malformed();
    }
    MinisignSignature signature;
    // The letter 'D' marks a signature over a BLAKE2b hash of the data instead of over the data
    // itself.
    signature.prehashed = bytes[1] == 'D';
    std::memcpy(signature.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(signature.signature.data(), bytes.data() + 10, 64);
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    // bytes is reused here, and the global signature line must decode to exactly 64 bytes.
    if (!decode_base64(lines[3], bytes) || bytes.size() != 64) {
        return malformed();
    }
    std::memcpy(signature.global_signature.data(), bytes.data(), 64);
    return signature;
}

// Writes the key id in upper-case hex from its last byte to its first: bytes 01 02 … 08 give
// "0807060504030201".
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = key_id.size(); i-- > 0;) {
        out += digits[key_id[i] >> 4];
        out += digits[key_id[i] & 15];
    }
    return out;
}

Status verify_minisign(std::string_view data, const MinisignSignature& signature,
                       const MinisignPublicKey& key) {
    init_sodium();
    // A different key id is reported by name before any signature is checked.
    if (signature.key_id != key.key_id) {
        return make_error("it is signed with the key " + minisign_key_id_text(signature.key_id) +
                          ", and this program trusts only the key " +
                          minisign_key_id_text(key.key_id));
    }
    std::string_view message = data;
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // crypto_generichash at its largest output, 64 bytes, is BLAKE2b-512; a prehashed signature is
    // checked against that digest.
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        message = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    if (crypto_sign_verify_detached(signature.signature.data(),
                                    reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.key.data()) != 0) {
        return make_error("its signature does not match the file");
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment text, so
    // a changed comment fails here.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0) {
        return make_error("the trusted comment of its signature was not signed");
    }
    return {};
}

// Reads the whole file into memory in 64 KiB reads, retries reads cut short by a signal, and
// closes the descriptor on every path before checking.
Status verify_minisign_file(const std::string& path, const MinisignSignature& signature,
                            const MinisignPublicKey& key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return make_error("could not read " + path + ": " + std::strerror(errno));
    }
    std::string data;
    char buffer[1 << 16];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return make_error("could not read " + path + ": " + std::strerror(error));
        }
        if (got == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return verify_minisign(data, signature, key);
}

}  // namespace tallyfin::shell
