#pragma once
// The code page and the reply payloads for the window's strings (QString, UTF-16).
#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

#include "service/codepage.h"

namespace cheyuan {

// Code page bytes to text, and back; as CodePage::toUtf16 and fromUtf16.
QString ToUnicode(const CodePage& page, std::string_view bytes);
std::string FromUnicode(const CodePage& page, QStringView text);

// Payload text: the decoded bytes read in the local code page. Never fails; a zero
// byte is an ordinary character.
QString PayloadText(std::string_view decoded);

// A notice reply: at least two characters and the second is '|'.
bool IsNotice(QStringView payloadText);

}  // namespace cheyuan
