// The reply reader on real libxml2: results, failures with their whole texts, hostile replies.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "failure/failure.h"
#include "service/operation.h"
#include "service/soap_reader.h"

namespace cheyuan {
namespace {

const std::string kEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";

// Wraps content in an XML declaration and a SOAP-ENV envelope that also declares xsi, with CR LF
// line ends. The declaration and the envelope start tag fill the first two lines, which fixes the
// line numbers that failure messages are expected to show.
std::string Envelope(const std::string& inside) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kEnvNs +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n" + inside +
           "\r\n</SOAP-ENV:Envelope>\r\n";
}
std::string Body(const std::string& inside) {
    return Envelope("<SOAP-ENV:Body>\r\n  " + inside + "\r\n</SOAP-ENV:Body>");
}
// The response element declares NS1 itself, and its name is a parameter so rows can show the
// result does not depend on it.
std::string Response(const std::string& inside, const std::string& name = "ws_quor_GetListResponse") {
    return Body("<NS1:" + name + " xmlns:NS1=\"urn:QuorWebServiceIntf-IQuorWebService\">" + inside +
                "</NS1:" + name + ">");
}

// Both dereference FindOperation's result unchecked, so the named operations must exist in the
// operation table.
const OperationInfo& Count() { return *FindOperation("ws_quor_GetCount"); }
const OperationInfo& List() { return *FindOperation("ws_quor_GetList"); }

// Anything that is not an int32 is read as a string, so a variant holding any other alternative
// would make std::get throw here.
std::string Show(const ReplyValue& v) {
    if (const auto* i = std::get_if<std::int32_t>(&v)) return "int " + std::to_string(*i);
    return "string \"" + std::get<std::string>(v) + "\"";
}

// op decides whether the reply is read as an integer count or as a string, and it is held by
// reference, so the OperationInfo must outlive the row.
struct ResultRow {
    const char* name;
    const OperationInfo& op;
    std::string reply;
    ReplyValue expected;
};

TEST(SoapReader, Results) {
    // 3000 characters on one line, read through the picture operation rather than GetList.
    const std::string picture(3000, 'Q');
    const std::vector<ResultRow> rows = {
        {"one child, any name", List(), Response("<anything>TEXT</anything>"), std::string("TEXT")},
        {"lower-case return after another", List(),
         Response("<out>no</out><return>yes</return>"), std::string("yes")},
        {"RESULT in capitals", List(), Response("<a>no</a><RESULT>yes</RESULT><return>later</return>"),
         std::string("yes")},
        {"other response name", List(), Response("<return>x</return>", "SomethingElse"), std::string("x")},
        {"count with spaces", Count(), Response("<return>  42  </return>"), std::int32_t{42}},
        {"count with line breaks and tabs", Count(), Response("<return>\r\n\t 42\t\n</return>"),
         std::int32_t{42}},
        {"negative count", Count(), Response("<return>-5</return>"), std::int32_t{-5}},
        {"string kept untrimmed", List(), Response("<return> a b \n</return>"), std::string(" a b \n")},
        {"whitespace-only text is dropped", List(), Response("<return> \r\n\t </return>"), std::string()},
        {"empty string", List(), Response("<return/>"), std::string()},
        {"nil string", List(), Response("<return xsi:nil=\"true\"></return>"), std::string()},
        {"escaped characters", List(), Response("<return>a&amp;b&lt;c&#x4E2D;</return>"),
         std::string("a&b<c\xE4\xB8\xAD")},
        {"mixed content serialised", List(), Response("<return>a<b x=\"1\">c</b>&amp;</return>"),
         std::string("a<b x=\"1\">c</b>&amp;")},
        {"lone CDATA keeps its markup", List(), Response("<return><![CDATA[<x>]]></return>"),
         std::string("<![CDATA[<x>]]>")},
        {"href to sibling of response", List(),
         Body("<NS1:r xmlns:NS1=\"urn:x\"><return href=\"#1\"/></NS1:r><item id=\"1\">FOUND</item>"),
         std::string("FOUND")},
        {"href inside response", List(),
         Response("<return href=\"#a\">own</return><other id=\"a\">inner</other>"), std::string("inner")},
        {"href to envelope child", List(),
         Envelope("<SOAP-ENV:Body><r><return href=\"#e\"/></r></SOAP-ENV:Body><x id=\"e\">up</x>"),
         std::string("up")},
        {"href not found reads the element", List(), Response("<return href=\"#nope\">own</return>"),
         std::string("own")},
        {"empty href ignored", List(), Response("<return href=\"\">own</return><x id=\"\">no</x>"),
         std::string("own")},
        {"empty body, count", Count(), Body(""), std::int32_t{0}},
        {"empty body, string", List(), Body(""), std::string()},
        {"no body", List(), Envelope("<SOAP-ENV:Header/>"), std::string()},
        {"body of comments only", Count(), Body("<!-- nothing -->"), std::int32_t{0}},
        {"header entry not understood but optional", List(),
         Envelope("<SOAP-ENV:Header><h SOAP-ENV:mustUnderstand=\"0\"/><g mustUnderstand=\"yes\"/>"
                  "</SOAP-ENV:Header><SOAP-ENV:Body><r><return>ok</return></r></SOAP-ENV:Body>"),
         std::string("ok")},
        {"unknown envelope children ignored", List(),
         Envelope("<x/><body/><SOAP-ENV:Body><r><return>ok</return></r></SOAP-ENV:Body><Trailer/>"),
         std::string("ok")},
        {"body in another namespace", List(),
         Envelope("<b:Body xmlns:b=\"urn:b\"><r><return>ok</return></r></b:Body>"), std::string("ok")},
        {"GB2312 document", List(),
         "<?xml version=\"1.0\" encoding=\"GB2312\"?><e:Envelope xmlns:e=\"" + kEnvNs +
             "\"><e:Body><r><return>\xD6\xD0\xCE\xC4</return></r></e:Body></e:Envelope>",
         std::string("\xE4\xB8\xAD\xE6\x96\x87")},
        {"picture-sized line", *FindOperation("ws_quor_GetDrugPicture"),
         Response("<return xsi:type=\"xsd:string\">" + picture + "</return>"), picture},
    };
    // A thrown Failure becomes a test failure tagged with the row name, so one bad row does not
    // stop the rows after it.
    for (const ResultRow& row : rows) {
        try {
            const ReplyValue got = ReadReply(row.op, row.reply);
            // Comparing variants means the alternative must match as well as the value: a count
            // returned as the string "42" fails against int 42.
            EXPECT_EQ(got, row.expected) << "row: " << row.name << "\n got: " << Show(got)
                                         << "\n expected: " << Show(row.expected);
        } catch (const Failure& f) {
            ADD_FAILURE() << "row: " << row.name << "\n got failure: " << f.message()
                          << "\n expected: " << Show(row.expected);
        }
    }
}

// message must equal the Failure text exactly, including its CR LF separators and any excerpt.
struct FailureRow {
    const char* name;
    const OperationInfo& op;
    std::string reply;
    std::string message;
};

// Any outcome becomes one string, and an unexpected success turns into a "no failure" message that
// will not match. RemoteFault is caught before Failure, so it lands in its own branch and sets
// *remote to true; any other Failure sets it to false.
std::string Message(const OperationInfo& op, const std::string& reply, bool* remote = nullptr) {
    try {
        const ReplyValue v = ReadReply(op, reply);
        return "no failure, result " + Show(v);
    } catch (const RemoteFault& f) {
        if (remote) *remote = true;
        return f.message();
    } catch (const Failure& f) {
        if (remote) *remote = false;
        return f.message();
    }
}

TEST(SoapReader, Failures) {
    // An envelope in this namespace must be refused, with both namespaces named in the message.
    const std::string soap12 = "http://www.w3.org/2003/05/soap-envelope";
    // Rows append the serialised element that lacked a return child, then a closing quote.
    const std::string noResult = "SOAP Response Packet: result element expected, received \"";
    // Parse failures read: message, CR LF, "Line: n", CR LF, then up to 40 characters from the
    // failing spot. For example "</c>" plus 36 digits is 40; two three-byte characters, "</b>" and
    // 34 z's are also 40 characters but 44 bytes. An empty document has no excerpt.
    const std::vector<FailureRow> rows = {
        {"empty body", List(), "", "Document is empty\r\nLine: 1\r\n"},
        {"cut off", List(), "<a>", "Premature end of data in tag a line 1\r\nLine: 1\r\n<a>"},
        {"mismatch on line 3, excerpt of 40 characters", List(),
         "<a>\r\n<b>\r\n</c>0123456789012345678901234567890123456789\r\n</a>",
         "Opening and ending tag mismatch: b line 2 and c\r\nLine: 3\r\n"
         "</c>012345678901234567890123456789012345"},
        {"a lone CR ends no line", List(), "<a>x\ry\n</b>",
         "Opening and ending tag mismatch: a line 1 and b\r\nLine: 2\r\n</b>"},
        {"excerpt counts characters, not bytes", List(),
         "<a>\n\xE4\xB8\xAD\xE4\xB8\xAD</b>" + std::string(50, 'z'),
         "Opening and ending tag mismatch: a line 1 and b\r\nLine: 2\r\n"
         "\xE4\xB8\xAD\xE4\xB8\xAD</b>" + std::string(34, 'z')},
        {"undeclared prefix", List(), "<p:Envelope/>",
         "Namespace prefix p on Envelope is not defined\r\nLine: 1\r\n<p:Envelope/>"},
        {"SOAP 1.2 envelope", List(), "<e:Envelope xmlns:e=\"" + soap12 + "\"><e:Body/></e:Envelope>",
         "DocumentElement " + kEnvNs + ":Envelope expected, " + soap12 + ":Envelope found"},
        {"no namespace", List(), "<Envelope><Body/></Envelope>",
         "DocumentElement " + kEnvNs + ":Envelope expected, :Envelope found"},
        {"wrong local name", List(), "<e:envelope xmlns:e=\"" + kEnvNs + "\"/>",
         "DocumentElement " + kEnvNs + ":Envelope expected, " + kEnvNs + ":envelope found"},
        {"envelope without children", List(), "<e:Envelope xmlns:e=\"" + kEnvNs + "\"/>",
         "Invalid SOAP response"},
        {"envelope with whitespace only", List(), "<e:Envelope xmlns:e=\"" + kEnvNs + "\">\r\n  \t</e:Envelope>",
         "Invalid SOAP response"},
        {"two headers", List(), Envelope("<SOAP-ENV:Header/><SOAP-ENV:Header/><SOAP-ENV:Body/>"),
         "Invalid SOAP response"},
        {"two bodies", List(), Envelope("<SOAP-ENV:Body/><b:Body xmlns:b=\"urn:b\"/>"),
         "Invalid SOAP response"},
        {"no return element among two", List(), Response("<a>1</a><b>2</b>", "R"),
         noResult + "<NS1:R xmlns:NS1=\"urn:QuorWebServiceIntf-IQuorWebService\"><a>1</a><b>2</b></NS1:R>\""},
        {"no return element at all", List(), Body("<r>text</r>"), noResult + "<r>text</r>\""},
        {"count not an integer", Count(), Response("<return> 4 2 </return>"),
         "'4 2' is not a valid integer value"},
        {"empty count", Count(), Response("<return/>"), "'' is not a valid integer value"},
        {"blank count", Count(), Response("<return>\r\n  </return>"), "'' is not a valid integer value"},
        {"count as CDATA", Count(), Response("<return><![CDATA[42]]></return>"),
         "'<![CDATA[42]]>' is not a valid integer value"},
        {"faultstring with an element", List(),
         Body("<SOAP-ENV:Fault><faultstring>a<b/></faultstring></SOAP-ENV:Fault>"),
         "Element does not contain a single text node"},
        {"faultcode with a comment", List(),
         Body("<SOAP-ENV:Fault><faultcode><!--c--></faultcode><faultstring>m</faultstring></SOAP-ENV:Fault>"),
         "Element does not contain a single text node"},
        {"faultactor with two children", List(),
         Body("<SOAP-ENV:Fault><faultactor>a<!--c-->b</faultactor></SOAP-ENV:Fault>"),
         "Element does not contain a single text node"},
        {"result rule runs before a second body", List(),
         Envelope("<SOAP-ENV:Body><r><a/><b/></r></SOAP-ENV:Body><SOAP-ENV:Body/>"),
         noResult + "<r><a/><b/></r>\""},
    };
    // remote starts false and only changes when Message catches an exception, so every row must
    // fail locally, never as a RemoteFault.
    for (const FailureRow& row : rows) {
        bool remote = false;
        const std::string got = Message(row.op, row.reply, &remote);
        EXPECT_EQ(got, row.message) << "row: " << row.name;
        EXPECT_FALSE(remote) << "row: " << row.name;
    }
}

// detail is compared as serialised markup that includes the detail element itself; the other parts
// are compared as plain text.
struct FaultRow {
    const char* name;
    std::string reply;
    std::string message, code, actor, detail;
};

TEST(SoapReader, RemoteFaults) {
    // Fault parts are matched by local name in any case and any namespace, and a repeated part
    // overwrites the earlier one. A header entry with mustUnderstand "1" or "TRUE", with or
    // without the envelope prefix, gives a MustUnderstand fault even when there is no Body.
    const std::vector<FaultRow> rows = {
        {"full fault",
         Body("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>\xE6\x9C\x8D"
              " failed</faultstring><faultactor>urn:a</faultactor><detail><e>1</e></detail>"
              "</SOAP-ENV:Fault>"),
         "\xE6\x9C\x8D failed", "SOAP-ENV:Server", "urn:a", "<detail><e>1</e></detail>"},
        {"empty fault", Body("<f:Fault xmlns:f=\"urn:any\"/>"), "", "", "", ""},
        {"empty faultstring", Body("<Fault><faultstring/><faultcode>c</faultcode></Fault>"), "", "c", "", ""},
        {"parts ignore case, last counts",
         Body("<Fault><FaultString>first</FaultString><FAULTSTRING>last</FAULTSTRING>"
              "<DETAIL>d</DETAIL></Fault>"),
         "last", "", "", "<DETAIL>d</DETAIL>"},
        {"CDATA faultstring", Body("<Fault><faultstring><![CDATA[a<b]]></faultstring></Fault>"), "a<b", "", "", ""},
        {"mustUnderstand 1",
         Envelope("<SOAP-ENV:Header><Auth SOAP-ENV:mustUnderstand=\"1\"/></SOAP-ENV:Header><SOAP-ENV:Body/>"),
         "Soap header Auth with attribute 'mustUnderstand' set to true was not handled", "MustUnderstand", "", ""},
        {"mustUnderstand TRUE without prefix",
         Envelope("<h:Header xmlns:h=\"urn:h\"><x:Session xmlns:x=\"urn:x\" mustUnderstand=\"TRUE\"/></h:Header>"),
         "Soap header Session with attribute 'mustUnderstand' set to true was not handled", "MustUnderstand", "", ""},
    };
    // Every row must raise RemoteFault; a result or a plain Failure is reported as a test failure
    // with the row name.
    for (const FaultRow& row : rows) {
        try {
            // All rows use GetList, so the operation's result type plays no part once a fault is
            // present.
            const ReplyValue v = ReadReply(List(), row.reply);
            ADD_FAILURE() << "row: " << row.name << "\n got result " << Show(v);
        } catch (const RemoteFault& f) {
            EXPECT_EQ(f.message(), row.message) << "row: " << row.name;
            EXPECT_EQ(f.faultCode(), row.code) << "row: " << row.name;
            EXPECT_EQ(f.faultActor(), row.actor) << "row: " << row.name;
            EXPECT_EQ(f.faultDetail(), row.detail) << "row: " << row.name;
        } catch (const Failure& f) {
            ADD_FAILURE() << "row: " << row.name << "\n got plain failure: " << f.message();
        }
    }
}

// A reply may carry no DTD at all: nothing it declares is expanded and nothing it names is read.
TEST(SoapReader, DocumentTypeDeclarationsAreRefused) {
    // A real file in the test temp dir, named by the external-entity and external-DTD rows; every
    // row expects the same refusal message, never the file's content.
    const std::string secretPath = ::testing::TempDir() + "soap_reader_secret.txt";
    {
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before any reply names it.
        std::ofstream(secretPath) << "SECRET-CONTENT";
    }
    // Ten levels of ten references each: ten billion characters if ever expanded.
    std::string laughs = "<!DOCTYPE e [<!ENTITY l0 \"ha\">";
    // Defines l1 through l10, each as ten references to the level below; for example, l1 is "&l0;"
    // repeated ten times.
    for (int i = 1; i <= 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    struct Row {
        const char* name;
        std::string prolog, value;
    };
    // Rows differ only in the prolog and the return text. The empty DOCTYPE row shows the refusal
    // comes from a declaration being present at all, not from what it declares.
    const std::vector<Row> rows = {
        {"internal entity", "<!DOCTYPE e [<!ENTITY x \"inner\">]>", "&x;"},
        {"external SYSTEM entity", "<!DOCTYPE e [<!ENTITY x SYSTEM \"file://" + secretPath + "\">]>", "&x;"},
        {"external DTD", "<!DOCTYPE e SYSTEM \"file://" + secretPath + "\">", "v"},
        {"billion laughs", laughs, "&l10;"},
        {"empty DOCTYPE", "<!DOCTYPE e>", "v"},
    };
    for (const Row& row : rows) {
        // A DOCTYPE must sit between the XML declaration and the root element, so these replies
        // are built by hand instead of with Envelope.
        const std::string reply = "<?xml version=\"1.0\"?>" + row.prolog + "<e:Envelope xmlns:e=\"" + kEnvNs +
                                  "\"><e:Body><r><return>" + row.value + "</return></r></e:Body></e:Envelope>";
        EXPECT_EQ(Message(List(), reply), "SOAP response must not contain a document type declaration")
            << "row: " << row.name;
    }
    // Failed EXPECTs do not end the test, so the file is removed even when a row fails.
    std::remove(secretPath.c_str());
}

// libxml2's depth limit ends a deeply nested reply as a parse failure; a reply just
// inside the limit is read.
TEST(SoapReader, DeepNesting) {
    // 100000 nested a start tags with none closed; the expectation is that the depth error is
    // reported.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    const std::string tooDeep = Response("<return>" + deep + "</return>");
    const std::string got = Message(List(), tooDeep);
    EXPECT_EQ(got.rfind("Excessive depth in document", 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("\r\nLine: 4\r\n"), std::string::npos) << got.substr(0, 200);

    std::string open, close;
    // 200 levels, expected to stay inside the limit. The href points at the sibling z, so the
    // result is z's content serialised with all its nested markup, not the return element's own
    // text.
    for (int i = 0; i < 200; ++i) open += "<a>", close += "</a>";
    const ReplyValue v = ReadReply(List(), Response("<return href=\"#top\">" + open + "x" + close +
                                                    "</return><z id=\"top\">" + open + "y" + close + "</z>"));
    EXPECT_EQ(v, ReplyValue(open + "y" + close));
}

// A picture's Base64 is one text node far over libxml2's 10 MB default, in one line or
// in CR LF broken lines; the line breaks arrive as LF after XML's end-of-line handling.
TEST(SoapReader, TwentyMegabyteText) {
    // One pass with no line breaks and one with CR LF after every 76 characters.
    for (const char* lineEnd : {"", "\r\n"}) {
        std::string wire, expected;
        // With CR LF, 20 MiB of characters grows by 2/76 to about 20.5 MiB on the wire, which
        // stays within the 21 MiB reserved.
        wire.reserve(21u << 20);
        expected.reserve(21u << 20);
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // The loop stops when expected reaches 20 MiB, LFs included. Step 7 is odd, so consecutive
        // characters walk through all 64 alphabet entries.
        for (std::size_t i = 0; expected.size() < (20u << 20); ++i) {
            const char c = alphabet[(i * 7) % alphabet.size()];
            wire += c;
            expected += c;
            // At i = 75, 151 and so on, the wire gets the line end and expected gets one LF. With
            // an empty lineEnd, *lineEnd is false and nothing is added.
            if (*lineEnd && i % 76 == 75) wire += lineEnd, expected += '\n';
        }
        const ReplyValue v = ReadReply(*FindOperation("ws_quor_GetDrugPicture"),
                                       Response("<return>" + wire + "</return>"));
        const std::string& got = std::get<std::string>(v);
        EXPECT_EQ(got.size(), expected.size()) << "line end " << ::testing::PrintToString(lineEnd);
        // Using == inside EXPECT_TRUE keeps gtest from printing two 20 MiB strings on a mismatch;
        // the size check above reports the length difference.
        EXPECT_TRUE(got == expected) << "line end " << ::testing::PrintToString(lineEnd);
    }
}

// What the reader makes of a reply it owns (read in place) or of one only lent to it.
std::string Outcome(const std::string& reply, bool owned) {
    try {
        // The owned form passes a temporary copy together with false as the third argument; the
        // lent form passes reply itself, so both read the same bytes.
        const ReplyValue v = owned ? ReadReply(List(), std::string(reply), false) : ReadReply(List(), reply);
        return "RESULT " + Show(v);
    } catch (const Failure& f) {
        return "FAILURE " + f.message();
    }
}

// Lines of 76 Base64 characters, each but the last ended by lineEnd as it is on the wire.
std::string Lines(std::size_t bytes, const std::string& lineEnd) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // A line end is only added before a character, so the text never ends with one and can exceed
    // bytes by at most the line end's length.
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        if (i > 0 && i % 76 == 0) out += lineEnd;
        // Adding i / 76 shifts the pattern by one on each line so lines differ; within a line,
        // step 7 walks through the whole 64-character alphabet.
        out += alphabet[(i * 7 + i / 76) % alphabet.size()];
    }
    return out;
}

// A long text whose lines end in CR LF, as a raw pair or with the CR as a reference, is
// kept inside an owned reply; every shape must read exactly as the lent reply does.
TEST(SoapReader, LineEndsOfLongTextsInOwnedReplies) {
    // 200000 bytes of CR LF lines is 194872 characters with 2564 breaks; the same size with
    // "&#13;\n" is 185366 characters with 2439 breaks.
    const std::string crlf = Lines(200000, "\r\n"), refs = Lines(200000, "&#13;\n");
    const std::string half = Lines(100000, "\r\n");
    std::string spellings = half;  // the reference spelled a new way on every line
    // 30 references follow the 100000 bytes, each with k leading zeros and then 200 unbroken
    // characters. For example, k = 2 gives "&#x00D;\n" for "xD" and "&#0013;\n" for "13".
    for (int k = 0; k < 10; ++k)
        for (const char* digits : {"13", "xD", "xd"})
            spellings += std::string("&#") + (digits[0] == 'x' ? "x" : "") + std::string(k, '0') +
                         (digits[0] == 'x' ? digits + 1 : digits) + ";\n" + Lines(200, "");
    struct Row {
        const char* name;
        std::string text;  // as on the wire, inside <return>
    };
    const std::vector<Row> rows = {
        {"CR LF lines", crlf},
        {"LF lines", Lines(200000, "\n")},
        {"CR as a reference, then LF", refs},
        {"other spellings of the reference", Lines(70000, "&#xD;\n") + Lines(70000, "&#x0d;\n") +
                                                 Lines(70000, "&#0013;\n")},
        {"a lone CR", half + "\r" + half},
        {"a lone CR as a reference", half + "&#13;" + half},
        {"CR CR LF", half + "\r\r\n" + half},
        {"reference then CR LF", half + "&#13;\r\n" + half},
        {"reference then a reference to LF", half + "&#13;&#10;" + half},
        {"the reference spelled a new way on every line", spellings},
        {"a mix of line ends", Lines(60000, "\r\n") + "\n" + Lines(60000, "&#13;\n") + "\r\n" + Lines(60000, "\n")},
        {"a character reference in the middle", half + "&#65;&amp;" + half},
        {"a reference in the first lines", "&lt;" + crlf},
        {"a lone CR in the first lines", "x\ry" + crlf},
        {"CR CR LF in the first lines", "x\r\r\ny" + crlf},
        {"a reference to CR inside the first line", "x&#13;y" + refs},
        {"CR LF right before the end tag", crlf + "\r\n"},
        {"a reference to CR right before the end tag", refs + "&#13;"},
        {"CR LF first", "\r\n" + crlf},
        {"long from a CR LF on", std::string(64 * 1024, 'A') + "\r\n" + crlf},
        {"long from a reference to CR on", std::string(64 * 1024, 'A') + "&#13;\n" + refs},
        {"a reference to CR first", "&#13;\n" + refs},
        {"multi-byte characters", Lines(100000, "\xE4\xB8\xAD\r\n") + "\xF0\x9F\x98\x80&#13;\n" + half},
        {"under 64 KiB", Lines(5000, "\r\n")},
        {"exactly at 64 KiB", Lines(64 * 1024, "\r\n")},
    };
    // The lent read serves as reference and must succeed; the owned read must match it byte for
    // byte, with only 300-character prefixes printed on a mismatch.
    for (const Row& row : rows) {
        const std::string reply = Response("<return>" + row.text + "</return>");
        const std::string lent = Outcome(reply, false), owned = Outcome(reply, true);
        EXPECT_EQ(lent.rfind("RESULT", 0), 0u) << "row: " << row.name << "\n" << lent.substr(0, 300);
        EXPECT_TRUE(owned == lent) << "row: " << row.name << "\n owned: " << owned.substr(0, 300)
                                   << "\n lent:  " << lent.substr(0, 300);
    }
    // Both shapes of a CR LF line end come out as the text means them.
    std::string asLf = crlf, withCr = refs;
    // A raw CR LF is normalised by XML end-of-line handling, so the expected text drops each CR
    // before an LF.
    for (std::size_t at; (at = asLf.find("\r\n")) != std::string::npos;) asLf.erase(at, 1);
    // A character reference to CR survives that normalisation, so each five-character "&#13;"
    // becomes a real CR in the expected text.
    for (std::size_t at; (at = withCr.find("&#13;")) != std::string::npos;) withCr.replace(at, 5, "\r");
    EXPECT_TRUE(Outcome(Response("<return>" + crlf + "</return>"), true) == "RESULT " + Show(asLf));
    EXPECT_TRUE(Outcome(Response("<return>" + refs + "</return>"), true) == "RESULT " + Show(withCr));
}

// A reply that breaks after such a text fails with the line and excerpt of the reply as
// it came, although the text was moved inside it.
TEST(SoapReader, FailuresAfterLongTextsInOwnedReplies) {
    const std::string crlf = Lines(200000, "\r\n"), refs = Lines(200000, "&#13;\n");
    struct Row {
        const char* name;
        std::string text;  // inside <return>, then the broken end tag
        std::string line;  // where libxml2 finds the fault (the text starts on line 4)
        // Empty by default. The two excerpt rows put three CRs inside the return start tag.
        std::string inTag = "";  // after the start tag's name
    };
    const std::vector<Row> rows = {
        {"CR LF lines, broken tag on the next line", crlf + "\r\n</retur>\r\n", "Line: 2569"},
        {"CR LF lines, broken tag on the last line", crlf + "</retur>", "Line: 2568"},
        {"references, broken tag on the next line", refs + "&#13;\n</retur>", "Line: 2444"},
        {"references, broken tag on the last line", refs + "</retur>", "Line: 2443"},
        {"a reference to CR, then the broken tag", refs + "&#13;</retur>", "Line: 2443"},
        {"a reference to CR inside the last line", refs + "&#13;xyz</retur>", "Line: 2443"},
        {"a reference to CR inside the first line", "x&#13;y" + refs + "</retur>", "Line: 2443"},
        {"CR CR LF in the first lines", "x\r\r\ny" + crlf + "</retur>", "Line: 2569"},
        {"a lone CR after 100 KB, broken three lines on", Lines(100000, "\r\n") + "\r" + crlf + "\n\r\n</retur>",
         "Line: 3852"},
        {"a control character inside the text", crlf + "\x01" + crlf + "</return>", "Line: 2568"},
        {"a control character after a reference", refs + "&#13;\x01" + "</return>", "Line: 2443"},
        {"a control character on the line after a reference", refs + "&#13;\nAB\x01</return>", "Line: 2444"},
        {"the same, the reference in hex", refs + "&#x0D;\nAB\x01</return>", "Line: 2444"},
        {"the same, in the first lines", "AB&#13;\nCD&#xd;\nEF\x01" + crlf + "</return>", "Line: 6"},
        // A lone CR is no line end to libxml2, and one to the excerpt: lines of the text
        // before the faulty one are shown.
        {"an excerpt from lines of references", refs + "&#13;\nAB&#xD;\nCD&#13;\nEF&#13;\nGH\x01</return>",
         "Line: 2447", "\r\r\r"},
        {"an excerpt from lines of CR LF", crlf + "\r\nAB\r\nCD\r\nEF\r\nGH\x01</return>", "Line: 2572", "\r\r\r"},
        {"broken UTF-8 inside the text", crlf + "\xC3\x28" + crlf + "</return>", "Line: 2568"},
    };
    for (const Row& row : rows) {
        // The response end tag follows whatever end tag a row writes, so every reply is malformed
        // even when the text itself parses.
        const std::string reply = Response("<return" + row.inTag + ">" + row.text + "</NS1:ws_quor_GetListResponse>");
        const std::string lent = Outcome(reply, false), owned = Outcome(reply, true);
        EXPECT_EQ(lent.rfind("FAILURE", 0), 0u) << "row: " << row.name << "\n" << lent.substr(0, 300);
        // Only the Line part is checked against the row; the whole message, excerpt included, must
        // then be identical between owned and lent.
        EXPECT_NE(lent.find("\r\n" + row.line + "\r\n"), std::string::npos) << "row: " << row.name << "\n" << lent;
        EXPECT_EQ(owned, lent) << "row: " << row.name;
    }
}

// libxml2 reports through the reader, never on the process's stderr.
TEST(SoapReader, NothingPrintedOnStderr) {
    ::testing::internal::CaptureStderr();
    // An invalid byte, an unknown encoding, a tag mismatch, and a DTD naming an external entity on
    // a local address. The returned messages are discarded; only stderr is checked.
    Message(List(), "<a>\xff</a>");
    Message(List(), "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a/>");
    Message(List(), "<a></b>");
    Message(List(), "<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><a>&x;</a>");
    // Every libxml2 diagnostic from these four reads must have gone into Failure messages, leaving
    // the captured stream empty.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace cheyuan
