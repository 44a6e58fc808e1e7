// Program start: enter the service contract and the picture formats, check the code
// page, then run the main window until it closes.
#include <QApplication>
#include <QString>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "cheyuan_version.h"

#include "browser/Unit1.h"
#include "browser/Unit2.h"
#include "browser/command_guard.h"
#include "browser/failure_display.h"
#include "browser/translations.h"
#include "service/IQuorWebService1.h"
#include "service/codepage.h"
#include "service/memory_tuning.h"

int main(int argc, char* argv[]) {
    using namespace cheyuan;

    // The window takes no arguments; --version alone answers before any display is needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("cheyuan %s\n", CHEYUAN_VERSION);
        return 0;
    }

    RegisterIQuorWebService();
    RegisterPictureFormats();
    KeepLargeReplyMemory();

    // The web engine's sandbox cannot start as root; and it wants shared GL contexts
    // set before the application object exists.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QApplication app(argc, argv);
    // Only the name: a display name would be appended to every window caption.
    QApplication::setApplicationName(ApplicationTitle());
    InstallQtTranslations();

    bool codePageKnown = false;
    RunGuarded([&] {
        CodePage::CheckLocal();
        codePageKnown = true;
    });
    if (!codePageKnown) return 1;

    TForm1 form;
    RunGuarded([&] { form.FormCreate(); });
    form.ShowCentred();
    return app.exec();
}
