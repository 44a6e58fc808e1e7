#include "browser/window_fonts.h"

#include <QFont>
#include <QStringList>

namespace cheyuan {

void InstallFontSubstitutes() {
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Noto Sans CJK SC"));
    QFont::insertSubstitutions(QStringLiteral("新宋体"),
                               {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans Mono CJK SC")});
}

}  // namespace cheyuan
