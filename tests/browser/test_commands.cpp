// The window's commands without the window, against a loopback SOAP server.
#include <gtest/gtest.h>

#include <QByteArray>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "browser/commands/knowledge_commands.h"
#include "service/IQuorWebService1.h"
#include "failure/failure.h"
#include "tests/browser/test_jpeg_writer.h"
#include "tests/support/gbk.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_env.h"

namespace cheyuan {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;

// The folder named "temp" beside the running test executable, found through /proc/self/exe; the
// static computes it once, and the expected paths in the tests below are all built from it.
const fs::path& TempFolder() {
    static const fs::path p = fs::read_symlink("/proc/self/exe").parent_path() / "temp";
    return p;
}

// Reads in binary mode, so zero bytes, 0xFF and CR LF come back exactly as written; a file that
// cannot be opened yields an empty string.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using testing::Base64;
using testing::Gbk;
// Joined with '\n' and no newline at the end, so an empty list gives "" and a list whose last
// entry is empty ends in '\n', as in "感冒\n头痛\n".
std::string Joined(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); }

// An absent folder gives an empty list instead of letting directory_iterator throw, so "nothing
// written" holds whether or not the folder was made.
std::vector<std::string> TempEntries() {
    std::vector<std::string> names;
    if (fs::exists(TempFolder()))
        for (const auto& e : fs::directory_iterator(TempFolder())) names.push_back(e.path().filename().string());
    return names;
}

// The list keeps, with each entry, the bytes its item code was received as.
TEST(ParseItemList, KeepsEachEntrysCodeBytes) {
    // entries are the decoded UTF-8 texts; codes are the raw bytes each entry's code was received
    // as.
    struct Row {
        const char* name;
        const char* codePage;
        std::string payload;
        std::vector<std::string> entries;  // UTF-8
        std::vector<std::string> codes;    // bytes
    };
    const std::string yao = "\xd2\xa9";                  // 药 in CP936
    const std::string bar = "\x81\x7c";                  // a CP936 character whose second byte is '|'
    const std::string clef = "\xf0\x9d\x84\x9e";       // U+1D11E in UTF-8: two UTF-16 units
    // The rows show the shape: text before the first "||" and after the last "||" is no entry, and
    // within a record the first six characters are the code and the seventh becomes a comma, so
    // "000002Xbc" gives "000002,bc" while a short "abc" gives "abc," with code bytes "abc,".
    const Row rows[] = {
        {"ASCII", "CP936", "H||000001 a||000002Xbc||", {"000001,a", "000002,bc"}, {"000001", "000002"}},
        {"an undecodable byte", "CP936", "H||11000\x81,x||", {"11000\uFFFD,x"}, {"11000\x81"}},
        {"undecodable bytes in a row", "CP936", "H||\x81\x7f\x81\x7f\x81\x7f,x||0000ab,y||",
         {"\uFFFD\x7f\uFFFD\x7f\uFFFD\x7f,x", "0000ab,y"}, {"\x81\x7f\x81\x7f\x81\x7f", "0000ab"}},
        {"user-defined and private-use codes", "CP936", "H||\xaa\xa1" "0\xff" "123,x||0000ab,y||",
         {"\uE000" "0\uF8F5" "123,x", "0000ab,y"}, {"\xaa\xa1" "0\xff" "123", "0000ab"}},
        {"double-byte characters", "CP936", "H||" + yao + "0001" + yao + " " + yao + "||0002||",
         {"药0001药,药", "0002,"}, {yao + "0001" + yao, "0002,"}},
        {"a bar inside a character", "CP936", "H||" + bar + "12345,n||", {"\u4E85" "12345,n"}, {bar + "12345"}},
        {"short and empty records", "CP936", "H||abc||||", {"abc,", ","}, {"abc,", ","}},
        {"a character of two units", "UTF-8", "H||" + clef + "1234,n||", {"\U0001D11E" "1234,n"},
         {clef + "1234"}},
        {"a cut character at the end", "CP936", "H||000001,a||\xd2", {"000001,a"}, {"000001"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row's payload is decoded under the code page the row names, set through
        // CHEYUAN_CODEPAGE for this pass of the loop only.
        testing::ScopedEnv codePage("CHEYUAN_CODEPAGE", row.codePage);
        const ItemList list = ParseItemList(row.payload);
        std::vector<std::string> entries, codes;
        for (const QString& e : list.entries) entries.push_back(e.toStdString());
        for (const ItemCodeBytes& c : list.codes) codes.push_back(c.bytes.toStdString());
        EXPECT_EQ(entries, row.entries);
        EXPECT_EQ(codes, row.codes);
    }
}

// The code is cut by bytes, not characters: "\xd2\xa9" "0001\xd2\xa9" is eight bytes and gives its
// first six, while the four-byte "abc," stays whole.
TEST(ParseItemList, PictureCodeIsTheFirstSixBytes) {
    EXPECT_EQ(PictureCode({QByteArray("\xd2\xa9" "0001\xd2\xa9")}), QByteArray("\xd2\xa9" "0001"));
    EXPECT_EQ(PictureCode({QByteArray("abc,")}), QByteArray("abc,"));
}

// Every test starts and ends without the temp folder, so a file left by one test cannot satisfy
// another's check.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterIQuorWebService();
        fs::remove_all(TempFolder());
    }
    void TearDown() override {
        // The server is stopped before the folder is removed.
        server_.reset();
        fs::remove_all(TempFolder());
    }

    // Serves one reply payload: the bytes Base64-encoded, as the service sends them.
    void ServePayload(const std::string& bytes) { ServeReturn(Base64(bytes)); }
    // Assigning a new server destroys the previous one, so each row of a table test has its own
    // server and OnlyRequest sees only that row's request.
    void ServeReturn(const std::string& text) {
        server_ = std::make_unique<LoopbackServer>(testing::ServeSoapReturn(text));
    }
    // The address is captured by value now; GetServiceProxy runs each time the source is called.
    ProxySource Source() const {
        const std::string address = server_->url(kSoapPath);
        return [address] { return GetServiceProxy(false, address, nullptr); };
    }
    // With no request recorded it returns an empty one, so the checks after it fail instead of
    // calling back() on an empty list.
    testing::RecordedRequest OnlyRequest() const {
        const auto requests = server_->requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? testing::RecordedRequest{} : requests.back();
    }
    // The request asked for this operation and carried these values, in this order.
    void ExpectCall(const std::string& row, const std::string& operation, const std::vector<std::string>& values) {
        const testing::RecordedRequest req = OnlyRequest();
        EXPECT_EQ(testing::OperationFromSoapAction(req), operation) << row;
        std::size_t at = 0;
        for (const std::string& v : values) {
            // Each value must be the whole text of an element and lie at or after the previous
            // match; the brackets keep "1" from matching inside ">100<" in the GetList row.
            const std::size_t found = req.body.find(">" + v + "<", at);
            EXPECT_NE(found, std::string::npos) << row << ": no value " << v << " in order in " << req.body;
            if (found != std::string::npos) at = found;
        }
    }

    std::unique_ptr<LoopbackServer> server_;
};

TEST_F(Commands, CountAndLists) {
    // The header "表头" and the tail "未完" after the last "||" are expected to be dropped, and the
    // 'X' after "000002" becomes a comma.
    const std::string list = Gbk("表头||000001,阿司匹林||000002X维生素C||未完");
    struct Row {
        const char* name;
        std::string reply;  // the return text as sent
        std::function<std::string(const ProxySource&)> run;
        std::string operation;
        std::vector<std::string> values;
        std::string want;
    };
    // The count reply is plain text while the list replies are Base64; a "1|" notice reply to a
    // list command gives an empty list.
    const Row rows[] = {
        {"count", "1234", [](const ProxySource& s) { return std::to_string(CountItems(s, 11)); },
         "ws_quor_GetCount", {"11"}, "1234"},
        {"list", Base64(list), [](const ProxySource& s) { return Joined(ListItems(s, 12, 1, 100)); },
         "ws_quor_GetList", {"12", "1", "100"}, "000001,阿司匹林\n000002,维生素C"},
        {"drug_list", Base64(list), [](const ProxySource& s) { return Joined(ListDrugs(s, -5, 3)); },
         "ws_quor_GetDrugList", {"-5", "3"}, "000001,阿司匹林\n000002,维生素C"},
        {"notice_list_empty", Base64(Gbk("1|无权限")), [](const ProxySource& s) { return Joined(ListItems(s, 11, 1, 2)); },
         "ws_quor_GetList", {"11", "1", "2"}, ""},
    };
    for (const Row& r : rows) {
        ServeReturn(r.reply);
        EXPECT_EQ(r.run(Source()), r.want) << r.name;
        ExpectCall(r.name, r.operation, r.values);
    }
}

TEST_F(Commands, ContentViews) {
    // An archive with code-page bytes, a zero byte and 0xFF: written exactly as sent.
    const std::string archive = "MIME-Version: 1.0\r\nContent-Type: text/html; charset=gb2312\r\n\r\n" +
                                Gbk("<p>中文内容</p>") + std::string("\0\xFF\r\n", 4);
    // A document with only ASCII bytes, to show it is saved the same way as the code-page one.
    const std::string asciiArchive = "MIME-Version: 1.0\r\n\r\n<html>plain</html>\r\n";
    using View = ContentResult::View;
    struct Row {
        const char* name;
        int kind;
        std::string payload;
        View view;
        std::string want;  // lines, notice, or the file's bytes
        std::string file;  // expected file in the temp folder, or ""
    };
    // The rows expect spaces to split a text view into lines but to become underscores in a
    // keyword view (kind 15), a "1|" or "中|" reply to be a notice in any category, category 60 to
    // show nothing, and documents to be saved as kind plus code plus ".mht".
    const Row rows[] = {
        {"text_view", 11, Gbk("标题||b e||中文"), View::Text, "b\ne\n中文", ""},
        {"text_view_keyword", 15, Gbk("标题||英文名:b e"), View::Text, "英文名:b_e", ""},
        {"notice_text_category", 11, Gbk("1|查无此项"), View::Notice, "1|查无此项", ""},
        {"notice_document_category", 71, Gbk("1|查无此项"), View::Notice, "1|查无此项", ""},
        {"notice_after_chinese_char", 71, Gbk("中|提示"), View::Notice, "中|提示", ""},
        {"category_60", 60, "ab||c", View::None, "", ""},
        {"document_code_page_bytes", 71, archive, View::Document, archive, "71000001.mht"},
        {"document_ascii", 72, asciiArchive, View::Document, asciiArchive, "72000001.mht"},
    };
    for (const Row& r : rows) {
        // Cleared per row so that TempEntries judges only this row's output.
        fs::remove_all(TempFolder());
        ServePayload(r.payload);
        const ContentResult result = ViewContent(Source(), r.kind, "000001");
        ExpectCall(r.name, "ws_quor_GetDetail", {std::to_string(r.kind), "000001"});
        EXPECT_EQ(result.view, r.view) << r.name;
        if (r.view == View::Text) {
            EXPECT_EQ(Joined(result.lines), r.want) << r.name;
        } else if (r.view == View::Notice) {
            EXPECT_EQ(result.notice.toStdString(), r.want) << r.name;
        }
        if (r.file.empty()) {
            EXPECT_TRUE(TempEntries().empty()) << r.name << ": wrote " << ::testing::PrintToString(TempEntries());
        } else {
            EXPECT_EQ(result.documentPath.toStdString(), (TempFolder() / r.file).string()) << r.name;
            // Compared with == under EXPECT_TRUE, so a mismatch reports "file bytes differ"
            // instead of printing binary bytes.
            EXPECT_TRUE(Slurp(TempFolder() / r.file) == r.want) << r.name << ": file bytes differ";
        }
    }
}

TEST_F(Commands, DocumentReplacesTheEarlierFile) {
    // The longer payload comes first, so the check also shows the second write truncates the file
    // instead of leaving the old tail.
    ServePayload("first, the longer document");
    ViewContent(Source(), 71, "000009");
    ServePayload("second");
    ViewContent(Source(), 71, "000009");
    EXPECT_EQ(Slurp(TempFolder() / "71000009.mht"), "second");
}

TEST_F(Commands, UnsafeCodesWriteNothing) {
    const fs::path exeFolder = TempFolder().parent_path();
    ServePayload("MIME-Version: 1.0\r\n\r\nx");
    try {
        ViewContent(Source(), 71, "../x1");
        ADD_FAILURE() << "no failure for a document";
    } catch (const Failure& f) {
        // The slash in "../x1" is refused before any file is written.
        EXPECT_EQ(f.message(), "Invalid item code '../x1': it may not contain path separators or control characters");
    }
    ServePayload(testing::MakeJpeg(8, 8));
    try {
        FetchPicture(Source(), QByteArray("..\x7F"));
        ADD_FAILURE() << "no failure for a picture";
    } catch (const Failure& f) {
        // DEL is a control character here and appears escaped as \x7f in the message.
        EXPECT_EQ(f.message(), "Invalid item code '..\\x7f': it may not contain path separators or control characters");
    }
    // A control character that XML cannot carry is refused before the call.
    try {
        FetchPicture(Source(), QByteArray("..\x01"));
        ADD_FAILURE() << "no failure for a picture";
    } catch (const Failure& f) {
        // This one fails earlier, in building the request: the two dots are bytes 1 and 2, so
        // U+0001 is byte 3 of the strKBBM text.
        EXPECT_EQ(f.message(), "Cannot send the text of strKBBM: character U+0001 at byte 3 has no form in XML");
    }
    EXPECT_TRUE(TempEntries().empty()) << ::testing::PrintToString(TempEntries());
    // These look one level above the temp folder, where a code with ".." could land, e.g. "71" +
    // "../x1" + ".mht" resolves to x1.mht there.
    EXPECT_FALSE(fs::exists(exeFolder / "71..mht"));
    EXPECT_FALSE(fs::exists(exeFolder / "x1.mht"));
}

TEST_F(Commands, TextViewWithoutFieldsFails) {
    // A payload of blanks gives a text view no field to show; the expected failure names index 0.
    ServePayload("   ");
    try {
        ViewContent(Source(), 11, "000001");
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "List index out of bounds (0)");
    }
}

TEST_F(Commands, DrugRelations) {
    struct Row {
        const char* name;
        std::string payload;
        std::function<std::string(const ProxySource&)> run;
        std::string operation;
        std::vector<std::string> values;
        std::string want;
    };
    // Compatibility uses group 1 and drops '#' ("b#e" gives "be"), interactions use group 2 and
    // rejoin with '#', and diseases split on single bars, so a trailing bar leaves an empty last
    // line.
    const Row rows[] = {
        {"compatibility", "a||b#e", [](const ProxySource& s) { return Joined(Compatibility(s, "000001")); },
         "ws_quor_GetGroup", {"1", "000001"}, "a\nbe"},
        {"interactions", Gbk("甲||乙||丙"), [](const ProxySource& s) { return Interactions(s, "000001").toStdString(); },
         "ws_quor_GetGroup", {"2", "000001"}, "甲#乙#丙"},
        {"diseases", Gbk("感冒|头痛|"), [](const ProxySource& s) { return Joined(TreatedDiseases(s, "000001")); },
         "ws_quor_GetTreatDiseases", {"000001"}, "感冒\n头痛\n"},
        // The 8-bit code goes out through the local code page and arrives as the same text.
        {"diseases_chinese_code", "x", [](const ProxySource& s) { return Joined(TreatedDiseases(s, QString::fromUtf8("阿司匹"))); },
         "ws_quor_GetTreatDiseases", {"阿司匹"}, "x"},
        {"compatibility_chinese_code", "x", [](const ProxySource& s) { return Joined(Compatibility(s, QString::fromUtf8("阿司匹"))); },
         "ws_quor_GetGroup", {"1", "阿司匹"}, "x"},
    };
    for (const Row& r : rows) {
        ServePayload(r.payload);
        EXPECT_EQ(r.run(Source()), r.want) << r.name;
        ExpectCall(r.name, r.operation, r.values);
    }
}

TEST_F(Commands, PictureNoticeAndFile) {
    const std::string jpeg = testing::MakeJpeg(16, 16);
    const QByteArray chineseCode = QByteArray::fromStdString(Gbk("阿司匹"));
    struct Row {
        const char* name;
        QByteArray code;
        std::string payload;
        bool notice;
        std::string want;  // the notice text (UTF-8), or the file name
    };
    // Pictures are saved as code plus ".jpg", even for an empty payload; the GBK code gives a
    // UTF-8 file name, and a '|' as second byte makes a notice whose "\xA1\xA1" decodes to U+3000.
    const Row rows[] = {
        {"notice", "000001", Gbk("1|暂无图片"), true, "1|暂无图片"},
        {"jpeg", "000001", jpeg, false, "000001.jpg"},
        {"chinese_code", chineseCode, jpeg, false, "阿司匹.jpg"},
        {"empty_payload", "000002", "", false, "000002.jpg"},
        {"bar_second_byte", "000003", "x|\xA1\xA1 not a picture", true, "x|\u3000 not a picture"},
    };
    for (const Row& r : rows) {
        fs::remove_all(TempFolder());
        ServePayload(r.payload);
        const PictureResult result = FetchPicture(Source(), r.code);
        // The request carries UTF-8, so the expected value is the code's GBK bytes read back as
        // UTF-8; the ASCII codes stay as they are.
        ExpectCall(r.name, "ws_quor_GetDrugPicture", {testing::Utf8FromGbk(r.code.toStdString())});
        EXPECT_EQ(result.isNotice, r.notice) << r.name;
        // The folder exists after a notice too, since it is made before the call.
        EXPECT_TRUE(fs::is_directory(TempFolder())) << r.name;
        if (r.notice) {
            EXPECT_EQ(result.notice.toStdString(), r.want) << r.name;
            EXPECT_TRUE(TempEntries().empty()) << r.name;
        } else {
            EXPECT_EQ(result.picturePath.toStdString(), (TempFolder() / r.want).string()) << r.name;
            EXPECT_TRUE(Slurp(TempFolder() / r.want) == r.payload) << r.name << ": file bytes differ";
        }
    }
}

TEST_F(Commands, TheProxyGoesWhenTheCommandFails) {
    // Every request gets HTTP 500 with a SOAP fault, so FetchPicture must raise RemoteFault
    // carrying the fault string.
    server_ = std::make_unique<LoopbackServer>([](const testing::RecordedRequest&, testing::Connection& c) {
        c.reply(500, "Internal Server Error", {{"Content-Type", "text/xml; charset=utf-8"}},
                testing::SoapFaultEnvelope("SOAP-ENV:Server", "服务忙"));
    });
    try {
        FetchPicture(Source(), "000001");
        ADD_FAILURE() << "no failure";
    } catch (const RemoteFault& f) {
        EXPECT_EQ(f.message(), "服务忙");
    }
    // The folder is made before the call; nothing is written after a failed one.
    EXPECT_TRUE(fs::is_directory(TempFolder()));
    EXPECT_TRUE(TempEntries().empty());
    // The client closed its connection: the proxy and its transport are gone.
    EXPECT_TRUE(server_->waitForIdle(5000));
}

}  // namespace
}  // namespace cheyuan
