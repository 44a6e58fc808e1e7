/*
 * Installs Qt's Simplified Chinese catalogues for the base library and the web engine, each
 * through its own translator owned by the application; a success is remembered, and a call that
 * loaded nothing tries again next time.
 */
#include "browser/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace cheyuan {

bool InstallQtTranslations() {
    static bool installed = false;
    if (installed) return true;
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    bool any = false;
    for (const char* catalogue : {"qtbase", "qtwebengine"}) {
        auto* translator = new QTranslator(app);
        // The file name is built from the catalogue, the "_" prefix and the locale's names,
        // searched in Qt's translations folder.
        if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            any = true;
        } else {
            delete translator;
        }
    }
    // Stays false when neither catalogue loaded, so a later call retries.
    installed = any;
    return any;
}

}  // namespace cheyuan
