#include "browser/commands/knowledge_commands.h"

#include <string>
#include <string_view>

#include "browser/commands/temp_files.h"
#include "browser/text/commands_text.h"
#include "service/IQuorWebService1.h"
#include "service/codepage.h"
#include "service/payload.h"
#include "browser/text/unicode_text.h"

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

ProxySource DefaultProxySource() { return ProxySourceWith({}); }

ProxySource ProxySourceWith(TransportHooks hooks, std::string address) {
    return [hooks = std::move(hooks), address = std::move(address)] {
        auto proxy = std::make_shared<ServiceProxy>();
        proxy->transport().SetHooks(hooks);
        return GetServiceProxy(false, address, proxy);
    };
}

std::int32_t CountItems(const ProxySource& source, std::int32_t kind) {
    return Obtain(source)->ws_quor_GetCount(kind);
}

ItemList ParseItemList(std::string_view decoded) {
    const CodePage& local = CodePage::Local();
    const QString text = ToUnicode(local, decoded);
    std::vector<ListRecordSpan> records;
    ItemList list;
    list.entries = ParseListPayload(text, &records);
    std::vector<std::int64_t> positions;
    positions.reserve(records.size() * 2);
    for (const ListRecordSpan& r : records) {
        positions.push_back(r.start);
        positions.push_back(r.start + r.codeLength);
    }
    const std::vector<std::size_t> offsets = local.byteOffsets(decoded, positions);
    const std::string comma = FromUnicode(local, u",");
    list.codes.reserve(qsizetype(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t from = offsets[2 * i], to = offsets[2 * i + 1];
        QByteArray code(decoded.data() + from, qsizetype(to - from));
        // A record shorter than six characters gives an entry whose first six
        // characters end with the comma.
        if (records[i].codeLength < 6) code.append(comma.data(), qsizetype(comma.size()));
        list.codes.append(ItemCodeBytes{std::move(code)});
    }
    return list;
}

ItemCodeBytes ItemCodeOfText(QStringView entry) {
    const std::string bytes = FromUnicode(CodePage::Local(), ItemCode(entry));
    return {QByteArray(bytes.data(), qsizetype(bytes.size()))};
}

ItemList ListItemsWithCodes(const ProxySource& source, std::int32_t kind, std::int32_t first, std::int32_t last) {
    return ParseItemList(DecodeReply(Obtain(source)->ws_quor_GetList(kind, first, last)));
}

ItemList ListDrugsWithCodes(const ProxySource& source, std::int32_t first, std::int32_t last) {
    return ParseItemList(DecodeReply(Obtain(source)->ws_quor_GetDrugList(first, last)));
}

QStringList ListItems(const ProxySource& source, std::int32_t kind, std::int32_t first, std::int32_t last) {
    const std::string decoded = DecodeReply(Obtain(source)->ws_quor_GetList(kind, first, last));
    return ParseListPayload(PayloadText(decoded));
}

QStringList ListDrugs(const ProxySource& source, std::int32_t first, std::int32_t last) {
    const std::string decoded = DecodeReply(Obtain(source)->ws_quor_GetDrugList(first, last));
    return ParseListPayload(PayloadText(decoded));
}

ItemList ListWholeCategory(const ProxySource& source, std::int32_t kind) {
    const std::int32_t count = CountItems(source, kind);
    return count < 1 ? ItemList() : ListItemsWithCodes(source, kind, 1, count);
}

ItemList ListAllDrugs(const ProxySource& source) {
    constexpr std::int32_t kWesternDrugs = 11;
    const std::int32_t count = CountItems(source, kWesternDrugs);
    return count < 1 ? ItemList() : ListDrugsWithCodes(source, 1, count);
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

namespace {

std::string_view View(const ItemCodeBytes& code) {
    return std::string_view(code.bytes.constData(), std::size_t(code.bytes.size()));
}
// The operations that take a Unicode code get the code bytes read in the code page, as
// every 8-bit string is on the wire: so the bytes go out alike from every command.
QString CodeText(const ItemCodeBytes& code) { return ToUnicode(CodePage::Local(), View(code)); }

}  // namespace

ContentResult ViewContent(const ProxySource& source, std::int32_t kind, const ItemCodeBytes& itemCode) {
    return ViewContent(source, kind, CodeText(itemCode));
}

QStringList Compatibility(const ProxySource& source, const ItemCodeBytes& itemCode) {
    return Compatibility(source, CodeText(itemCode));
}

QString Interactions(const ProxySource& source, const ItemCodeBytes& itemCode) {
    return Interactions(source, CodeText(itemCode));
}

QStringList TreatedDiseases(const ProxySource& source, const ItemCodeBytes& itemCode) {
    const std::string decoded = DecodeReply(Obtain(source)->ws_quor_GetTreatDiseases(std::string(View(itemCode))));
    return DiseaseLines(PayloadText(decoded));
}

QByteArray PictureCode(const ItemCodeBytes& itemCode) { return itemCode.bytes.left(6); }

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
    const std::string code = FromUnicode(CodePage::Local(), itemCode);
    return TreatedDiseases(source, ItemCodeBytes{QByteArray(code.data(), qsizetype(code.size()))});
}

PictureResult FetchPicture(const ProxySource& source, const QByteArray& itemCodeAnsi) {
    EnsureTempFolder();
    const std::string decoded =
        DecodeReplyInPlace(Obtain(source)->ws_quor_GetDrugPicture(itemCodeAnsi.toStdString()));
    PictureResult result;
    if (IsNoticeBytes(decoded)) {
        result.isNotice = true;
        result.notice = PayloadText(decoded);
        return result;
    }
    // On this system file names are Unicode text: the code's characters, not its bytes.
    const QString code = ToUnicode(CodePage::Local(), std::string_view(itemCodeAnsi.constData(), std::size_t(itemCodeAnsi.size())));
    result.picturePath = TempFilePath(QString(), code, QStringLiteral(".jpg"));
    WriteWholeFile(result.picturePath, decoded);
    return result;
}

}  // namespace cheyuan
