#include "browser/commands/temp_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/call_cancel.h"
#include "failure/failure.h"

namespace cheyuan {
namespace {

QString ExecutableFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // The command-line client may run before (or without) an application object.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return QDir::currentPath();
    return QString::fromStdString(exe.parent_path().string());
}

bool IsUnsafeChar(char16_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == u'/' || c == u'\\';
}

// The code as it may be shown in a message: control characters spelled out, so the
// message itself stays one readable line.
std::string Printable(const QString& code) {
    QString out;
    for (QChar ch : code) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            out += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out.toStdString();
}

[[noreturn]] void ThrowInvalidCode(const QString& code) {
    throw Failure(FormatMessage(
        "Invalid item code '%s': it may not contain path separators or control characters",
        {Printable(code)}));
}

std::string NativePath(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a delayed write error shows here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::string SystemErrorText(int errorNumber) {
    std::string text = std::strerror(errorNumber);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

QString UserCacheTempFolder() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative value is to be ignored, as for every XDG base folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            if (const passwd* user = ::getpwuid(::getuid())) home = QFile::decodeName(user->pw_dir);
        base = home + QStringLiteral("/.cache");
    }
    return QDir::cleanPath(base) + QStringLiteral("/cheyuan/temp");
}

QString TempFolderPath() {
    const QString exeFolder = ExecutableFolder();
    const QString beside = exeFolder + QStringLiteral("/temp");
    // An installed program writes nothing into the system's folders, not even as root;
    // its layout is recognised by the data folder the package puts beside bin/.
    const bool installed = QFileInfo(exeFolder + QStringLiteral("/../share/cheyuan")).isDir();
    if (!installed) {
        const QString needsWrite = QFileInfo(beside).isDir() ? beside : exeFolder;
        if (::access(QFile::encodeName(needsWrite).constData(), W_OK | X_OK) == 0) return beside;
    }
    return UserCacheTempFolder();
}

void EnsureTempFolder() {
    // Not reported on purpose: the write that needs the folder names the real problem.
    const QString folder = TempFolderPath();
    if (folder == UserCacheTempFolder()) {
        // Folders made in the user's cache are private to the user.
        const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString path;
        for (const QString& part : parts) {
            path += QLatin1Char('/') + part;
            ::mkdir(QFile::encodeName(path).constData(), 0700);
        }
        return;
    }
    QDir().mkpath(folder);
}

QString TempFilePath(const QString& prefix, const QString& itemCode, const QString& suffix) {
    if (itemCode == QLatin1String(".") || itemCode == QLatin1String("..")) ThrowInvalidCode(itemCode);
    for (QChar ch : itemCode)
        if (IsUnsafeChar(ch.unicode())) ThrowInvalidCode(itemCode);

    const QString folder = QDir::cleanPath(TempFolderPath());
    const QString path = folder + QLatin1Char('/') + prefix + itemCode + suffix;
    // The code is checked above; this guards the whole name, prefix and suffix included.
    if (QDir::cleanPath(QFileInfo(path).absolutePath()) != folder) ThrowInvalidCode(itemCode);
    return QDir::toNativeSeparators(path);
}

void WriteWholeFile(const QString& path, std::string_view bytes, LinkAtPath links) {
    // O_NOFOLLOW: a link planted in the temp folder must not redirect the write elsewhere.
    const int noFollow = links == LinkAtPath::Refuse ? O_NOFOLLOW : 0;
    FileDescriptor fd(::open(QFile::encodeName(path).constData(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | noFollow, 0666));
    if (fd.get() < 0) {
        const int error = errno;
        throw Failure(FormatMessage("Cannot create file \"%s\". %s",
                                    {NativePath(path), SystemErrorText(error)}));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A large payload goes in pieces, so that a Cancel is seen between them; a file
        // left half-written by it is removed.
        if (CancelRequested()) {
            fd.close();
            ::unlink(QFile::encodeName(path).constData());
            throw SilentAbort();
        }
        constexpr std::size_t kPiece = 1u << 20;
        const ssize_t n = ::write(fd.get(), bytes.data() + done, std::min(kPiece, bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("Stream write error");
        done += static_cast<std::size_t>(n);
    }
    if (!fd.close()) throw Failure("Stream write error");
}

std::string ReadWholeFile(const QString& path) {
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    int error = 0;
    if (fd.get() < 0)
        error = errno;
    else if (::fstat(fd.get(), &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;  // a folder opens on this system but is no file to read
    if (error != 0)
        throw Failure(FormatMessage("Cannot open file \"%s\". %s",
                                    {NativePath(path), SystemErrorText(error)}));

    // Read straight into the final buffer; a file that grows meanwhile is read to its end.
    std::string content(S_ISREG(info.st_mode) && info.st_size > 0 ? std::size_t(info.st_size) : 0, '\0');
    std::size_t done = 0;
    char spill[65536];
    for (;;) {
        const bool full = done == content.size();
        char* into = full ? spill : content.data() + done;
        const std::size_t room = full ? sizeof spill : content.size() - done;
        const ssize_t n = ::read(fd.get(), into, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("Stream read error");
        if (n == 0) break;
        if (full) content.append(spill, std::size_t(n));
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    return content;
}

}  // namespace cheyuan
