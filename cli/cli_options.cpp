/*
 * Parses the command line into options and arguments, checks and converts the command's arguments,
 * prints result lines and maps how a run ends to an exit status. ParseCommandLine runs first; it
 * answers --help and --version itself through done, and with --user installs a hook that answers
 * credential challenges. Need, TextArg and IntArg then check the command's words. The run goes
 * through Guarded, which prints the usage text only after a UsageError.
 */
#include "cli/cli_options.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "cheyuan_version.h"
#include "cli/terminal_password.h"
#include "failure/failure.h"
#include "service/integer.h"
#include "service/outgoing_text.h"

namespace cheyuan::cli {

// Printed by --help, and to standard error after a usage error by Guarded.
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

CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine line;
    Options& opt = line.options;
    // A lone "-" or a negative number ("-1") is an argument.
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Anything not shaped like a long option or -h is an argument: "-" is too short, and "-1"
        // has no second dash, so both pass; after "--" every word does.
        if (optionsEnded || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
            line.args.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> joined;
        // A value may be joined: "--out=pill.jpg" splits at the first "=" into the name "--out"
        // and the value "pill.jpg"; "--out=" gives an empty value.
        if (auto eq = a.find('='); eq != std::string::npos) {
            joined = a.substr(eq + 1);
            a.resize(eq);
        }
        // Without a joined value the next word is taken whatever it looks like, so "--out --reply"
        // names the file "--reply"; no word left is a usage error.
        auto value = [&]() -> std::string {
            if (joined) return *joined;
            if (i + 1 >= argc) throw UsageError{a + " needs a value"};
            return argv[++i];
        };
        // A flag refuses a joined value, so "--reply=1" is a usage error.
        auto flag = [&] {
            if (joined) throw UsageError{a + " takes no value"};
        };
        // Returns at once with status 0, so later words are not read and no command is needed.
        if (a == "--help" || a == "-h") {
            flag();
            std::fputs(kUsage, stdout);
            line.done = 0;
            return line;
        }
        if (a == "--version") {
            flag();
            std::printf("cheyuan-cli %s\n", CHEYUAN_VERSION);
            line.done = 0;
            return line;
        }
        // The host is passed on through the environment; setenv overwrites any inherited value.
        if (a == "--host") setenv("CHEYUAN_SERVICE_HOST", value().c_str(), 1);
        else if (a == "--address") opt.address = value();
        else if (a == "--out") opt.outFile = value();
        else if (a == "--reply") flag(), opt.rawReply = true;
        else if (a == "--user") opt.user = value();
        else throw UsageError{"unknown option " + a};
    }
    // Checked after the loop, so a line of options alone is a usage error.
    if (line.args.empty()) throw UsageError{"no command given"};
    // The hook holds its own copy of the user name and hands each challenge to AnswerChallenge.
    if (opt.user) {
        opt.hooks.prompt = [user = *opt.user](const AuthChallenge& challenge) {
            return AnswerChallenge(user, challenge);
        };
    }
    return line;
}

// args[0] is the command, so n arguments make n + 1 words: "list KIND FIRST LAST" passes
// Need(args, 3), and a wrong count reads "list takes 3 arguments" ("argument" when n is 1).
void Need(const std::vector<std::string>& args, std::size_t n) {
    if (args.size() != n + 1)
        throw UsageError{args[0] + " takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s")};
}

// Returns the very string it checked; position, counted from 1 after the command, names the
// argument in the message.
const std::string& TextArg(const std::string& text, std::size_t position) {
    CheckOutgoingText(text, "argument " + std::to_string(position));
    return text;
}

std::int32_t IntArg(const std::string& text) { return StrToInt(text); }

// fwrite writes the string's full length, so a zero byte inside the text is printed too.
void PrintLine(const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
}

// Standard output is flushed before a normal return; a Failure's message passes through
// ApplyPeriodRule, and any other std::exception is printed as what() gives it.
int Guarded(const std::function<int()>& body) {
    try {
        const int rc = body();
        std::fflush(stdout);
        return rc;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "cheyuan-cli: %s\n\n%s", e.text.c_str(), kUsage);
        return 64;
    } catch (const SilentAbort&) {
        return 2;
    } catch (const Failure& e) {
        std::fprintf(stderr, "%s\n", ApplyPeriodRule(e.message()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace cheyuan::cli
