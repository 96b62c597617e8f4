// The in-place scanner used for worksheets against expat, which reads every
// other part: both must give the same events and refuse the same documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "reading/workbook/backends.hpp"

namespace tallyfin {
namespace {

using ::testing::HasSubstr;

// Writes events as text; adjacent text pieces are merged.
class Recorder : public XmlHandler {
  public:
    // The attributes array alternates name and value and ends with a null pointer, which is why
    // the loop steps by two and stops at the first null name.
    void start(std::string_view name, const char** attributes) override {
        flush();
        out += '<';
        out.append(name);
        for (const char** a = attributes; *a != nullptr; a += 2) {
            out += ' ';
            out.append(a[0]);
            out += '=';
            out.append(a[1]);
        }
        out += '>';
    }
    void end(std::string_view name) override {
        flush();
        out.append("</");
        out.append(name);
        out += '>';
    }
    // A parser may hand over one run of text in several pieces, so the pieces are collected in
    // pending and written once, in brackets, before the next tag or at the end. This keeps the two
    // parsers' outputs comparable.
    void text(std::string_view piece) override { pending += piece; }
    std::string events() {
        flush();
        return out;
    }

  private:
    void flush() {
        if (!pending.empty()) {
            out += '[';
            out.append(pending);
            out += ']';
        }
        pending.clear();
    }
    std::string out;
    std::string pending;
};

struct Parsed {
    bool ok;
    std::string events_or_error;
};

// Takes the document by value because parse_xml_in_place gets a writable pointer into the buffer,
// and the caller's string must stay untouched.
Parsed scan(std::string document) {
    Recorder recorder;
    Status status = parse_xml_in_place(document.data(), document.size(), recorder);
    // The recorded events are returned only on success; otherwise the parser's error text is
    // returned.
    return {status.ok(), status.ok() ? recorder.events() : status.error()};
}

Parsed expat(const std::string& document) {
    Recorder recorder;
    Status status = parse_xml(document, recorder);
    return {status.ok(), status.ok() ? recorder.events() : status.error()};
}

TEST(XmlScanner, SameEventsAsExpat) {
    struct Case {
        const char* document;
        const char* events;
    };
    // Element names lose their namespace prefix while attribute names keep theirs. References are
    // decoded. A byte-order mark, the declaration, comments and processing instructions give no
    // events, and CDATA passes through literally. White space in attributes becomes spaces, each
    // line end in text becomes one newline, and a self-closing tag gives a start and an end.
    const Case cases[] = {
        {"<a x=\"1\" y='2'>t&amp;&#65;&#x42;&lt;&gt;&quot;&apos;<b/>u</a>",
         "<a x=1 y=2>[t&AB<>\"']<b></b>[u]</a>"},
        {"<x:a xmlns:x=\"urn:x\"><x:b r:id=\"r&amp;1\"></x:b ></x:a>",
         "<a xmlns:x=urn:x><b r:id=r&1></b></a>"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- note "
         "--><a><![CDATA[<x>&amp;]]>"
         "<?pi data?></a>\n",
         "<a>[<x>&amp;]</a>"},
        {"<a v=\"a\tb\nc\r\nd\">1\r\n2\r3</a>", "<a v=a b c d>[1\n2\n3]</a>"},
        {"<a>\xe2\x82\xb9 &#8377; &#x1F600;</a>",
         "<a>[\xe2\x82\xb9 \xe2\x82\xb9 \xf0\x9f\x98\x80]</a>"},
        {"<a\n  b = \"1\"\n/>", "<a b=1></a>"},
    };
    for (const Case& c : cases) {
        Parsed fast = scan(c.document);
        Parsed reference = expat(c.document);
        ASSERT_TRUE(fast.ok) << c.document << ": " << fast.events_or_error;
        ASSERT_TRUE(reference.ok) << c.document << ": " << reference.events_or_error;
        EXPECT_EQ(fast.events_or_error, c.events) << c.document;
        EXPECT_EQ(reference.events_or_error, c.events) << c.document;
    }
}

// Each document is malformed in its own way, including an empty one, and both parsers must reject
// every one of them.
TEST(XmlScanner, RefusesWhatExpatRefuses) {
    const char* documents[] = {
        "",
        "<a>",
        "<a",
        "<a x=1/>",
        "<a x=\"1/>",
        "<a>&bogus;</a>",
        "<a>&#xD800;</a>",
        "<a>&amp</a>",
        "</a>",
        "<a/><b/>",
        "<a><!-- open </a>",
        "<a><![CDATA[ open </a>",
        "<a x=\"<\"/>",
    };
    for (const char* document : documents) {
        EXPECT_FALSE(scan(document).ok) << document;
        EXPECT_FALSE(expat(document).ok) << document;
    }
}

// A document type declaration is refused outright, so the nested entities are never expanded, and
// the error says so.
TEST(XmlScanner, RefusesDocumentTypes) {
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;\">]>"
        "<a>&l2;</a>";
    for (const Parsed& parsed : {scan(laughs), expat(laughs)}) {
        ASSERT_FALSE(parsed.ok);
        EXPECT_THAT(parsed.events_or_error, HasSubstr("document type"));
    }
}

// A document declared in ISO-8859-1 comes out of scan with its text re-encoded as UTF-8.
TEST(XmlScanner, OtherEncodingsGoToExpat) {
    Parsed latin1 = scan("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>");
    ASSERT_TRUE(latin1.ok) << latin1.events_or_error;
    EXPECT_EQ(latin1.events_or_error, "<a>[caf\xc3\xa9]</a>");
}

}  // namespace
}  // namespace tallyfin
