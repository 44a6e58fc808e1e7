// cheyuan-cli: the knowledge-base service from the command line, on the same service
// layer and command logic as the window.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal_password.h"

#include "browser/commands/jpeg_decoder.h"
#include "cheyuan_version.h"
#include "browser/commands/knowledge_commands.h"
#include "browser/commands/temp_files.h"
#include "browser/text/entry_search.h"
#include "browser/text/integer.h"
#include "browser/text/period_rule.h"
#include "service/IQuorWebService1.h"
#include "service/codepage.h"
#include "failure/failure.h"
#include "service/http_transport.h"
#include "service/memory_tuning.h"
#include "service/outgoing_text.h"
#include "service/payload.h"

using namespace cheyuan;

namespace {

const char kUsage[] =
    "Usage: cheyuan-cli [OPTION...] COMMAND [ARG...]\n"
    "Options may stand before, between or after the arguments; \"--\" ends them, so that\n"
    "an argument after it that begins with \"--\" is taken as it is.\n"
    "\n"
    "Calls the knowledge-base service. Service operations (arguments in contract order;\n"
    "integers accept decimal and $, x, 0x hexadecimal forms):\n"
    "  ws_quor_GetCount KIND            prints the count and a newline\n"
    "  ws_quor_GetList KIND BEGIN END   prints the decoded payload text (UTF-8)\n"
    "  ws_quor_GetDrugList BEGIN END\n"
    "  ws_quor_GetDetail KIND CODE\n"
    "  ws_quor_GetGroup GROUP CODE\n"
    "  ws_quor_GetTreatDiseases CODE\n"
    "  ws_quor_GetDrugPicture CODE\n"
    "For the string operations, --out FILE writes the decoded payload bytes to FILE\n"
    "instead, and --reply prints the reply string undecoded.\n"
    "\n"
    "Window commands (print what the window would show, one line per entry or line):\n"
    "  count KIND                 the number of items of a category\n"
    "  list KIND FIRST LAST       the list entries of a range of a category\n"
    "  drugs FIRST LAST           the list entries of a range of western drugs\n"
    "  content KIND CODE          the notes-area lines; for categories above 60 the\n"
    "                             archive is written into the temp folder and its path printed\n"
    "  compatibility CODE         western-drug compatibility lines\n"
    "  interactions CODE          western-drug interactions, one line\n"
    "  diseases CODE              diseases the drug treats\n"
    "  picture CODE               writes the drug picture into the temp folder, checks\n"
    "                             that it decodes, prints its path\n"
    "  find KIND TEXT             fetches the whole category and prints, in list order, the\n"
    "                             entries whose code or name contains TEXT (Latin letters in\n"
    "                             any case) or whose name's pinyin initials contain its\n"
    "                             Latin letters and digits\n"
    "  find drugs TEXT            the same over the whole western-drug list\n"
    "A notice reply prints its one notice line.\n"
    "\n"
    "Options:\n"
    "  --host HOST[:PORT]  service host (else CHEYUAN_SERVICE_HOST, default 127.0.0.1:8080)\n"
    "  --address URL       the SOAP address to call instead of the default one\n"
    "  --out FILE          string operations: write the decoded payload bytes to FILE\n"
    "  --reply             string operations: print the reply string undecoded\n"
    "  --user NAME         the user name for a service that demands authentication; the\n"
    "                      password comes from CHEYUAN_PASSWORD, else it is asked on the\n"
    "                      terminal without echo (never give it on the command line)\n"
    "  --help              this text\n"
    "  --version           the program's version\n"
    "An option's value may also be joined with \"=\" (--out=pill.jpg).\n"
    "\n"
    "Exit status: 0 on success; 1 on a failure, whose message (ended by the period rule)\n"
    "goes to standard error; 2 when the call was cancelled (nothing is printed); 64 for\n"
    "a usage error.\n";

struct UsageError {
    std::string text;
};

void PrintLine(const QString& line) {
    QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
}
void PrintLines(const QStringList& lines) {
    for (const QString& l : lines) PrintLine(l);
}

// A text argument reaches the request: one that is not valid UTF-8, or that holds a
// character XML cannot carry, is refused here rather than changed on the way.
QString TextArg(const std::string& text, size_t position) {
    CheckOutgoingText(text, "argument " + std::to_string(position));
    return QString::fromUtf8(text);
}

std::int32_t IntArg(const std::string& text) { return StrToInt(QString::fromUtf8(text)); }

struct Options {
    std::string address;
    std::string outFile;
    bool rawReply = false;
    std::optional<std::string> user;
    TransportHooks hooks;  // every call's: with --user, the answer to a credentials request
};

void Need(const std::vector<std::string>& args, size_t n) {
    if (args.size() != n + 1)
        throw UsageError{args[0] + " takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s")};
}

int RunOperation(const Options& opt, const std::vector<std::string>& args) {
    const OperationInfo* op = FindOperation(args[0]);
    Need(args, op->params.size());
    std::vector<ArgValue> values;
    for (size_t i = 0; i < op->params.size(); ++i) {
        const std::string& a = args[i + 1];
        switch (op->params[i].kind) {
            case ParamKind::Int32: values.emplace_back(IntArg(a)); break;
            case ParamKind::UnicodeString: values.emplace_back(TextArg(a, i + 1).toStdString()); break;
            case ParamKind::AnsiString:
                TextArg(a, i + 1);
                values.emplace_back(CodePage::Local().fromUtf8(a));
                break;
        }
    }
    auto proxy = std::make_shared<ServiceProxy>();
    proxy->transport().SetHooks(opt.hooks);
    GetServiceProxy(false, opt.address, proxy);
    ReplyValue reply = proxy->Invoke(*op, values);
    if (const auto* n = std::get_if<std::int32_t>(&reply)) {
        std::printf("%d\n", *n);
        return 0;
    }
    std::string& text = std::get<std::string>(reply);
    if (opt.rawReply) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    } else if (!opt.outFile.empty()) {
        // The user names this file: a link there is followed, as any program's output would.
        WriteWholeFile(QString::fromStdString(opt.outFile), DecodeReplyInPlace(std::move(text)), LinkAtPath::Follow);
    } else {
        PrintLine(PayloadText(DecodeReply(text)));
    }
    return 0;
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
    auto code = [&](size_t i) { return TextArg(args[i], i); };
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

int main(int argc, char** argv) {
    // Only the window commands need the application object (their temp folder lies beside
    // the executable); --help and the service operations start without it.
    std::optional<QCoreApplication> app;
    Options opt;
    std::vector<std::string> args;
    try {
        // Options anywhere, as GNU tools take them; "--" ends them. A lone "-" or a
        // negative number ("-1") is an argument.
        bool optionsEnded = false;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (optionsEnded || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
                args.push_back(a);
                continue;
            }
            if (a == "--") {
                optionsEnded = true;
                continue;
            }
            std::optional<std::string> joined;
            if (auto eq = a.find('='); eq != std::string::npos) {
                joined = a.substr(eq + 1);
                a.resize(eq);
            }
            auto value = [&]() -> std::string {
                if (joined) return *joined;
                if (i + 1 >= argc) throw UsageError{a + " needs a value"};
                return argv[++i];
            };
            auto flag = [&] {
                if (joined) throw UsageError{a + " takes no value"};
            };
            if (a == "--help" || a == "-h") {
                flag();
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (a == "--version") {
                flag();
                std::printf("cheyuan-cli %s\n", CHEYUAN_VERSION);
                return 0;
            }
            if (a == "--host") setenv("CHEYUAN_SERVICE_HOST", value().c_str(), 1);
            else if (a == "--address") opt.address = value();
            else if (a == "--out") opt.outFile = value();
            else if (a == "--reply") flag(), opt.rawReply = true;
            else if (a == "--user") opt.user = value();
            else throw UsageError{"unknown option " + a};
        }
        if (args.empty()) throw UsageError{"no command given"};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "cheyuan-cli: %s\n\n%s", e.text.c_str(), kUsage);
        return 64;
    }

    if (opt.user) {
        opt.hooks.prompt = [user = *opt.user](const AuthChallenge& challenge) {
            return AnswerChallenge(user, challenge);
        };
    }

    try {
        if (!FindOperation(args[0])) app.emplace(argc, argv);
        RegisterIQuorWebService();
        KeepLargeReplyMemory();
        CodePage::CheckLocal();
        int rc = FindOperation(args[0]) ? RunOperation(opt, args) : RunCommand(opt, args);
        std::fflush(stdout);
        return rc;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "cheyuan-cli: %s\n\n%s", e.text.c_str(), kUsage);
        return 64;
    } catch (const SilentAbort&) {
        return 2;
    } catch (const Failure& e) {
        std::string msg = ApplyPeriodRule(QString::fromUtf8(e.message())).toStdString();
        std::fprintf(stderr, "%s\n", msg.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
