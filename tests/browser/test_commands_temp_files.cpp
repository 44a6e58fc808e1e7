// The temp folder beside the executable and whole-file writes and reads. This test
// program has a folder of its own, so its temp folder is its own too.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/failure_of.h"
#include "browser/commands/temp_files.h"
#include "service/call_cancel.h"
#include "failure/failure.h"

#include <atomic>

namespace cheyuan {
namespace {

namespace fs = std::filesystem;

// Resolves the /proc/self/exe link to the running binary, so the folder is that of this test
// program, and the temp folder the tests expect sits inside it.
fs::path ExeFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string Slurp(const fs::path& p) {
    // Binary mode keeps the embedded NUL and high bytes that the write tests put in, so the
    // comparison is byte for byte.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using cheyuan::testing::FailureOf;

// The folder is removed before and after every test, so each test starts with no temp folder; the
// first test relies on this when it expects the folder to be absent.
class TempFiles : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(temp_); }
    void TearDown() override { fs::remove_all(temp_); }
    // Built from the executable's folder independently of TempFolderPath, so the product's path is
    // checked against a separately derived value.
    const fs::path temp_ = ExeFolder() / "temp";
};

TEST_F(TempFiles, FolderIsBesideTheExecutableAndMadeOnDemand) {
    // Asking for the path comes before EnsureTempFolder and the next check shows the folder still
    // absent, so computing the path creates nothing.
    EXPECT_EQ(TempFolderPath().toStdString(), temp_.string());
    EXPECT_FALSE(fs::exists(temp_));
    EnsureTempFolder();
    EXPECT_TRUE(fs::is_directory(temp_));
    EnsureTempFolder();  // already there: nothing to report
    EXPECT_TRUE(fs::is_directory(temp_));
}

TEST_F(TempFiles, SafeCodesNameFilesInsideTheFolder) {
    struct Row {
        const char* name;
        QString prefix, code, suffix;
        std::string want;
    };
    // The expected name is prefix, code and suffix joined with nothing between, e.g. "71" +
    // "000123" + ".mht" gives "71000123.mht"; an empty code still gives "72.mht", and dots inside
    // a longer name are accepted.
    const Row rows[] = {
        {"document", "71", "000123", ".mht", "71000123.mht"},
        {"picture", "", "000123", ".jpg", "000123.jpg"},
        {"chinese_code", "", QString::fromUtf8("阿司匹林"), ".jpg", "阿司匹林.jpg"},
        {"empty_code", "72", "", ".mht", "72.mht"},
        {"dots_inside_a_name", "", "a..b", ".jpg", "a..b.jpg"},
    };
    for (const Row& r : rows) {
        const QString path = TempFilePath(r.prefix, r.code, r.suffix);
        EXPECT_EQ(path.toStdString(), (temp_ / r.want).string()) << r.name;
    }
}

TEST_F(TempFiles, UnsafeCodesAreRefusedAndNothingIsWritten) {
    struct Row {
        const char* name;
        QString code;
        std::string shown;
    };
    // The shown form is how the message quotes the code: each control character appears as \x with
    // two lowercase hex digits, e.g. QChar(0x7F) as "\x7f", while other characters appear
    // unchanged.
    const Row rows[] = {
        {"parent_path", "../x", "../x"},
        {"absolute", "/etc/x", "/etc/x"},
        {"backslash", "a\\b", "a\\b"},
        {"dot", ".", "."},
        {"dot_dot", "..", ".."},
        {"nul", QString(QChar(0)) + "12345", "\\x0012345"},
        {"newline", "12\n345", "12\\x0a345"},
        {"delete", QString("12") + QChar(0x7F), "12\\x7f"},
        {"c1_control", QString("12") + QChar(0x85), "12\\x85"},
    };
    for (const Row& r : rows) {
        const std::string want = "Invalid item code '" + r.shown +
                                 "': it may not contain path separators or control characters";
        // Each bad code is tried with an empty prefix and with "71", and both give the same
        // message.
        EXPECT_EQ(FailureOf([&] { TempFilePath(QString(), r.code, ".jpg"); }), want) << r.name;
        EXPECT_EQ(FailureOf([&] { TempFilePath("71", r.code, ".mht"); }), want) << r.name;
    }
    // Refusing a code creates nothing, not even the temp folder.
    EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(TempFiles, WriteCreatesThenReplacesWhole) {
    EnsureTempFolder();
    const QString path = TempFilePath("", "000001", ".jpg");
    // The explicit length keeps the bytes after the embedded "\x00", which a plain const char*
    // constructor would drop.
    const std::string first("\xFF\xD8 first, longer content \x00\x80 end", 32);
    WriteWholeFile(path, first);
    EXPECT_EQ(Slurp(temp_ / "000001.jpg"), first);
    EXPECT_EQ(ReadWholeFile(path), first);
    // A shorter write after a longer one must leave only "ab", so the old tail is not kept.
    WriteWholeFile(path, "ab");
    EXPECT_EQ(Slurp(temp_ / "000001.jpg"), "ab");
    // Writing nothing leaves a zero-length file rather than removing it.
    WriteWholeFile(path, "");
    EXPECT_EQ(fs::file_size(temp_ / "000001.jpg"), 0u);
}

// A raised cancel flag stops the write between pieces and leaves no half-written file.
TEST_F(TempFiles, CancelledWriteLeavesNoFile) {
    EnsureTempFolder();
    const QString path = TempFilePath("", "000002", ".jpg");
    std::atomic<bool> cancel{true};
    {
        ScopedCancelFlag flag(&cancel);
        // 3u << 20 is 3,145,728 bytes; with the flag already raised the write throws SilentAbort
        // rather than a reported failure.
        EXPECT_THROW(WriteWholeFile(path, std::string(3u << 20, 'x')), SilentAbort);
    }
    // The inner scope has ended the first ScopedCancelFlag before this check and before the second
    // flag is set up.
    EXPECT_FALSE(fs::exists(temp_ / "000002.jpg"));
    cancel = false;
    ScopedCancelFlag flag(&cancel);
    WriteWholeFile(path, std::string(3u << 20, 'y'));
    // With the flag lowered the same size goes through, and the file holds exactly 3,145,728
    // bytes.
    EXPECT_EQ(fs::file_size(temp_ / "000002.jpg"), 3u << 20);
}

TEST_F(TempFiles, WriteDoesNotFollowALinkOutOfTheFolder) {
    EnsureTempFolder();
    const fs::path outside = ExeFolder() / "outside-target.txt";
    std::ofstream(outside) << "keep";
    // A link in the temp folder, under the name the write will use, points at a file outside it.
    fs::create_symlink(outside, temp_ / "000002.jpg");
    const QString path = TempFilePath("", "000002", ".jpg");
    // The reason is the system text for ELOOP, and the message quotes the requested path, not the
    // link's target.
    EXPECT_EQ(FailureOf([&] { WriteWholeFile(path, "evil"); }),
              "Cannot create file \"" + path.toStdString() + "\". Too many levels of symbolic links");
    EXPECT_EQ(Slurp(outside), "keep");
    // The fixture only clears the temp folder, so the file outside it is removed here.
    fs::remove(outside);
}

TEST_F(TempFiles, FailuresCarryThePathAndTheSystemReason) {
    // A file where the folder should be: the folder cannot be made, the write says why.
    std::ofstream(temp_) << "occupied";
    // Called outside FailureOf and the test goes on, so a folder that cannot be made is not
    // reported here; the later write reports it.
    EnsureTempFolder();
    const QString inside = TempFilePath("71", "000003", ".mht");
    struct Row {
        const char* name;
        std::function<void()> action;
        std::string want;
    };
    const Row rows[] = {
        {"create_in_occupied_folder", [&] { WriteWholeFile(inside, "x"); },
         "Cannot create file \"" + (temp_ / "71000003.mht").string() + "\". Not a directory"},
        {"write_fails_after_create", [] { WriteWholeFile(std::string("/dev/full"), "some bytes"); }, "Stream write error"},
        {"open_missing", [] { ReadWholeFile(std::string("/nonexistent-folder/a.jpg")); },
         "Cannot open file \"/nonexistent-folder/a.jpg\". No such file or directory"},
        {"open_folder", [] { ReadWholeFile(std::string("/tmp")); }, "Cannot open file \"/tmp\". Is a directory"},
    };
    // Every failure message has the form: Cannot create or open file "<path>". followed by the
    // system reason.
    for (const Row& r : rows) EXPECT_EQ(FailureOf(r.action), r.want) << r.name;
    // The plain file is removed here, since the folder check in the rows depends on it existing
    // until now.
    fs::remove(temp_);
}

}  // namespace
}  // namespace cheyuan
