#pragma once
// The window's commands without the window: each obtains its own proxy, makes its one
// call and turns the reply into what is shown. The main window and the command-line
// client both call these, so every rule exists once. All raise Failure / SilentAbort.
#include <QByteArray>
#include <QString>
#include <QList>
#include <QStringList>
#include <QStringView>
#include <string_view>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/http_transport.h"

namespace cheyuan {

class IQuorWebService;

// Where commands obtain their proxy; by default GetServiceProxy(false, "", nullptr).
// Tests and the CLI's --address may replace it.
using ProxySource = std::function<std::shared_ptr<IQuorWebService>()>;
ProxySource DefaultProxySource();
// Proxies for address (the default address when empty) whose transports report to these
// hooks: the hooks of one call, handed down by whoever runs it.
ProxySource ProxySourceWith(TransportHooks hooks, std::string address = {});

std::int32_t CountItems(const ProxySource& source, std::int32_t kind);
QStringList ListItems(const ProxySource& source, std::int32_t kind, std::int32_t first, std::int32_t last);
QStringList ListDrugs(const ProxySource& source, std::int32_t first, std::int32_t last);

// An item code as the list received it: the local code page bytes of the entry's first
// six characters, exactly as the service sent them (a byte that did not decode stays
// that byte). Every item command sends these same bytes.
struct ItemCodeBytes {
    QByteArray bytes;
};
// List entries with the item code bytes of each (codes[i] belongs to entries[i]).
struct ItemList {
    QStringList entries;
    QList<ItemCodeBytes> codes;
};
ItemList ListItemsWithCodes(const ProxySource& source, std::int32_t kind, std::int32_t first, std::int32_t last);
ItemList ListDrugsWithCodes(const ProxySource& source, std::int32_t first, std::int32_t last);
// A whole category: ws_quor_GetCount(kind), then ws_quor_GetList(kind, 1, count); no list
// call when the count is below 1. Each call has its own proxy.
ItemList ListWholeCategory(const ProxySource& source, std::int32_t kind);
// Every western drug: ws_quor_GetCount(11), then ws_quor_GetDrugList(1, count).
ItemList ListAllDrugs(const ProxySource& source);
// The list parse over decoded payload bytes, keeping each entry's code bytes.
ItemList ParseItemList(std::string_view decoded);
// The code bytes of an entry given as text (an entry not received from the service).
ItemCodeBytes ItemCodeOfText(QStringView entry);

struct ContentResult {
    // None: category 60 itself, which is neither below nor above the threshold; the
    // window then changes nothing more.
    enum class View { None, Notice, Text, Document } view = View::Text;
    QString notice;        // View::Notice: the whole content text, one line
    QStringList lines;     // View::Text: the notes-area lines
    QString documentPath;  // View::Document: the archive written into the temp folder
};
// A notice first; then kind < 60 text view, kind > 60 document view: the decoded payload
// bytes are written unchanged to "<temp folder>/<kind><itemCode>.mht". Raises the
// failures of the call, of ContentLines, TempFilePath and WriteWholeFile.
ContentResult ViewContent(const ProxySource& source, std::int32_t kind, const QString& itemCode);
ContentResult ViewContent(const ProxySource& source, std::int32_t kind, const ItemCodeBytes& itemCode);

QStringList Compatibility(const ProxySource& source, const QString& itemCode);
QString Interactions(const ProxySource& source, const QString& itemCode);
QStringList TreatedDiseases(const ProxySource& source, const QString& itemCode);
QStringList Compatibility(const ProxySource& source, const ItemCodeBytes& itemCode);
QString Interactions(const ProxySource& source, const ItemCodeBytes& itemCode);
QStringList TreatedDiseases(const ProxySource& source, const ItemCodeBytes& itemCode);
// The picture command's code: the first six bytes of the entry's code bytes.
QByteArray PictureCode(const ItemCodeBytes& itemCode);

struct PictureResult {
    bool isNotice = false;
    QString notice;       // the notice line
    QString picturePath;  // the picture file written into the temp folder
};
// itemCodeAnsi: the first six bytes of the list entry in the local code page. Creates the
// temp folder first; a notice is returned as text, anything else is written byte for
// byte to "<temp folder>/<itemCode>.jpg". Raises the failures of the call, TempFilePath
// and WriteWholeFile.
PictureResult FetchPicture(const ProxySource& source, const QByteArray& itemCodeAnsi);

}  // namespace cheyuan
