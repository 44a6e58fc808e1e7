// The find command end to end: the command-line client against the demo service.
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "demo_service_fixture.h"

#include <memory>

namespace {

using testing::CliRun;

// Runs on the same suite-wide demo service as the other fixture users.
class FindCommand : public testing::DemoServiceFixture {};

// find matches initials in either case, a code, or text in the name, within a category or within
// the drug list ('drugs'). No match prints nothing and still exits 0.
TEST_F(FindCommand, FindsByInitialsCodeAndName) {
    struct Row {
        const char* name;
        QStringList args;
        QStringList lines;
    };
    const Row rows[] = {
        {"initials in a category", {"find", "11", "aspl"}, {"110004,阿司匹林"}},
        {"initials in the drug list", {"find", "drugs", "ASPL"}, {"110004,阿司匹林"}},
        {"code", {"find", "11", "110004"}, {"110004,阿司匹林"}},
        {"latin in a name, any case", {"find", "11", "wssc"}, {"110023,维生素C"}},
        {"nothing", {"find", "11", "qqqqqq"}, {}},
    };
    for (const Row& row : rows) {
        const CliRun run = Cli(row.args);
        EXPECT_EQ(run.exitCode, 0) << row.name << ": " << run.err.toStdString();
        EXPECT_EQ(Lines(run), row.lines) << row.name;
    }
}

// Every entry of the whole category that holds the text, in list order: the list of the
// same category filtered by hand must agree.
TEST_F(FindCommand, KeepsTheWholeCategoryInListOrder) {
    // The count becomes the last index of the list, so the list covers the whole category. Entries
    // are a six-digit code, a comma, then the name, so mid(7) is the name alone.
    const CliRun count = Cli({"count", "11"});
    ASSERT_EQ(count.exitCode, 0) << count.err.toStdString();
    const CliRun all = Cli({"list", "11", "1", Lines(count).value(0)});
    ASSERT_EQ(all.exitCode, 0);
    QStringList expected;
    for (const QString& entry : Lines(all))
        if (entry.mid(7).contains("阿")) expected << entry;
    ASSERT_GE(expected.size(), 3) << "the demo data should hold several names with 阿";
    const CliRun found = Cli({"find", "11", "阿"});
    EXPECT_EQ(found.exitCode, 0) << found.err.toStdString();
    EXPECT_EQ(Lines(found), expected);
}

// A missing argument is a usage error (64). A kind that is not an integer passes usage but fails
// as a call with 1 and prints nothing on standard output.
TEST_F(FindCommand, BadArgumentsAreReported) {
    const CliRun missing = Cli({"find", "11"});
    EXPECT_EQ(missing.exitCode, 64);
    EXPECT_TRUE(missing.err.contains("find takes 2 arguments")) << missing.err.toStdString();
    const CliRun badKind = Cli({"find", "1x", "aspl"});
    EXPECT_EQ(badKind.exitCode, 1);
    EXPECT_EQ(badKind.err, "'1x' is not a valid integer value.\n");
    EXPECT_TRUE(Lines(badKind).isEmpty());
}

}  // namespace
