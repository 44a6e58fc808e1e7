// The find command end to end: the command-line client against the demo service.
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct CliRun {
    int exitCode = -1;
    QStringList lines;
    QString err;
};

class FindCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service_ = std::make_unique<QProcess>();
        service_->start(QString::fromUtf8(CHEYUAN_DEMO_PATH), {"--listen", "127.0.0.1:0"});
        ASSERT_TRUE(service_->waitForStarted(10000));
        QByteArray seen;
        const QRegularExpression re("listening on http://([0-9.]+:[0-9]+)");
        while (host_.isEmpty() && service_->waitForReadyRead(20000)) {
            seen += service_->readAllStandardOutput();
            const auto m = re.match(QString::fromUtf8(seen));
            if (m.hasMatch()) host_ = m.captured(1);
        }
        ASSERT_FALSE(host_.isEmpty()) << "the demo service did not report its address: " << seen.toStdString();
    }
    static void TearDownTestSuite() {
        if (!service_) return;
        service_->terminate();
        if (!service_->waitForFinished(10000)) service_->kill();
        service_.reset();
    }
    static CliRun Cli(const QStringList& args) {
        QProcess p;
        p.start(QString::fromUtf8(CHEYUAN_CLI_PATH), QStringList{"--host", host_} + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        CliRun run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, {},
                   QString::fromUtf8(p.readAllStandardError())};
        run.lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
        if (run.lines.back().isEmpty()) run.lines.removeLast();
        return run;
    }

    static inline std::unique_ptr<QProcess> service_;
    static inline QString host_;
};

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
        EXPECT_EQ(run.lines, row.lines) << row.name;
    }
}

// Every entry of the whole category that holds the text, in list order: the list of the
// same category filtered by hand must agree.
TEST_F(FindCommand, KeepsTheWholeCategoryInListOrder) {
    const CliRun count = Cli({"count", "11"});
    ASSERT_EQ(count.exitCode, 0) << count.err.toStdString();
    const CliRun all = Cli({"list", "11", "1", count.lines.value(0)});
    ASSERT_EQ(all.exitCode, 0);
    QStringList expected;
    for (const QString& entry : all.lines)
        if (entry.mid(7).contains("阿")) expected << entry;
    ASSERT_GE(expected.size(), 3) << "the demo data should hold several names with 阿";
    const CliRun found = Cli({"find", "11", "阿"});
    EXPECT_EQ(found.exitCode, 0) << found.err.toStdString();
    EXPECT_EQ(found.lines, expected);
}

TEST_F(FindCommand, BadArgumentsAreReported) {
    const CliRun missing = Cli({"find", "11"});
    EXPECT_EQ(missing.exitCode, 64);
    EXPECT_TRUE(missing.err.contains("find takes 2 arguments")) << missing.err.toStdString();
    const CliRun badKind = Cli({"find", "1x", "aspl"});
    EXPECT_EQ(badKind.exitCode, 1);
    EXPECT_EQ(badKind.err, "'1x' is not a valid integer value.\n");
    EXPECT_TRUE(badKind.lines.isEmpty());
}

}  // namespace
