#include "browser/commands/knowledge_commands.h"

#include <string>
#include <string_view>

#include "browser/commands/temp_files.h"
#include "browser/text/commands_text.h"
#include "service/IQuorWebService1.h"
#include "service/codepage.h"
#include "service/payload.h"

namespace cheyuan {
namespace {

// Every command holds its proxy only for its own scope, so the proxy (and its
// connection) goes when the command ends, whether it succeeds or raises.
std::shared_ptr<IQuorWebService> Obtain(const ProxySource& source) {
    return source ? source() : DefaultProxySource()();
}

std::string Utf8(const QString& text) { return text.toStdString(); }

// The notice test needs only the first two characters; converting a short head spares a
// multi-megabyte document a full conversion it would never use. No code page needs more
// than four bytes a character, so two whole characters fit in eight bytes.
bool StartsWithNotice(std::string_view decoded) {
    return IsNotice(PayloadText(decoded.substr(0, 8)));
}

}  // namespace

ProxySource DefaultProxySource() {
    return [] { return GetServiceProxy(false, std::string(), nullptr); };
}

std::int32_t CountItems(const ProxySource& source, std::int32_t kind) {
    return Obtain(source)->ws_quor_GetCount(kind);
}

QStringList ListItems(const ProxySource& source, std::int32_t kind, std::int32_t first, std::int32_t last) {
    const std::string decoded = DecodeReply(Obtain(source)->ws_quor_GetList(kind, first, last));
    return ParseListPayload(PayloadText(decoded));
}

QStringList ListDrugs(const ProxySource& source, std::int32_t first, std::int32_t last) {
    const std::string decoded = DecodeReply(Obtain(source)->ws_quor_GetDrugList(first, last));
    return ParseListPayload(PayloadText(decoded));
}

QStringList ListWholeCategory(const ProxySource& source, std::int32_t kind) {
    const std::int32_t count = CountItems(source, kind);
    return count < 1 ? QStringList() : ListItems(source, kind, 1, count);
}

QStringList ListAllDrugs(const ProxySource& source) {
    constexpr std::int32_t kWesternDrugs = 11;
    const std::int32_t count = CountItems(source, kWesternDrugs);
    return count < 1 ? QStringList() : ListDrugs(source, 1, count);
}

ContentResult ViewContent(const ProxySource& source, std::int32_t kind, const QString& itemCode) {
    const std::string decoded = DecodeReply(Obtain(source)->ws_quor_GetDetail(kind, Utf8(itemCode)));
    ContentResult result;
    if (StartsWithNotice(decoded)) {
        result.view = ContentResult::View::Notice;
        result.notice = PayloadText(decoded);
        return result;
    }
    if (kind < 60) {
        result.view = ContentResult::View::Text;
        result.lines = ContentLines(PayloadText(decoded));
    } else if (kind > 60) {
        // The archive is written as the service sent it: its bytes are already in the
        // code page its own headers declare, and any round trip through text would alter
        // the non-ASCII ones.
        const QString path = TempFilePath(QString::number(kind), itemCode, QStringLiteral(".mht"));
        EnsureTempFolder();
        WriteWholeFile(path, decoded);
        result.view = ContentResult::View::Document;
        result.documentPath = path;
    } else {
        result.view = ContentResult::View::None;
    }
    return result;
}

QStringList Compatibility(const ProxySource& source, const QString& itemCode) {
    const std::string decoded = DecodeReply(Obtain(source)->ws_quor_GetGroup(1, Utf8(itemCode)));
    return CompatibilityLines(PayloadText(decoded));
}

QString Interactions(const ProxySource& source, const QString& itemCode) {
    const std::string decoded = DecodeReply(Obtain(source)->ws_quor_GetGroup(2, Utf8(itemCode)));
    return InteractionsLine(PayloadText(decoded));
}

QStringList TreatedDiseases(const ProxySource& source, const QString& itemCode) {
    // This operation takes an 8-bit string: the code in the local code page.
    const std::string code = CodePage::Local().fromUnicode(itemCode);
    const std::string decoded = DecodeReply(Obtain(source)->ws_quor_GetTreatDiseases(code));
    return DiseaseLines(PayloadText(decoded));
}

PictureResult FetchPicture(const ProxySource& source, const QByteArray& itemCodeAnsi) {
    EnsureTempFolder();
    const std::string decoded =
        DecodeReply(Obtain(source)->ws_quor_GetDrugPicture(itemCodeAnsi.toStdString()));
    PictureResult result;
    if (IsNoticeBytes(decoded)) {
        result.isNotice = true;
        result.notice = PayloadText(decoded);
        return result;
    }
    // On this system file names are Unicode text: the code's characters, not its bytes.
    const QString code = CodePage::Local().toUnicode(std::string_view(itemCodeAnsi.constData(), std::size_t(itemCodeAnsi.size())));
    result.picturePath = TempFilePath(QString(), code, QStringLiteral(".jpg"));
    WriteWholeFile(result.picturePath, decoded);
    return result;
}

}  // namespace cheyuan
