// The temp folder beside the executable when that folder can be written, else in the
// user's cache; installed programs always use the cache. Checked with the real client and
// the real demo service, the client run by a user who cannot write where root could.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr mode_t kReadOnly = 0555;
constexpr mode_t kWritable = 0777;

class TempFolderChoice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service_ = std::make_unique<QProcess>();
        service_->start(CHEYUAN_DEMO_PATH, {"--listen", "127.0.0.1:0"});
        ASSERT_TRUE(service_->waitForStarted(10000));
        QByteArray seen;
        const QRegularExpression re("listening on http://([0-9.]+:[0-9]+)");
        while (host_.isEmpty() && service_->waitForReadyRead(20000)) {
            seen += service_->readAllStandardOutput();
            const auto m = re.match(QString::fromUtf8(seen));
            if (m.hasMatch()) host_ = m.captured(1);
        }
        ASSERT_FALSE(host_.isEmpty()) << seen.toStdString();
    }
    static void TearDownTestSuite() {
        if (!service_) return;
        service_->terminate();
        if (!service_->waitForFinished(10000)) service_->kill();
        service_.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(scratch_.isValid());
        // The user the client runs as must reach everything below the scratch folder.
        ::chmod(QFile::encodeName(scratch_.path()).constData(), 0755);
    }
    void TearDown() override {
        // Give write access back so the scratch folder can be removed.
        QProcess::execute("chmod", {"-R", "u+rwx", scratch_.path()});
    }

    static void Folder(const QString& path, mode_t mode) {
        ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }

    // The client as a package lays it out below root: bin/cheyuan-cli and its window
    // commands' module where the program looks for it.
    static void CopyClient(const QString& root) {
        ASSERT_TRUE(QFile::copy(CHEYUAN_CLI_PATH, root + "/bin/cheyuan-cli"));
        const QString module = QDir::cleanPath(root + "/bin/" + CHEYUAN_CLI_MODULE_FROM_BIN);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(module).path()));
        ASSERT_TRUE(QFile::copy(CHEYUAN_CLI_MODULE_PATH, module)) << module.toStdString();
    }

    struct Run {
        int exitCode = -1;
        QString out, err;
    };

    // The copied client run with this environment; as nobody when the test runs as root,
    // since root may write into any folder.
    static Run Client(const QString& program, const QProcessEnvironment& env, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        QStringList all = {"--host", host_};
        all += args;
        if (::geteuid() == 0) {
            all.prepend(program);
            all = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} + all;
            p.start("setpriv", all);
        } else {
            p.start(program, all);
        }
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                QString::fromUtf8(p.readAllStandardError()).trimmed()};
    }

    static inline std::unique_ptr<QProcess> service_;
    static inline QString host_;
    QTemporaryDir scratch_;
};

TEST_F(TempFolderChoice, FilesGoBesideTheProgramOnlyWhereItsUserCanWrite) {
    enum class Xdg { Unset, Absolute, Relative };
    struct Row {
        const char* name;
        mode_t binMode;
        bool tempFolderExists;  // a writable "temp" already in the program's folder
        bool installed;         // share/cheyuan beside bin/, as an installation has it
        Xdg xdg;
        mode_t homeMode;
        const char* want;  // below the row's folder; "" when the command must fail
        const char* message;
    };
    const char* const doc = "71710001.mht";
    const Row rows[] = {
        {"writable_build_folder", kWritable, false, false, Xdg::Absolute, kWritable, "bin/temp/", ""},
        {"read_only_folder_xdg_cache", kReadOnly, false, false, Xdg::Absolute, kWritable, "xdg/cheyuan/temp/", ""},
        {"read_only_folder_home_cache", kReadOnly, false, false, Xdg::Unset, kWritable, "home/.cache/cheyuan/temp/", ""},
        {"relative_xdg_is_ignored", kReadOnly, false, false, Xdg::Relative, kWritable, "home/.cache/cheyuan/temp/", ""},
        {"writable_temp_in_read_only_folder", kReadOnly, true, false, Xdg::Absolute, kWritable, "bin/temp/", ""},
        {"installed_even_when_writable", kWritable, false, true, Xdg::Absolute, kWritable, "xdg/cheyuan/temp/", ""},
        {"cache_cannot_be_made", kReadOnly, false, false, Xdg::Unset, kReadOnly, "",
         "Cannot create file \"%1/home/.cache/cheyuan/temp/71710001.mht\". No such file or directory."},
    };
    for (const Row& r : rows) {
        const QString root = scratch_.path() + "/" + r.name;
        Folder(root, 0755);
        Folder(root + "/bin", 0755);
        const QString client = root + "/bin/cheyuan-cli";
        CopyClient(root);
        if (r.tempFolderExists) Folder(root + "/bin/temp", kWritable);
        if (r.installed) Folder(root + "/share/cheyuan", 0755);
        Folder(root + "/home", r.homeMode);
        Folder(root + "/xdg", kWritable);
        ASSERT_EQ(::chmod(QFile::encodeName(root + "/bin").constData(), r.binMode), 0);

        QProcessEnvironment env;
        env.insert("PATH", qEnvironmentVariable("PATH"));
        env.insert("HOME", root + "/home");
        if (r.xdg == Xdg::Absolute) env.insert("XDG_CACHE_HOME", root + "/xdg");
        if (r.xdg == Xdg::Relative) env.insert("XDG_CACHE_HOME", "xdg");
        const Run run = Client(client, env, {"content", "71", "710001"});

        if (*r.want == '\0') {
            EXPECT_EQ(run.exitCode, 1) << r.name << ": " << run.out.toStdString();
            EXPECT_EQ(run.err, QString::fromUtf8(r.message).arg(root)) << r.name;
            continue;
        }
        const QString want = root + "/" + r.want + doc;
        ASSERT_EQ(run.exitCode, 0) << r.name << ": " << run.err.toStdString();
        EXPECT_EQ(run.out, want) << r.name;
        EXPECT_GT(QFileInfo(want).size(), 0) << r.name << ": no archive written";
        if (QString(r.want).contains("cheyuan/temp")) {
            EXPECT_FALSE(QFileInfo::exists(root + "/bin/temp")) << r.name << ": a temp folder beside the program";
            // Folders made in the cache are the user's own.
            const QString made = want.section('/', 0, -2);
            EXPECT_EQ(QFileInfo(made).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0) << r.name;
        }
    }
}

TEST_F(TempFolderChoice, PicturesFollowTheSameRule) {
    const QString root = scratch_.path() + "/picture";
    Folder(root + "/bin", 0755);
    CopyClient(root);
    Folder(root + "/xdg", kWritable);
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/bin").constData(), kReadOnly), 0);
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", root);
    env.insert("XDG_CACHE_HOME", root + "/xdg");
    const Run run = Client(root + "/bin/cheyuan-cli", env, {"picture", "110001"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, root + "/xdg/cheyuan/temp/110001.jpg");
    EXPECT_GT(QFileInfo(run.out).size(), 0);
}

}  // namespace
