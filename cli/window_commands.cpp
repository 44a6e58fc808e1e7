// The command-line client's window commands: what the window would show, one line per
// entry or line, on the window's own command logic (and so on Qt).
#include "cli/window_commands.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "browser/commands/jpeg_decoder.h"
#include "browser/commands/knowledge_commands.h"
#include "browser/text/entry_search.h"
#include "cli/cli_options.h"
#include "service/IQuorWebService1.h"
#include "service/codepage.h"
#include "service/memory_tuning.h"

namespace cheyuan::cli {
namespace {

void PrintLine(const QString& line) { cli::PrintLine(line.toStdString()); }
void PrintLines(const QStringList& lines) {
    for (const QString& l : lines) PrintLine(l);
}

// find KIND|drugs TEXT: the whole list, then the entries the window's search would show,
// in list order.
void FindCommand(const ProxySource& source, const std::vector<std::string>& args) {
    Need(args, 2);
    const QStringList entries =
        (args[1] == "drugs" ? ListAllDrugs(source) : ListWholeCategory(source, IntArg(args[1]))).entries;
    const EntrySearch search(QString::fromUtf8(args[2]));
    for (const QString& entry : entries)
        if (search.Matches(entry)) PrintLine(entry);
}

int RunCommand(const Options& opt, const std::vector<std::string>& args) {
    const ProxySource source = ProxySourceWith(opt.hooks, opt.address);
    const std::string& cmd = args[0];
    auto code = [&](std::size_t i) { return QString::fromStdString(TextArg(args[i], i)); };
    if (cmd == "count") {
        Need(args, 1);
        std::printf("%d\n", CountItems(source, IntArg(args[1])));
    } else if (cmd == "list") {
        Need(args, 3);
        PrintLines(ListItems(source, IntArg(args[1]), IntArg(args[2]), IntArg(args[3])));
    } else if (cmd == "drugs") {
        Need(args, 2);
        PrintLines(ListDrugs(source, IntArg(args[1]), IntArg(args[2])));
    } else if (cmd == "content") {
        Need(args, 2);
        ContentResult r = ViewContent(source, IntArg(args[1]), code(2));
        switch (r.view) {
            case ContentResult::View::Notice: PrintLine(r.notice); break;
            case ContentResult::View::Text: PrintLines(r.lines); break;
            case ContentResult::View::Document: PrintLine(r.documentPath); break;
            default: break;
        }
    } else if (cmd == "compatibility") {
        Need(args, 1);
        PrintLines(Compatibility(source, code(1)));
    } else if (cmd == "interactions") {
        Need(args, 1);
        PrintLine(Interactions(source, code(1)));
    } else if (cmd == "diseases") {
        Need(args, 1);
        PrintLines(TreatedDiseases(source, code(1)));
    } else if (cmd == "picture") {
        Need(args, 1);
        // The window's picture code: the first six bytes of the entry in the local code page.
        PictureResult r = FetchPicture(source, PictureCode(ItemCodeOfText(code(1))));
        if (r.isNotice) {
            PrintLine(r.notice);
        } else {
            // As the picture window would: header on loading, pixels at its size.
            DecodeJpeg(LoadJpegFile(r.picturePath).data, kPictureViewWidth, kPictureViewHeight);
            PrintLine(r.picturePath);
        }
    } else if (cmd == "find") {
        FindCommand(source, args);
    } else {
        throw UsageError{"unknown command '" + cmd + "'"};
    }
    return 0;
}

}  // namespace
}  // namespace cheyuan::cli

extern "C" __attribute__((visibility("default"))) int cheyuan_cli_window_command(int argc, char** argv) {
    using namespace cheyuan;
    using namespace cheyuan::cli;
    return Guarded([&] {
        const CommandLine line = ParseCommandLine(argc, argv);
        if (line.done) return *line.done;
        // The temp folder lies beside the executable, which the application object knows.
        QCoreApplication app(argc, argv);
        RegisterIQuorWebService();
        KeepLargeReplyMemory();
        CodePage::CheckLocal();
        return RunCommand(line.options, line.args);
    });
}
