/*
 * Starts the demo service once per test suite on a port the system picks, and reads the real
 * address from the service's own standard output. SetUpTestSuite fills the shared statics service_
 * and host_ before any test runs. Cli needs host_ and runs the client as a separate process
 * against it. TearDownTestSuite stops the service.
 */
#pragma once
// A demo service started once per test suite on a free loopback port, and the
// command-line client run against it as a separate process.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace testing {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class DemoServiceFixture : public ::testing::Test {
protected:
    // Port 0 is why the address is only known once the service prints it. Output is accumulated
    // across reads because the line may arrive split over several of them.
    static void SetUpTestSuite() {
        service_ = std::make_unique<QProcess>();
        service_->start(QString::fromUtf8(CHEYUAN_DEMO_PATH), {"--listen", "127.0.0.1:0"});
        ASSERT_TRUE(service_->waitForStarted(10000));
        QByteArray seen;
        QRegularExpression re("listening on http://([0-9.]+:[0-9]+)");
        // The loop ends at the first match, or when 20 seconds pass without output, which leaves
        // host_ empty for the assertion below.
        while (host_.isEmpty() && service_->waitForReadyRead(20000)) {
            seen += service_->readAllStandardOutput();
            auto m = re.match(QString::fromUtf8(seen));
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

    static CliRun Cli(QStringList args) {
        args.prepend(host_);
        args.prepend("--host");
        QProcess p;
        p.start(QString::fromUtf8(CHEYUAN_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        // A client that crashed or was killed reports -1 instead of an exit code that would mean
        // nothing.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    static QStringList Lines(const CliRun& r) {
        QStringList l = r.out.split('\n');
        if (!l.isEmpty() && l.back().isEmpty()) l.removeLast();
        return l;
    }
    static QByteArray ReadFile(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }

    static inline std::unique_ptr<QProcess> service_;
    static inline QString host_;
};

}  // namespace testing
