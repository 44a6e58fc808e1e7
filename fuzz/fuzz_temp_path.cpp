// The item-code path rules: an item code from the service becomes part of a file name in
// the temp folder ("<kind><code>.mht" for a document, "<code>.jpg" for a picture). Whatever
// the code, the path either lies directly inside the temp folder with exactly that name or
// is refused with the invalid-code failure.
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser/commands/temp_files.h"
#include "browser/text/commands_text.h"
#include "fuzz/fuzz_check.h"
#include "browser/text/unicode_text.h"
#include "service/codepage.h"
#include "failure/failure.h"

namespace {

bool Unsafe(const QString& code) {
    if (code == u"." || code == u"..") return true;
    for (QChar ch : code) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == u'/' || c == u'\\') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    QString prefix, code, suffix;
    if (data[0] & 1) {
        // The document: the list entry's first six characters after a category number.
        static const int kKinds[] = {71, 72, 61, 11};
        prefix = QString::number(kKinds[(data[0] >> 1) & 3]);
        code = cheyuan::ItemCode(QString::fromUtf8(rest.data(), qsizetype(rest.size())));
        suffix = QStringLiteral(".mht");
    } else {
        // The picture: the entry's first six bytes in the local code page, read back.
        code = cheyuan::ToUnicode(cheyuan::CodePage::Local(), rest.substr(0, 6));
        suffix = QStringLiteral(".jpg");
    }
    const std::string shown = cheyuan::fuzz::Escaped(code.toStdString());
    try {
        const QString path = QDir::fromNativeSeparators(cheyuan::TempFilePath(prefix, code, suffix));
        FUZZ_CHECK(!Unsafe(code), "accepted " + shown);
        const QString folder = QDir::cleanPath(cheyuan::TempFolderPath());
        FUZZ_CHECK(path == folder + u'/' + prefix + code + suffix, "path " + path.toStdString());
        FUZZ_CHECK(QDir::cleanPath(QFileInfo(path).absolutePath()) == folder, "outside: " + path.toStdString());
    } catch (const cheyuan::Failure& failure) {
        FUZZ_CHECK(Unsafe(code), "refused " + shown + ": " + failure.message());
        FUZZ_CHECK(failure.message().rfind("Invalid item code '", 0) == 0, failure.message());
    }
    return 0;
}
