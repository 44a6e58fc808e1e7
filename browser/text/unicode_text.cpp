#include "browser/text/unicode_text.h"

namespace cheyuan {

QString ToUnicode(const CodePage& page, std::string_view bytes) {
    // Decoded straight into the QString: a payload of many megabytes is written once.
    struct Sink final : CodePage::Utf16Sink {
        QString text;
        char16_t* resize(std::size_t units) override {
            // New characters are left uninitialised.
            text.resize(static_cast<qsizetype>(units));
            return reinterpret_cast<char16_t*>(text.data());
        }
    } sink;
    page.toUtf16(bytes, sink);
    return std::move(sink.text);
}

std::string FromUnicode(const CodePage& page, QStringView text) {
    return page.fromUtf16(std::u16string_view(text.utf16(), static_cast<std::size_t>(text.size())));
}

QString PayloadText(std::string_view decoded) { return ToUnicode(CodePage::Local(), decoded); }

bool IsNotice(QStringView payloadText) { return payloadText.size() >= 2 && payloadText[1] == u'|'; }

}  // namespace cheyuan
