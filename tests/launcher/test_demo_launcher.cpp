// The demo launcher with the real demo service and the real window on the offscreen
// platform: it points the window at the service it started, and leaves no process behind
// however the session ends.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

// Processes whose executable lies in `folder`.
std::vector<pid_t> ProcessesRunningFrom(const QString& folder) {
    // Scans every numeric /proc entry and keeps those whose exe link lies under the folder. The
    // folder is canonicalized because the link holds a resolved path. The trailing slash keeps a
    // sibling such as bin2 from matching bin. A link that cannot be read gives an empty target and
    // never matches.
    std::vector<pid_t> found;
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) continue;
        const QString exe = QFile::symLinkTarget("/proc/" + entry + "/exe");
        if (exe.startsWith(prefix)) found.push_back(pid);
    }
    return found;
}

// Only the file name, so a child is recognised by which copied program it runs whatever folder
// holds it; empty once the process is gone.
QString ExeOf(pid_t pid) { return QFileInfo(QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid))).fileName(); }

// Reads the children list of the main thread, whose task id equals the pid. The list is
// space-separated pids, trimmed so the trailing newline adds no entry; an unreadable file gives an
// empty list.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    QFile f(QString("/proc/%1/task/%1/children").arg(pid));
    std::vector<pid_t> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& p : f.readAll().split(' '))
        if (!p.trimmed().isEmpty()) out.push_back(p.trimmed().toInt());
    return out;
}

// Raw environ contents, entries separated by NUL bytes; empty when the file cannot be opened.
QByteArray EnvironmentOf(pid_t pid) {
    QFile f(QString("/proc/%1/environ").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test installs copies of the built programs in its own scratch bin folder, so every process
// whose executable lies there belongs to this test and can be swept by folder alone.
class DemoLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.isValid());
        folder_ = scratch_.path() + "/bin";
        ASSERT_TRUE(QDir().mkpath(folder_));
    }
    // Kills the launcher first, then any process still running from the folder whatever its
    // parent; the table test also calls this between rows.
    void TearDown() override {
        if (launcher_.state() != QProcess::NotRunning) {
            launcher_.kill();
            launcher_.waitForFinished(10000);
        }
        for (pid_t pid : ProcessesRunningFrom(folder_)) ::kill(pid, SIGKILL);
    }

    void Install(const QStringList& programs) {
        for (const QString& name : programs) {
            const QString to = folder_ + "/" + name;
            ASSERT_TRUE(QFile::copy(QString(CHEYUAN_BIN_DIR) + "/" + name, to)) << name.toStdString();
        }
    }

    void Start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the window run without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Removing any inherited host leaves the launcher as the only source of the window's host,
        // which the first test checks.
        env.remove("CHEYUAN_SERVICE_HOST");
        launcher_.setProcessEnvironment(env);
        launcher_.setProgram(folder_ + "/cheyuan-demo");
        // The launcher reports its address and errors on standard error, so waitForReadyRead in
        // AwaitAddress must wait on that channel.
        launcher_.setReadChannel(QProcess::StandardError);
        launcher_.start();
        ASSERT_TRUE(launcher_.waitForStarted(10000));
    }

    // The service address the launcher reports, empty when it ended first.
    QString AwaitAddress() {
        // Matches the whole of err_ again after each read, so an address split across two reads is
        // still found. waitForReadyRead returning false (30 s without output, or the launcher
        // ended) gives the empty result; only loopback addresses match.
        const QRegularExpression re("at http://(127\\.0\\.0\\.1:[0-9]+)");
        while (true) {
            const auto m = re.match(QString::fromUtf8(err_));
            if (m.hasMatch()) return m.captured(1);
            if (!launcher_.waitForReadyRead(30000)) return {};
            err_ += launcher_.readAllStandardError();
        }
    }

    // The window and service children once both run.
    void AwaitChildren(pid_t& window, pid_t& service) {
        // Polls up to 400 times with 25 ms sleeps, about 10 s; a child not found by then stays 0
        // for the caller to assert on.
        window = service = 0;
        for (int i = 0; i < 400 && (window == 0 || service == 0); ++i) {
            for (pid_t c : ChildrenOf(pid_t(launcher_.processId()))) {
                if (ExeOf(c) == "cheyuan") window = c;
                if (ExeOf(c) == "cheyuan-demo-service") service = c;
            }
            if (window == 0 || service == 0) ::usleep(25000);
        }
    }

    int AwaitExit() {
        EXPECT_TRUE(launcher_.waitForFinished(30000)) << "the launcher did not end";
        err_ += launcher_.readAllStandardError();
        // A crash or signal gives -1, so an expected exit code such as 1 never matches a killed
        // launcher.
        return launcher_.exitStatus() == QProcess::NormalExit ? launcher_.exitCode() : -1;
    }

    QTemporaryDir scratch_;
    QString folder_;
    QProcess launcher_;
    QByteArray err_;
};

TEST_F(DemoLauncher, PointsTheWindowAtItsServiceAndStopsTheServiceWhenTheWindowCloses) {
    Install({"cheyuan-demo", "cheyuan-demo-service", "cheyuan"});
    Start();
    const QString address = AwaitAddress();
    ASSERT_FALSE(address.isEmpty()) << err_.toStdString();
    pid_t window = 0, service = 0;
    AwaitChildren(window, service);
    ASSERT_NE(window, 0) << "no window started: " << err_.toStdString();
    ASSERT_NE(service, 0) << "no service running";
    // Read from /proc, so the check is on the window process itself rather than on what the
    // launcher reports.
    EXPECT_TRUE(EnvironmentOf(window).contains("\0CHEYUAN_SERVICE_HOST=" + address.toUtf8() + '\0'))
        << "the window was not pointed at " << address.toStdString();

    QProcess cli;
    // Querying the reported address through the command-line client shows that the address handed
    // to the window is one that answers.
    cli.start(CHEYUAN_CLI_PATH, {"--host", address, "count", "11"});
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_GT(cli.readAllStandardOutput().trimmed().toInt(), 0) << "the service does not answer";

    ::kill(window, SIGTERM);  // the window ends; the launcher follows
    AwaitExit();
    // Checked by folder, so any process started from the copied programs counts, not only the two
    // children found above.
    EXPECT_TRUE(ProcessesRunningFrom(folder_).empty()) << "a process was left behind";
}

TEST_F(DemoLauncher, StoppedItselfItClosesTheWindowAndStopsTheService) {
    Install({"cheyuan-demo", "cheyuan-demo-service", "cheyuan"});
    Start();
    ASSERT_FALSE(AwaitAddress().isEmpty()) << err_.toStdString();
    pid_t window = 0, service = 0;
    AwaitChildren(window, service);
    ASSERT_NE(window, 0);
    ASSERT_NE(service, 0);

    ::kill(pid_t(launcher_.processId()), SIGTERM);
    AwaitExit();
    EXPECT_TRUE(ProcessesRunningFrom(folder_).empty()) << "a process was left behind";
}

TEST_F(DemoLauncher, KilledOutrightItStillTakesTheServiceWithIt) {
    Install({"cheyuan-demo", "cheyuan-demo-service", "cheyuan"});
    Start();
    ASSERT_FALSE(AwaitAddress().isEmpty()) << err_.toStdString();
    pid_t window = 0, service = 0;
    AwaitChildren(window, service);
    ASSERT_NE(service, 0);

    ::kill(pid_t(launcher_.processId()), SIGKILL);
    // SIGKILL lets the launcher run no cleanup, so the service has to end some other way.
    launcher_.waitForFinished(10000);
    bool serviceGone = false;
    for (int i = 0; i < 400 && !serviceGone; ++i) {
        // Signal 0 only checks that the pid exists. An exited but unreaped process keeps its pid
        // but has no readable exe link, so either result counts as gone; polled up to 400 times at
        // 25 ms.
        serviceGone = ::kill(service, 0) != 0 || QFile::symLinkTarget(QString("/proc/%1/exe").arg(service)).isEmpty();
        if (!serviceGone) ::usleep(25000);
    }
    EXPECT_TRUE(serviceGone) << "the service outlived its launcher";
    if (window != 0) ::kill(window, SIGTERM);  // the window alone may stay; the test cleans up
}

TEST_F(DemoLauncher, FailuresToStartAreReportedAndLeaveNothingRunning) {
    struct Row {
        const char* name;
        QStringList programs;
        bool brokenService;
        int exitCode;
        const char* message;
    };
    // Each row installs only some programs, or a broken service, then expects the launcher's exit
    // code, a message on its standard error and no process left.
    const Row rows[] = {
        {"window_missing", {"cheyuan-demo", "cheyuan-demo-service"}, false, 127, "cannot start "},
        {"service_not_executable", {"cheyuan-demo", "cheyuan"}, true, 1, "the demo service did not start"},
    };
    for (const Row& r : rows) {
        // Reset before each row: kill what the previous row left, rebuild an empty folder and
        // clear err_, so the checks see only this row's run.
        TearDown();
        QDir(folder_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder_));
        err_.clear();
        Install(r.programs);
        if (r.brokenService) {
            // The service is not among this row's installed programs, so this creates a new text
            // file without execute permission.
            QFile fake(folder_ + "/cheyuan-demo-service");
            ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
            fake.write("not a program\n");
        }
        Start();
        EXPECT_EQ(AwaitExit(), r.exitCode) << r.name << ": " << err_.toStdString();
        EXPECT_TRUE(err_.contains(r.message)) << r.name << ": " << err_.toStdString();
        EXPECT_TRUE(ProcessesRunningFrom(folder_).empty()) << r.name << ": a process was left behind";
    }
}

}  // namespace
