// The command-line client as a user runs it: a real process against a loopback server.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QFile>
#include <QTemporaryDir>
#include <QStringList>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gbk.h"
#include "tests/support/http_auth.h"
#include "tests/support/loopback_server.h"

using cheyuan::testing::Connection;
using cheyuan::testing::LoopbackServer;
using cheyuan::testing::RecordedRequest;
using cheyuan::testing::ServeSoapReturn;
using cheyuan::testing::SoapFaultEnvelope;

namespace {

// Output is kept as raw bytes in std::string, so UTF-8 expectations compare byte for byte. An
// exitCode of -1 marks a run that did not end normally.
struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Uses the test's own environment unless one is given. A failure to start or finish is recorded as
// a test failure, but whatever output arrived is still returned.
CliRun RunCli(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString::fromUtf8(CHEYUAN_CLI_PATH), args);
    EXPECT_TRUE(p.waitForStarted(10000));
    EXPECT_TRUE(p.waitForFinished(60000)) << "cheyuan-cli did not end";
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

using cheyuan::testing::Base64;
// The service speaks code page 936: fixtures are written in UTF-8 and converted.
using cheyuan::testing::Gbk;

// "中" and "药" in code page 936.
const std::string kGbkZhongYao = "\xD6\xD0\xD2\xA9";

}  // namespace

// The reply's return value is padded with a leading space and a trailing newline. The printed
// result must still be exactly "42\n", so the client trims the value.
TEST(Cli, CountPrintsTheIntegerAndSendsTheOperation) {
    LoopbackServer server([](const RecordedRequest&, Connection& c) {
        c.reply(200, "OK", {{"Content-Type", "text/xml"}},
                "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                "<SOAP-ENV:Body><r><return> 42\n</return></r></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    });
    // The full operation name and its short form go through the same call, and each run sends one
    // request.
    for (const char* cmd : {"ws_quor_GetCount", "count"}) {
        CliRun r = RunCli({"--address", QString::fromStdString(server.url("/soap")), cmd, "$B"});
        EXPECT_EQ(r.exitCode, 0) << cmd << ": " << r.err;
        EXPECT_EQ(r.out, "42\n") << cmd;
    }
    // Two runs mean exactly two requests. The first is checked for the quoted SOAPAction header
    // and for the kind sent as an xsd:int element.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].requestLine, "POST /soap HTTP/1.1");
    EXPECT_EQ(reqs[0].header("SOAPAction").value_or(""),
              "\"urn:QuorWebServiceIntf-IQuorWebService#ws_quor_GetCount\"");
    EXPECT_NE(reqs[0].body.find("<iKindBH xsi:type=\"xsd:int\">11</iKindBH>"), std::string::npos) << reqs[0].body;
}

// The server answers any target, so the recorded target shows the path the client builds when only
// --host is given.
TEST(Cli, HostOptionBuildsTheDefaultSoapAddress) {
    LoopbackServer server(ServeSoapReturn(Base64("0||110001,x")));
    CliRun r = RunCli({"--host", QString("127.0.0.1:%1").arg(server.port()), "ws_quor_GetDrugList", "1", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target(), "/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService");
}

// The payload holds code page 936 bytes. By default the client prints it converted to UTF-8, with
// --reply it prints the Base64 text as received, and with --out it writes the decoded bytes
// unconverted to a file.
TEST(Cli, StringOperationPrintsPayloadTextAsUtf8OrBytesOrRawReply) {
    const std::string payload = "0||110001," + kGbkZhongYao + "||";
    LoopbackServer server(ServeSoapReturn(Base64(payload)));
    const QString address = QString::fromStdString(server.url("/s"));

    CliRun text = RunCli({"--address", address, "ws_quor_GetList", "11", "1", "100"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "0||110001,中药||\n");

    // --reply skips decoding, so the output is the Base64 text followed by a newline.
    CliRun raw = RunCli({"--address", address, "--reply", "ws_quor_GetList", "11", "1", "100"});
    EXPECT_EQ(raw.out, Base64(payload) + "\n");

    // --out writes the payload to the file, and only the file's contents are compared.
    const std::string outFile = testing::TempDir() + "cli_payload.bin";
    CliRun file = RunCli({"--address", address, "--out", QString::fromStdString(outFile),
                          "ws_quor_GetList", "11", "1", "100"});
    EXPECT_EQ(file.exitCode, 0) << file.err;
    FILE* f = fopen(outFile.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Reads at most 256 bytes, which is more than the payload holds, then shrinks the string to
    // the count actually read.
    std::string got(256, '\0');
    got.resize(fread(got.data(), 1, got.size(), f));
    fclose(f);
    EXPECT_EQ(got, payload);
}

// Each expected output shows how a window command splits the payload on '||' and '|'. For example,
// content drops the title before the first '||' and prints 'a b' as 'a_b'. A notice that starts
// with a digit and '|' is printed unchanged.
TEST(Cli, WindowCommandsPrintWhatTheWindowShows) {
    struct Row {
        const char* name;
        std::string payload;
        QStringList args;
        std::string expected;
    } rows[] = {
        {"list", "9||110001,一||110002,二||", {"list", "11", "1", "2"}, "110001,一\n110002,二\n"},
        {"drugs", "9||110003,三||", {"drugs", "1", "1"}, "110003,三\n"},
        {"content", "标题||英文名:a b||c", {"content", "11", "110001"}, "英文名:a_b\nc\n"},
        {"content notice", "0|没有这个项目", {"content", "71", "999999"}, "0|没有这个项目\n"},
        {"compatibility", "a||b c||d", {"compatibility", "110001"}, "a\nb\nc\nd\n"},
        {"interactions", "a||b||c", {"interactions", "110001"}, "a#b#c\n"},
        {"diseases", "a|b||c", {"diseases", "110001"}, "a\nb\n\nc\n"},
        {"picture notice", "1|无图片", {"picture", "110001"}, "1|无图片\n"},
    };
    for (const Row& row : rows) {
        // A fresh server per row keeps each row's reply and recorded requests apart. The payload
        // is converted to code page 936 before Base64, as the service would send it.
        LoopbackServer server(ServeSoapReturn(Base64(Gbk(row.payload))));
        QStringList args = {"--address", QString::fromStdString(server.url("/s"))};
        args += row.args;
        CliRun r = RunCli(args);
        EXPECT_EQ(r.exitCode, 0) << row.name << ": " << r.err;
        EXPECT_EQ(r.out, row.expected) << row.name;
    }
}

// Every row fails with exit code 1 and one line on standard error, and standard output stays
// empty. The fault text gains a period, and an integer argument with a trailing space or a letter
// is refused.
TEST(Cli, FailuresGoToStandardErrorWithThePeriodRule) {
    LoopbackServer server([](const RecordedRequest&, Connection& c) {
        c.reply(500, "Internal Server Error", {{"Content-Type", "text/xml"}},
                SoapFaultEnvelope("SOAP-ENV:Server", "没有这个类别"));
    });
    // One shared server is enough, because every row that reaches it gets the same fault.
    const QString address = QString::fromStdString(server.url("/s"));
    struct Row {
        const char* name;
        QStringList args;
        int exitCode;
        std::string err;
    } rows[] = {
        {"fault", {"--address", address, "count", "11"}, 1, "没有这个类别.\n"},
        {"fault in an operation", {"--address", address, "ws_quor_GetCount", "11"}, 1, "没有这个类别.\n"},
        {"bad integer in an operation", {"--address", address, "ws_quor_GetList", "1y", "1", "2"}, 1,
         "'1y' is not a valid integer value.\n"},
        {"bad integer", {"--address", address, "list", "11", "1", "12 "}, 1, "'12 ' is not a valid integer value.\n"},
        {"bad address", {"--address", "ftp://x/y", "count", "11"}, 1,
         "Invalid url 'ftp://x/y' - only supports 'http' and 'https' schemes.\n"},
    };
    for (const Row& row : rows) {
        CliRun r = RunCli(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
        EXPECT_EQ(r.out, "") << row.name;
    }
}

// An operation loads what a C tool would; Qt comes with the window commands' module only.
TEST(Cli, OperationsRunWithoutQtAndWindowCommandsNeedTheirModule) {
    // LD_TRACE_LOADED_OBJECTS makes the dynamic loader print the shared libraries the program
    // would load and exit without running it, so the list arrives on standard output.
    QProcessEnvironment trace = QProcessEnvironment::systemEnvironment();
    trace.insert("LD_TRACE_LOADED_OBJECTS", "1");
    const CliRun loaded = RunCli({"ws_quor_GetCount", "11"}, trace);
    EXPECT_NE(loaded.out.find("libcurl"), std::string::npos) << loaded.out;
    EXPECT_EQ(loaded.out.find("libQt"), std::string::npos) << loaded.out;

    // The program alone, without the module beside it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The copy sits alone in a fresh temporary folder, so the window commands' module, expected
    // beside the program, cannot be found.
    const QString alone = folder.path() + "/cheyuan-cli";
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(CHEYUAN_CLI_PATH), alone));
    LoopbackServer server([](const RecordedRequest&, Connection& c) {
        c.reply(200, "OK", {{"Content-Type", "text/xml"}},
                "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                "<SOAP-ENV:Body><r><return>42</return></r></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    });
    const QString address = QString::fromStdString(server.url("/s"));
    QProcess p;
    // An operation still works from the lone copy: exit 0 and the printed integer.
    p.start(alone, {"--address", address, "ws_quor_GetCount", "11"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), "42\n");
    // A window command must fail with exit 1 and an error naming the module. The recorded count
    // stays at the single request from the operation above.
    p.start(alone, {"--address", address, "count", "11"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(err.rfind("The window commands are not available: ", 0), 0u) << err;
    EXPECT_NE(err.find("cheyuan-cli-commands.so"), std::string::npos) << err;
    EXPECT_EQ(server.requests().size(), 1u) << "the window command must fail before any call";
}

// Exit code 64 marks a usage error, apart from 1 for a failed call. The cases are no command, an
// unknown command, too few arguments for a window command or an operation, and an unknown option.
TEST(Cli, UsageErrorsAndHelp) {
    CliRun help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("ws_quor_GetDrugPicture"), std::string::npos);
    EXPECT_NE(help.out.find("picture CODE"), std::string::npos);

    // Every case must fail before any network use, since no address is given and a usage message
    // is expected.
    for (QStringList args : {QStringList{}, QStringList{"nosuch"}, QStringList{"count"},
                             QStringList{"ws_quor_GetList", "1"}, QStringList{"--bogus", "count", "1"}}) {
        CliRun r = RunCli(args);
        EXPECT_EQ(r.exitCode, 64) << args.join(' ').toStdString();
        EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    }
}

// All rows share one server that replies '1|notice', and each row must add exactly one request
// that carries the expected parameter. With --out the payload goes to the file and nothing is
// printed, and '-1' counts as an argument, not an option.
TEST(Cli, OptionsStandAnywhereAndDashDashEndsThem) {
    LoopbackServer server(ServeSoapReturn(Base64("1|notice")));
    const QString address = QString::fromStdString(server.url("/s"));
    const QString outFile = QString::fromStdString(testing::TempDir() + "cli_options_anywhere.jpg");
    struct Row {
        const char* name;
        QStringList args;
        std::string out;
        std::string sentParameter;  // in the request body
    } rows[] = {
        {"options last", {"ws_quor_GetDetail", "11", "110001", "--address", address}, "1|notice\n",
         "<strKBBM xsi:type=\"xsd:string\">110001</strKBBM>"},
        {"option between arguments", {"ws_quor_GetDetail", "11", "--address", address, "110001"}, "1|notice\n",
         "<strKBBM xsi:type=\"xsd:string\">110001</strKBBM>"},
        {"joined value", {"--address=" + address, "ws_quor_GetDetail", "11", "110001"}, "1|notice\n",
         "<strKBBM xsi:type=\"xsd:string\">110001</strKBBM>"},
        {"out after the command", {"ws_quor_GetDrugPicture", "110001", "--out", outFile, "--address", address}, "",
         "<strKBBM xsi:type=\"xsd:string\">110001</strKBBM>"},
        {"after -- an option-like argument", {"--address", address, "ws_quor_GetDetail", "11", "--", "--help"},
         "1|notice\n", "<strKBBM xsi:type=\"xsd:string\">--help</strKBBM>"},
        {"negative number is an argument", {"ws_quor_GetDrugList", "-1", "0", "--address", address}, "1|notice\n",
         "<iBegin xsi:type=\"xsd:int\">-1</iBegin>"},
        {"window command with options last", {"content", "11", "110001", "--address", address}, "1|notice\n",
         "<strKBBM xsi:type=\"xsd:string\">110001</strKBBM>"},
    };
    for (const Row& row : rows) {
        // Counting before each run ties the newest request to this row.
        const size_t before = server.requests().size();
        CliRun r = RunCli(row.args);
        EXPECT_EQ(r.exitCode, 0) << row.name << ": " << r.err;
        EXPECT_EQ(r.out, row.out) << row.name;
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), before + 1) << row.name;
        EXPECT_NE(reqs.back().body.find(row.sentParameter), std::string::npos) << row.name << "\n" << reqs.back().body;
    }
    // These are usage errors: --host and --user missing their value at the end, a value joined to
    // the flag --reply, and '--address' placed after '--', where it no longer counts as an option.
    for (QStringList args : {QStringList{"count", "11", "--host"}, QStringList{"--reply=yes", "count", "11"},
                             QStringList{"count", "11", "--user"}, QStringList{"--", "--address", address}}) {
        CliRun r = RunCli(args);
        EXPECT_EQ(r.exitCode, 64) << args.join(' ').toStdString();
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << args.join(' ').toStdString();
    }
    // Seven requests come from the seven rows and none from the four usage errors.
    EXPECT_EQ(server.requests().size(), 7u) << "a usage error sent something";
}

// Runs the CLI through sh so that arguments can hold bytes that are not UTF-8, and so that
// it can be run without a controlling terminal.
CliRun RunCliShell(const QString& script, const QStringList& args, const QProcessEnvironment& env) {
    // sh -c assigns the word after the script to $0 and the rest to $1 onward, so $0 is the
    // client's path and the given args follow.
    QStringList all = {"-c", script, QString::fromUtf8(CHEYUAN_CLI_PATH)};
    all += args;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("/bin/sh", all);
    EXPECT_TRUE(p.waitForStarted(10000));
    EXPECT_TRUE(p.waitForFinished(60000)) << "cheyuan-cli did not end";
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

// printf produces the bytes inside the shell, so they reach the client as they are. Messages count
// arguments after the command and bytes from 1, and point at the first bad byte. For example, in
// argument 2, 'a' followed by 0xFF puts 0xFF at byte 2. The ESC character is valid UTF-8, but XML
// 1.0 has no form for it.
TEST(Cli, ArgumentsThatAreNotValidUtf8OrHoldControlCharactersAreRefusedUnsent) {
    LoopbackServer server(ServeSoapReturn(Base64("1|notice")));
    const QString address = QString::fromStdString(server.url("/s"));
    struct Row {
        const char* name;
        QString script;  // $0 is the CLI, $1 the address
        std::string err;
    } rows[] = {
        {"invalid UTF-8, Unicode parameter", R"sh("$0" --address "$1" ws_quor_GetDetail 11 "$(printf 'a\377')")sh",
         "Cannot send the text of argument 2: byte 2 (0xFF) is not valid UTF-8.\n"},
        {"invalid UTF-8, 8-bit parameter", R"sh("$0" ws_quor_GetDrugPicture "$(printf '\344\270')" --address "$1")sh",
         "Cannot send the text of argument 1: byte 1 (0xE4) is not valid UTF-8.\n"},
        {"invalid UTF-8, window command", R"sh("$0" --address "$1" content 11 "$(printf '11\300\200')")sh",
         "Cannot send the text of argument 2: byte 3 (0xC0) is not valid UTF-8.\n"},
        {"control character", R"sh("$0" --address "$1" picture "$(printf '\033x')")sh",
         "Cannot send the text of argument 1: character U+001B at byte 1 has no form in XML.\n"},
    };
    for (const Row& row : rows) {
        // The address becomes $1 in each row's script.
        CliRun r = RunCliShell(row.script, {address}, QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(r.exitCode, 1) << row.name << ": " << r.err;
        EXPECT_EQ(r.err, row.err) << row.name;
    }
    // Every refusal must happen before anything is sent.
    EXPECT_TRUE(server.requests().empty()) << "a refused argument went out";
}

// Each server grants access only to the right credentials and otherwise answers 401 with the row's
// challenge. The client answers with the password from CHEYUAN_PASSWORD, which costs one
// unauthenticated request plus one resend.
TEST(Cli, UserOptionAnswersTheChallengeWithThePasswordFromTheEnvironment) {
    struct Row {
        const char* name;
        std::string challenge;
        std::string scheme;
    } rows[] = {
        {"Basic", "Basic realm=\"kb\"", "Basic"},
        {"Digest", cheyuan::testing::DigestChallenge("kb", "n0nce"), "Digest"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string basic = cheyuan::testing::BasicAuthorization("doctor", "s3 cret");
        // The handler captures row and basic by reference, and both live until the server is
        // destroyed at the end of this iteration.
        LoopbackServer server([&](const RecordedRequest& req, Connection& c) {
            bool granted = row.scheme == "Basic"
                               ? req.header("Authorization") == basic
                               : cheyuan::testing::CheckDigest(req, "doctor", "s3 cret", "kb", "n0nce");
            if (granted) {
                c.reply(200, "OK", {{"Content-Type", "text/xml"}},
                        cheyuan::testing::SoapReturnEnvelope("ws_quor_GetDetail", Base64("1|granted")));
            } else {
                c.reply(401, "Unauthorized", {{"WWW-Authenticate", row.challenge}}, "");
            }
        });
        const QString address = QString::fromStdString(server.url("/s"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CHEYUAN_PASSWORD", "s3 cret");
        CliRun ok = RunCli({"ws_quor_GetDetail", "11", "110001", "--user", "doctor", "--address", address}, env);
        EXPECT_EQ(ok.exitCode, 0) << ok.err;
        EXPECT_EQ(ok.out, "1|granted\n");
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u) << "one request, one resend";
        // The resend's Authorization header must begin with the scheme name and a space.
        EXPECT_EQ(reqs[1].header("Authorization").value_or("").rfind(row.scheme + " ", 0), 0u);

        // With a wrong password the server challenges again, and the client reports the host and
        // realm from the challenge along with the variable's name.
        env.insert("CHEYUAN_PASSWORD", "wrong");
        CliRun refused = RunCli({"--user", "doctor", "--address", address, "count", "11"}, env);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err,
                  "127.0.0.1 (realm \"kb\") refused the user name or the password from CHEYUAN_PASSWORD.\n");

        // Without the variable and without a terminal to ask on.
        env.remove("CHEYUAN_PASSWORD");
        // setsid -w runs the client in a new session with no controlling terminal and waits for
        // it. exec makes sh end with setsid's status, which is the client's.
        CliRun noTty = RunCliShell(R"sh(exec setsid -w "$0" "$@")sh", {"--user", "doctor", "--address", address, "count", "11"}, env);
        EXPECT_EQ(noTty.exitCode, 1);
        EXPECT_EQ(noTty.err, "127.0.0.1 (realm \"kb\") demands a password, and there is no terminal to ask it on; "
                             "set CHEYUAN_PASSWORD.\n");

        // Without --user the challenge is the status failure.
        CliRun noUser = RunCli({"--address", address, "count", "11"}, env);
        // Without --user, the 401 is reported like any other HTTP status failure, with the code
        // and the URL.
        EXPECT_EQ(noUser.exitCode, 1);
        EXPECT_EQ(noUser.err, "Unauthorized (401) - '" + server.url("/s") + "'\n");  // the rule adds no period after a quote
    }
}

TEST(Cli, UserOptionAsksThePasswordOnTheTerminalWithoutEcho) {
    const std::string basic = cheyuan::testing::BasicAuthorization("doctor", "typed secret");
    LoopbackServer server([&](const RecordedRequest& req, Connection& c) {
        if (req.header("Authorization") == basic)
            c.reply(200, "OK", {{"Content-Type", "text/xml"}},
                    cheyuan::testing::SoapReturnEnvelope("ws_quor_GetDetail", Base64("1|granted")));
        else
            c.reply(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"kb\""}}, "");
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("CHEYUAN_PASSWORD");
    // script(1) gives the CLI a terminal of its own; what the terminal shows comes out on
    // script's standard output.
    const QString command = QString("'%1' --user doctor --address '%2' ws_quor_GetDetail 11 110001")
                                .arg(QString::fromUtf8(CHEYUAN_CLI_PATH), QString::fromStdString(server.url("/s")));
    QProcess p;
    p.setProcessEnvironment(env);
    // -q silences script's own messages, -e returns the child's exit code, -c gives the command,
    // and /dev/null throws away the typescript file.
    p.start("script", {"-qec", command, "/dev/null"});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray shown;
    // Reading stops once the whole prompt has appeared, or after 10 quiet seconds. The password is
    // written only after that, so any echo of it would land in shown.
    while (!shown.contains("Password for doctor at 127.0.0.1 (realm \"kb\"): ") && p.waitForReadyRead(10000))
        shown += p.readAllStandardOutput();
    ASSERT_TRUE(shown.contains("Password for")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Warning: the connection does not use https; the password travels unencrypted as "
                               "plain text.")) << shown.toStdString();
    p.write("typed secret\n");
    ASSERT_TRUE(p.waitForFinished(30000));
    shown += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << shown.toStdString();
    EXPECT_TRUE(shown.contains("1|granted")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("typed secret")) << "the password was echoed:\n" << shown.toStdString();
    // One unauthenticated request, then one carrying the typed password.
    ASSERT_EQ(server.requests().size(), 2u);
}
