#include "browser/commands/temp_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/whole_file.h"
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

}  // namespace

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

// Paths are UTF-8 on this system, whatever the locale, as Qt encodes file names.
void WriteWholeFile(const QString& path, std::string_view bytes, LinkAtPath links) {
    WriteWholeFile(NativePath(path), bytes, links);
}

std::string ReadWholeFile(const QString& path) { return ReadWholeFile(NativePath(path)); }

}  // namespace cheyuan
