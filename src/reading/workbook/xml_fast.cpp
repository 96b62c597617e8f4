// An in-place XML scanner for the large parts (worksheets). Written by hand
// because it must be fast: it runs several times faster than expat by
// cutting names and values out of the buffer itself (NUL-terminating and
// decoding them where they lie) instead of copying them. It gives the same
// events as parse_xml, refuses document types the same way, and hands
// documents in encodings other than UTF-8 to expat.
#include <cstring>
#include <vector>

#include "reading/workbook/backends.hpp"

namespace tallyfin {
namespace {

// Only the four XML white-space bytes count; every other byte, including other control bytes, ends
// a name.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Drops any prefix up to the last colon, so "x:row" gives "row", a name with no colon comes back
// whole and "a:" gives an empty view.
std::string_view local_part(const char* name, std::size_t length) {
    // Names are short: a plain loop beats memchr here.
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (name[i] == ':')
            start = i + 1;
    }
    return std::string_view(name + start, length - start);
}

// The first `c` in [p, end), or end. Texts and values between tags are
// mostly a few bytes long, where a loop beats memchr's set-up.
inline char* find_char(char* p, char* end, char c) {
    while (p < end && *p != c)
        ++p;
    return p;
}

// Writes one to four bytes. The caller must give a code point no higher than 0x10FFFF and outside
// the surrogate range, which decode checks first.
char* put_utf8(char* out, unsigned long code) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Decodes references and line ends in [begin, end) in place; returns the new
// end, or null on an undefined or malformed reference. In attribute values
// every white-space character becomes a space, as XML asks.
char* decode(char* begin, char* end, bool attribute) {
    // The output pointer trails p. Each reference is at least as long as the bytes it yields
    // ("&#128;" is six bytes for a two-byte character) and CR LF yields one byte, so writing in
    // place never overtakes unread input.
    char* out = begin;
    for (char* p = begin; p < end;) {
        char c = *p;
        if (c == '&') {
            // A reference must close before end, so "&amp" at the very end of a value is rejected.
            char* semi = static_cast<char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
            if (semi == nullptr)
                return nullptr;
            std::string_view ref(p + 1, static_cast<std::size_t>(semi - p - 1));
            if (ref == "amp") {
                *out++ = '&';
            } else if (ref == "lt") {
                *out++ = '<';
            } else if (ref == "gt") {
                *out++ = '>';
            } else if (ref == "quot") {
                *out++ = '"';
            } else if (ref == "apos") {
                *out++ = '\'';
            } else if (ref.size() >= 2 && ref[0] == '#') {
                // Only a lowercase 'x' marks hex, so "&#X41;" fails on the 'X'. Example: "&#x41;"
                // starts at k = 2, gives code 0x41 and writes 'A'.
                unsigned long code = 0;
                bool hex = ref[1] == 'x';
                std::size_t k = hex ? 2 : 1;
                // Rejects "&#x;" and similar references with no digits.
                if (k >= ref.size())
                    return nullptr;
                for (; k < ref.size(); ++k) {
                    char d = ref[k];
                    unsigned digit;
                    if (d >= '0' && d <= '9') {
                        digit = static_cast<unsigned>(d - '0');
                    } else if (hex && d >= 'a' && d <= 'f') {
                        digit = static_cast<unsigned>(d - 'a' + 10);
                    } else if (hex && d >= 'A' && d <= 'F') {
                        digit = static_cast<unsigned>(d - 'A' + 10);
                    } else {
                        return nullptr;
                    }
                    code = code * (hex ? 16 : 10) + digit;
                    // Checking after every digit keeps a long run of digits from overflowing code.
                    if (code > 0x10FFFF)
                        return nullptr;
                }
                // Code point zero and the surrogates are refused here, so put_utf8 only gets code
                // points it can encode.
                if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
                    return nullptr;
                out = put_utf8(out, code);
            } else {
                return nullptr;
            }
            p = semi + 1;
        } else if (c == '\r') {
            *out++ = attribute ? ' ' : '\n';
            // A CR LF pair and a lone CR each become a single byte.
            p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
        } else {
            *out++ = (attribute && (c == '\t' || c == '\n')) ? ' ' : c;
            ++p;
        }
    }
    // Bytes between the returned pointer and the old end are left unchanged; callers use only the
    // returned length.
    return out;
}

// A quick first pass, so that text with no '&' or CR is passed on without being rewritten.
bool needs_decoding(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) {
        if (*p == '&' || *p == '\r')
            return true;
    }
    return false;
}

// True when the XML declaration names an encoding other than UTF-8.
bool declares_other_encoding(std::string_view doc) {
    // A UTF-16 byte-order mark in either byte order counts as another encoding.
    if (doc.size() >= 2 &&
        ((doc[0] == '\xFE' && doc[1] == '\xFF') || (doc[0] == '\xFF' && doc[1] == '\xFE'))) {
        return true;
    }
    // With no declaration the document is taken as UTF-8.
    if (doc.substr(0, 5) != "<?xml")
        return false;
    // When there is no "?>", close is npos and decl takes the rest of the view it was given.
    std::size_t close = doc.find("?>");
    std::string_view decl = doc.substr(0, close);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return false;
    std::size_t quote = decl.find_first_of("\"'", at);
    // An encoding with no quoted name is sent to expat, which then decides.
    if (quote == std::string_view::npos)
        return true;
    std::size_t end = decl.find(decl[quote], quote + 1);
    std::string_view name = decl.substr(quote + 1, end - quote - 1);
    // Only names of four or five bytes can be "utf8" or "utf-8", so any other length returns at
    // once.
    if (name.size() != 5 && name.size() != 4)
        return true;
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower != "utf-8" && lower != "utf8";
}

// Walks a writable buffer with the cursor p_, writing NUL bytes and decoded text into it.
// Attribute pointers given to the handler therefore point into the caller's data. depth_ counts
// the elements that are open.
class Scanner {
  public:
    Scanner(char* data, std::size_t size, XmlHandler& handler)
        : p_(data), end_(data + size), handler_(handler) {}

    // Each pass takes the text up to the next '<', then picks a handler from the byte after it:
    // '/', '?', '!' or a start tag.
    Status run() {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        bool seen_root = false;
        std::uint64_t steps = 0;
        while (p_ < end_) {
            if (stop_now(steps))
                return stopped_error();
            char* lt = find_char(p_, end_, '<');
            char* text_end = lt;
            if (lt == end_)
                lt = nullptr;
            // Text outside the root element (depth 0) is dropped without being decoded or checked.
            if (text_end > p_ && depth_ > 0) {
                if (!emit_text(p_, text_end))
                    return malformed("bad reference");
            }
            if (lt == nullptr)
                break;
            p_ = lt + 1;
            // A '<' as the last byte of the input is an error.
            if (p_ >= end_)
                return malformed("unclosed token");
            Status step;
            if (*p_ == '/') {
                step = end_tag();
            } else if (*p_ == '?') {
                step = skip_past("?>");
            } else if (*p_ == '!') {
                step = markup();
            } else {
                // A second top-level element is refused; seen_root records that the first one has
                // already been opened.
                if (depth_ == 0 && seen_root)
                    return malformed("junk after document element");
                seen_root = true;
                step = start_tag();
            }
            if (!step.ok())
                return step;
            // The handler's failure and done are checked after every token. done returns success
            // at once, which skips the unclosed-element check below.
            if (!handler_.failure.empty())
                return make_error(handler_.failure);
            if (handler_.done)
                return Status();
        }
        // Empty input, or input with only comments and declarations, ends here.
        if (!seen_root)
            return malformed("no element found");
        if (depth_ != 0)
            return malformed("unclosed element");
        return Status();
    }

  private:
    static Status malformed(const char* what) {
        return make_error(std::string("malformed XML (") + what + ")");
    }

    // The text is passed as a view into the buffer and is not NUL-terminated; it is decoded in
    // place only when needed.
    bool emit_text(char* begin, char* end) {
        if (needs_decoding(begin, end)) {
            end = decode(begin, end, false);
            if (end == nullptr)
                return false;
        }
        handler_.text(std::string_view(begin, static_cast<std::size_t>(end - begin)));
        return true;
    }

    // Leaves p_ just past the terminator; serves processing instructions, including the XML
    // declaration, and comments.
    Status skip_past(const char* terminator) {
        std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        std::size_t at = rest.find(terminator);
        if (at == std::string_view::npos)
            return malformed("unclosed token");
        p_ += at + std::strlen(terminator);
        return Status();
    }

    Status markup() {
        std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        if (rest.substr(0, 3) == "!--")
            return skip_past("-->");
        if (rest.substr(0, 8) == "![CDATA[") {
            // The search starts after the opener. CDATA content goes out raw, without reference
            // decoding, and is dropped outside the root.
            std::size_t close = rest.find("]]>", 8);
            if (close == std::string_view::npos)
                return malformed("unclosed CDATA section");
            if (depth_ > 0)
                handler_.text(rest.substr(8, close - 8));
            p_ += close + 3;
            return Status();
        }
        // A document type is refused with its own message rather than reported as malformed.
        if (rest.substr(0, 8) == "!DOCTYPE") {
            return make_error("the XML declares a document type, which is not accepted");
        }
        return malformed("bad markup declaration");
    }

    // Only the nesting depth is checked here; the handler gets the end tag's own local name as a
    // length-bounded view.
    Status end_tag() {
        char* name = ++p_;
        char* gt = find_char(p_, end_, '>');
        if (gt == end_)
            return malformed("unclosed token");
        char* name_end = name;
        while (name_end < gt && !is_space(*name_end))
            ++name_end;
        if (name_end == name)
            return malformed("empty end tag");
        // An end tag before any start, as in input that begins "</a>", makes depth negative and is
        // refused.
        if (--depth_ < 0)
            return malformed("end tag without start");
        handler_.end(local_part(name, static_cast<std::size_t>(name_end - name)));
        p_ = gt + 1;
        return Status();
    }

    // Collects attributes into attributes_ as name, value, name, value, ..., ended by a null
    // pointer, with each string NUL-terminated inside the buffer.
    Status start_tag() {
        char* name = p_;
        while (p_ < end_ && !is_space(*p_) && *p_ != '>' && *p_ != '/')
            ++p_;
        // Refuses "<>", "< a>" and a name that runs to the end of the input.
        if (p_ >= end_ || p_ == name)
            return malformed("bad start tag");
        std::size_t name_length = static_cast<std::size_t>(p_ - name);
        attributes_.clear();
        bool self_closing = false;
        char* name_end = p_;
        while (true) {
            while (p_ < end_ && is_space(*p_))
                ++p_;
            if (p_ >= end_)
                return malformed("unclosed start tag");
            if (*p_ == '>') {
                ++p_;
                break;
            }
            if (*p_ == '/') {
                if (p_ + 1 >= end_ || p_[1] != '>')
                    return malformed("bad start tag");
                self_closing = true;
                p_ += 2;
                break;
            }
            char* attr = p_;
            while (p_ < end_ && *p_ != '=' && !is_space(*p_) && *p_ != '>' && *p_ != '/')
                ++p_;
            char* attr_end = p_;
            while (p_ < end_ && is_space(*p_))
                ++p_;
            // Refuses an attribute with no '=', as in "<a b>", and an empty name, as in "<a
            // =\"1\">".
            if (p_ >= end_ || *p_ != '=' || attr_end == attr)
                return malformed("bad attribute");
            ++p_;
            while (p_ < end_ && is_space(*p_))
                ++p_;
            if (p_ >= end_ || (*p_ != '"' && *p_ != '\''))
                return malformed("bad attribute value");
            char quote = *p_++;
            char* value = p_;
            char* close = value;
            // plain stays true when the value holds no '&', tab, CR or LF, so decoding can be
            // skipped.
            bool plain = true;
            for (; close < end_ && *close != quote; ++close) {
                char c = *close;
                if (c == '<')
                    return malformed("'<' in attribute value");
                if (c == '&' || c == '\r' || c == '\n' || c == '\t')
                    plain = false;
            }
            if (close == end_)
                return malformed("unclosed attribute value");
            // After decoding, value_end may lie before the closing quote.
            char* value_end = close;
            if (!plain) {
                value_end = decode(value, close, true);
                if (value_end == nullptr)
                    return malformed("bad reference");
            }
            // attr_end holds '=' or a space, and value_end is at most the closing quote; both are
            // already read, so the NUL bytes written there overwrite nothing still needed.
            p_ = close + 1;
            *attr_end = '\0';
            *value_end = '\0';
            attributes_.push_back(attr);
            attributes_.push_back(value);
        }
        // The byte after the name is space, '>' or '/', all read by now.
        *name_end = '\0';
        attributes_.push_back(nullptr);
        std::string_view local = local_part(name, name_length);
        ++depth_;
        handler_.start(local, attributes_.data());
        // Example: "<c r=\"A1\"/>" sends start("c") and then end("c"), unless the handler has
        // failed or finished in between.
        if (self_closing && handler_.failure.empty() && !handler_.done) {
            --depth_;
            handler_.end(local);
        }
        return Status();
    }

    char* p_;
    char* end_;
    // depth_ is signed so end_tag can see it drop below zero.
    XmlHandler& handler_;
    int depth_ = 0;
    // Cleared at each start tag, so the array handed to the handler is valid only during that
    // start call.
    std::vector<const char*> attributes_;
};

}  // namespace

// Only the first 256 bytes are checked for an encoding. On the scanner path the caller's buffer is
// rewritten.
Status parse_xml_in_place(char* data, std::size_t size, XmlHandler& handler) {
    std::string_view doc(data, size);
    if (declares_other_encoding(doc.substr(0, 256))) {
        return parse_xml(doc, handler);
    }
    return Scanner(data, size, handler).run();
}

}  // namespace tallyfin
