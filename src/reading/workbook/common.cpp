// Zip entries, XML parsing and number formats shared by the back ends.
#include <expat.h>
#include <libdeflate.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <zip.h>

#include <algorithm>
#include <cstdlib>

#include <cstring>

#include "reading/regular_file.hpp"
#include "reading/workbook/backends.hpp"

namespace tallyfin {

// An error from open_regular_file is returned as it stands. zip_fdopen gets no flags, and a libzip
// error code becomes the text of the returned error.
Result<ZipArchive> ZipArchive::open(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file.ok()) {
        return file.take_error();
    }
    int code = 0;
    // On success the archive owns the descriptor; on failure it stays ours.
    zip* archive = zip_fdopen(file->fd(), 0, &code);
    if (archive != nullptr) {
        file->release();
    } else {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text =
            std::string("not a readable zip archive (") + zip_error_strerror(&error) + ")";
        zip_error_fini(&error);
        return make_error(std::move(text));
    }
    return ZipArchive(archive);
}

// A moved-from archive holds null and closes nothing; zip_discard closes the archive without
// writing anything back.
ZipArchive::~ZipArchive() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
}

// The name is copied to get a NUL-terminated string; ZIP_FL_NOCASE makes the lookup ignore ASCII
// case.
bool ZipArchive::has(std::string_view name) const {
    return zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

namespace {

// Closes the entry on every return path of read_buffer.
struct ZipFile {
    zip_file_t* file;
    ~ZipFile() {
        if (file != nullptr)
            zip_fclose(file);
    }
};

// Allocated on construction; a null pointer means the allocation failed, which the caller checks.
struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d != nullptr)
            libdeflate_free_decompressor(d);
    }
};

// Reads exactly `size` bytes, failing on a short or long stream.
bool read_exact(zip_file_t* file, char* out, std::uint64_t size) {
    // Reads in 16 MiB pieces: 40 MiB takes 16, 16 and 8. A read of zero or fewer bytes fails, as
    // does any further byte after `size`, so a stream shorter or longer than declared is refused.
    constexpr std::uint64_t kPiece = 16u << 20;  // the stop flag is looked at between pieces
    std::uint64_t done = 0;
    while (done < size) {
        if (reading_stopped())
            return false;
        zip_int64_t n = zip_fread(file, out + done, std::min(size - done, kPiece));
        if (n <= 0)
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    char extra;
    return zip_fread(file, &extra, 1) == 0;
}

}  // namespace

void* allocate_large(std::size_t& bytes) {
#if defined(__linux__)
    // Sizes of 2 MiB and up are rounded to whole 2 MiB, which aligned_alloc needs: 5 MiB plus one
    // byte becomes 6 MiB. The madvise result is ignored; smaller sizes, and every size off Linux,
    // go to malloc with `bytes` unchanged.
    constexpr std::size_t kHuge = 2u << 20;
    if (bytes >= kHuge) {
        bytes = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, bytes);
        if (p != nullptr)
            madvise(p, bytes, MADV_HUGEPAGE);
        return p;
    }
#endif
    return std::malloc(bytes);
}

// std::free releases blocks from aligned_alloc and malloc alike.
void release_large(void* p) {
    std::free(p);
}

// One byte more than `size` holds the trailing NUL. On allocation failure data_ stays null and
// size_ 0, which valid() reports; a size of 0 still gets a one-byte buffer.
ZipBuffer::ZipBuffer(std::size_t size) {
    std::size_t bytes = size + 1;
    data_ = static_cast<char*>(allocate_large(bytes));
    if (data_ != nullptr) {
        size_ = size;
        data_[size] = '\0';
    }
}

// The self-move guard keeps the buffer from being freed and then adopted.
ZipBuffer& ZipBuffer::operator=(ZipBuffer&& other) noexcept {
    if (this != &other) {
        release_large(data_);
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

ZipBuffer::~ZipBuffer() {
    std::free(data_);
}

// Every check runs before any memory is taken, so a refused entry costs nothing to reject.
Result<ZipBuffer> ZipArchive::read_buffer(std::string_view name) const {
    std::string key(name);
    zip_int64_t index = zip_name_locate(archive_, key.c_str(), ZIP_FL_NOCASE);
    if (index < 0) {
        return make_error("the part " + key + " is missing");
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) {
        return make_error("the part " + key + " cannot be read");
    }
    // Size, compressed size and method must all be known: the buffer is sized from them and the
    // method picks the read path.
    const zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((st.valid & need) != need) {
        return make_error("the part " + key + " has no size");
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        return make_error("the part " + key + " is encrypted");
    }
    // Entries over 1 GiB are refused; above 64 MiB the ratio must stay within 300, e.g. 100 MiB
    // from 200 KiB gives 104857600 / 204801, about 512, and is refused. The +1 keeps a compressed
    // size of 0 from dividing by zero. These errors carry kTooLargeToRead so is_too_large_error
    // recognises them.
    if (st.size > kMaxEntryBytes ||
        (st.size > kRatioCheckBytes && st.size / (st.comp_size + 1) > kMaxInflateRatio) ||
        (st.comp_method == ZIP_CM_DEFLATE && st.comp_size > kMaxEntryBytes)) {
        return make_error("the part " + key + " is " + std::string(kTooLargeToRead) +
                          " (it inflates to an implausible size)");
    }
    ZipBuffer out(st.size);
    if (!out.valid()) {
        return make_error("out of memory");
    }
    if (st.comp_method == ZIP_CM_DEFLATE) {
        // Whole-entry inflate with libdeflate: several times faster than
        // zlib's streaming inflate, and the size is known up front.
        ZipFile raw{zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED)};
        if (raw.file == nullptr) {
            return make_error("the part " + key + " cannot be read");
        }
        ZipBuffer packed(st.comp_size);
        if (!packed.valid()) {
            return make_error("out of memory");
        }
        if (!read_exact(raw.file, packed.data(), st.comp_size)) {
            return make_error("the part " + key + " is truncated");
        }
        Decompressor inflater;
        if (inflater.d == nullptr) {
            return make_error("out of memory");
        }
        std::size_t in_used = 0;
        // With no output-size argument libdeflate needs the data to fill the buffer exactly, so a
        // stream that inflates to more or fewer bytes than recorded fails.
        if (libdeflate_deflate_decompress_ex(inflater.d, packed.data(), packed.size(), out.data(),
                                             out.size(), &in_used, nullptr) != LIBDEFLATE_SUCCESS) {
            return make_error("the part " + key + " is corrupt");
        }
        // The raw read skips libzip's own decompression, so the checksum is compared here, and
        // only when the entry records one.
        if ((st.valid & ZIP_STAT_CRC) &&
            libdeflate_crc32(0, out.data(), out.size()) != static_cast<std::uint32_t>(st.crc)) {
            return make_error("the part " + key + " fails its checksum");
        }
        return out;
    }
    // Any other method is decompressed by libzip, with read_exact holding the result to the
    // recorded size.
    ZipFile file{zip_fopen_index(archive_, index, 0)};
    if (file.file == nullptr) {
        return make_error("the part " + key + " cannot be read");
    }
    if (!read_exact(file.file, out.data(), st.size)) {
        return make_error("the part " + key + " is corrupt");
    }
    return out;
}

// Copies the bytes into a string; the buffer's trailing NUL is left out.
Result<std::string> ZipArchive::read(std::string_view name) const {
    auto buffer = read_buffer(name);
    if (!buffer.ok())
        return buffer.take_error();
    return std::string(buffer->data(), buffer->size());
}

// A leading '/' makes the target relative to the package root and ignores the source folder;
// otherwise the source folder up to its last '/' is prefixed, or nothing when the source has none.
std::string resolve_part(std::string_view source_part, std::string_view target) {
    std::string path;
    if (!target.empty() && target.front() == '/') {
        target.remove_prefix(1);
    } else {
        std::size_t slash = source_part.rfind('/');
        if (slash != std::string_view::npos) {
            path.assign(source_part.substr(0, slash + 1));
        }
    }
    // Join, then fold "." and ".." segments.
    path.append(target);
    // "xl/worksheets/sheet1.xml" with "../media/a.png" joins to "xl/worksheets/../media/a.png";
    // the folding keeps xl, pushes and then drops worksheets, and gives "xl/media/a.png". Empty
    // and "." pieces vanish, and ".." never climbs above the root.
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        // After the last piece `rest` becomes empty, which ends the loop.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(piece);
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out.append(parts[i]);
    }
    return out;
}

namespace {

// Keeps each Relationship element that has an Id and a Target and whose TargetMode is not
// External; a missing Type becomes "", and the target is resolved against the source part. source_
// is a view, so the source string must outlive the handler.
class RelsHandler : public XmlHandler {
  public:
    explicit RelsHandler(std::string_view source) : source_(source) {}
    void start(std::string_view name, const char** attributes) override {
        if (name != "Relationship")
            return;
        const char* id = xml_attribute(attributes, "Id");
        const char* type = xml_attribute(attributes, "Type");
        const char* target = xml_attribute(attributes, "Target");
        const char* mode = xml_attribute(attributes, "TargetMode");
        if (id == nullptr || target == nullptr)
            return;
        if (mode != nullptr && std::strcmp(mode, "External") == 0)
            return;
        rels.push_back({id, type != nullptr ? type : "", resolve_part(source_, target)});
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}
    std::vector<Relationship> rels;

  private:
    std::string_view source_;
};

}  // namespace

Result<std::vector<Relationship>> read_relationships(const ZipArchive& zip,
                                                     std::string_view source_part) {
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; a part with no folder, "workbook.xml",
    // gives "_rels/workbook.xml.rels".
    std::string rels_part;
    std::size_t slash = source_part.rfind('/');
    if (slash == std::string_view::npos) {
        rels_part = "_rels/" + std::string(source_part) + ".rels";
    } else {
        rels_part = std::string(source_part.substr(0, slash + 1)) + "_rels/" +
                    std::string(source_part.substr(slash + 1)) + ".rels";
    }
    // A part with no relationships part has an empty list, not an error.
    if (!zip.has(rels_part)) {
        return std::vector<Relationship>();
    }
    auto data = zip.read(rels_part);
    if (!data.ok())
        return data.take_error();
    RelsHandler handler(source_part);
    Status parsed = parse_xml(*data, handler);
    if (!parsed.ok())
        return make_error(rels_part + ": " + parsed.error());
    return std::move(handler.rels);
}

// `ids` must hold an entry for every position in `names`, since ids[i] is read for the found
// sheet. The loop never breaks, so a later relationship with the same id replaces an earlier one;
// an empty target counts as no part.
Result<std::string> sheet_part(const std::vector<std::string>& names,
                               const std::vector<std::string>& ids,
                               const std::vector<Relationship>& rels, std::string_view name) {
    std::size_t i = sheet_index(names, name);
    if (i == names.size())
        return make_error("no such sheet");
    std::string part;
    for (const auto& rel : rels) {
        if (rel.id == ids[i])
            part = rel.target;
    }
    if (part.empty())
        return make_error("the sheet has no part");
    return part;
}

namespace {

// Drops everything up to the last ':', so "x:sheet" becomes "sheet".
std::string_view local_name(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? std::string_view(colon + 1) : std::string_view(name);
}

// Handed to expat as user data; `doctype` records that a document type or entity declaration was
// met.
struct ParseState {
    XML_Parser parser;
    XmlHandler* handler;
    bool doctype = false;
};

// XML_FALSE makes the stop final; the current XML_Parse call then returns an error status, which
// parse_xml tells apart from malformed XML by the flags it checks first.
void stop(ParseState* state) {
    XML_StopParser(state->parser, XML_FALSE);
}

// The handler's flags are looked at after every start and end tag; on_text does not look, so a
// failure set in text() stops parsing at the next tag.
void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<ParseState*>(data);
    state->handler->start(local_name(name), attributes);
    if (!state->handler->failure.empty() || state->handler->done)
        stop(state);
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto* state = static_cast<ParseState*>(data);
    state->handler->end(local_name(name));
    if (!state->handler->failure.empty() || state->handler->done)
        stop(state);
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto* state = static_cast<ParseState*>(data);
    state->handler->text(std::string_view(s, static_cast<std::size_t>(len)));
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* state = static_cast<ParseState*>(data);
    state->doctype = true;
    stop(state);
}

// Any entity declaration is refused the same way as a document type.
void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* state = static_cast<ParseState*>(data);
    state->doctype = true;
    stop(state);
}

}  // namespace

Status parse_xml(std::string_view document, XmlHandler& handler) {
    // A null encoding lets expat take the encoding from the document itself.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr)
        return make_error("out of memory");
    ParseState state{parser, &handler};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetStartDoctypeDeclHandler(parser, on_doctype);
    XML_SetEntityDeclHandler(parser, on_entity);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // Fed in pieces: expat takes an int length.
    constexpr std::size_t kPiece = 16u << 20;
    // Each piece is at most 16 MiB and the last one is marked final: 40 MiB goes as 16, 16 and 8.
    // The do-while makes even an empty document one final call, which expat fails as malformed.
    XML_Status status = XML_STATUS_OK;
    do {
        // The stop flag is looked at before each piece, and the parser is freed on this early
        // return too.
        if (reading_stopped()) {
            XML_ParserFree(parser);
            return stopped_error();
        }
        std::size_t n = document.size() < kPiece ? document.size() : kPiece;
        bool last = n == document.size();
        status = XML_Parse(parser, document.data(), static_cast<int>(n), last);
        document.remove_prefix(n);
    } while (status == XML_STATUS_OK && !document.empty());
    // The order matters: a stop for a document type, a handler failure or done also makes the
    // status an error, so those flags are tested before the status, and a deliberate stop is never
    // reported as malformed XML.
    Status result;
    if (state.doctype) {
        result = make_error("the XML declares a document type, which is not accepted");
    } else if (!handler.failure.empty()) {
        result = make_error(handler.failure);
    } else if (handler.done) {
        // Stopped on purpose.
    } else if (status != XML_STATUS_OK) {
        result =
            make_error(std::string("malformed XML (") + XML_ErrorString(XML_GetErrorCode(parser)) +
                       " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ")");
    }
    XML_ParserFree(parser);
    return result;
}

// expat passes attributes as name and value pairs ending in a null name. Matching by local name
// lets "r:id" answer a lookup of "id"; the first match wins.
const char* xml_attribute(const char** attributes, std::string_view name) {
    for (const char** a = attributes; *a != nullptr; a += 2) {
        if (local_name(a[0]) == name)
            return a[1];
    }
    return nullptr;
}

// Ids 14 to 17 and 22 give Date; 18 to 21 and 45 to 47 give Time; every other id gives None.
DateKind date_kind_of_id(unsigned id) {
    if ((id >= 14 && id <= 17) || id == 22)
        return DateKind::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
        return DateKind::Time;
    return DateKind::None;
}

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

// Date tokens are y, d and an m that stands for the month; time tokens are
// h, s, an m next to them (minutes) and the elapsed-time brackets [h], [m],
// [s]. Quoted text, other brackets (colours, currencies, conditions),
// escaped and padding characters and the AM/PM markers are no tokens.
DateKind date_kind_of_code(std::string_view code) {
    bool date = false;
    bool time = false;
    char previous = 0;  // the last date or time letter seen
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = lower(code[i]);
        switch (c) {
            // Quoted text is skipped whole; an unclosed quote makes the entire code None.
            case '"': {
                std::size_t close = code.find('"', i + 1);
                if (close == std::string_view::npos)
                    return DateKind::None;
                i = close;
                continue;
            }
            case '[': {
                std::size_t close = code.find(']', i + 1);
                if (close == std::string_view::npos)
                    return DateKind::None;
                // Only a bracket holding one letter repeated, h, m or s, counts: "[hh]" marks time
                // and sets `previous` so a following "mm" reads as minutes, while a colour such as
                // "[Red]" is skipped. An unclosed bracket makes the code None.
                std::string_view inside = code.substr(i + 1, close - i - 1);
                if (!inside.empty() &&
                    inside.find_first_not_of(inside[0]) == std::string_view::npos &&
                    (lower(inside[0]) == 'h' || lower(inside[0]) == 'm' ||
                     lower(inside[0]) == 's')) {
                    time = true;
                    previous = lower(inside[0]);
                }
                i = close;
                continue;
            }
            case '\\':
            case '_':
            case '*':
                // Together with the loop's own step this skips the character after the marker, so
                // "\d" is no day token.
                ++i;  // the next character is literal, padding or fill
                continue;
            default:
                break;
        }
        std::string_view rest = code.substr(i);
        // Skipping the markers keeps their letters from being read as tokens; i += 4 plus the loop
        // step moves past all five characters of "am/pm".
        if (starts_with_nocase(rest, "am/pm")) {
            i += 4;
            continue;
        }
        if (starts_with_nocase(rest, "a/p")) {
            i += 2;
            continue;
        }
        if (c == 'y' || c == 'd') {
            date = true;
            previous = c;
        } else if (c == 'h' || c == 's') {
            time = true;
            previous = c;
        } else if (c == 'm') {
            // The whole run of m's is one token. Separators after it are skipped to reach the next
            // letter: in "hh:mm" the hour before gives minutes, in "mm:ss" the seconds after give
            // minutes, and in "mm/dd/yy" neither holds, so the run is a month.
            std::size_t end = i;
            while (end < code.size() && lower(code[end]) == 'm')
                ++end;
            // Minutes after an hour or before seconds; otherwise the month.
            std::size_t next = end;
            while (next < code.size() && !is_letter(code[next]) && code[next] != '"' &&
                   code[next] != '[')
                ++next;
            bool before_seconds = next < code.size() && lower(code[next]) == 's';
            if (previous == 'h' || before_seconds) {
                time = true;
            } else {
                date = true;
            }
            previous = 'm';
            // Setting i to the run's last m lets the loop step land on the character after the
            // run.
            i = end - 1;
        }
    }
    // A date token wins when both appear: "yyyy-mm-dd hh:mm" gives Date, "hh:mm" alone gives Time.
    return date ? DateKind::Date : time ? DateKind::Time : DateKind::None;
}

// Matching is exact and case-sensitive; on false `error` is left as it was.
bool parse_error_literal(std::string_view text, CellError& error) {
    struct Entry {
        std::string_view literal;
        CellError kind;
    };
    static constexpr Entry kTable[] = {
        {"#DIV/0!", CellError::Div0},  {"#N/A", CellError::NA},
        {"#NAME?", CellError::Name},   {"#NULL!", CellError::Null},
        {"#NUM!", CellError::Num},     {"#REF!", CellError::Ref},
        {"#VALUE!", CellError::Value}, {"#GETTING_DATA", CellError::GettingData},
    };
    for (const Entry& e : kTable) {
        if (text == e.literal) {
            error = e.kind;
            return true;
        }
    }
    return false;
}

// Any code not listed returns false and leaves `error` as it was.
bool error_of_code(unsigned code, CellError& error) {
    switch (code) {
        case 0x00:
            error = CellError::Null;
            return true;
        case 0x07:
            error = CellError::Div0;
            return true;
        case 0x0F:
            error = CellError::Value;
            return true;
        case 0x17:
            error = CellError::Ref;
            return true;
        case 0x1D:
            error = CellError::Name;
            return true;
        case 0x24:
            error = CellError::Num;
            return true;
        case 0x2A:
            error = CellError::NA;
            return true;
        default:
            return false;
    }
}

}  // namespace tallyfin
