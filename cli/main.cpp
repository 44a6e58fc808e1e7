// cheyuan-cli: the knowledge-base service from the command line, on the same service
// layer and command logic as the window.
//
// The service operations run here on the service layer alone, so that a call loads no
// more than a C tool would (no Qt, no ICU). The window commands need the window's text
// rules and Qt: they live in a module loaded only when one of them is asked for.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_options.h"
#include "cli/window_commands.h"
#include "failure/failure.h"
#include "service/IQuorWebService1.h"
#include "service/codepage.h"
#include "service/memory_tuning.h"
#include "service/payload.h"
#include "service/whole_file.h"

using namespace cheyuan;
using namespace cheyuan::cli;

namespace {

int RunOperation(const OperationInfo& op, const Options& opt, const std::vector<std::string>& args) {
    RegisterIQuorWebService();
    KeepLargeReplyMemory();
    CodePage::CheckLocal();
    Need(args, op.params.size());
    std::vector<ArgValue> values;
    for (std::size_t i = 0; i < op.params.size(); ++i) {
        const std::string& a = args[i + 1];
        switch (op.params[i].kind) {
            case ParamKind::Int32: values.emplace_back(IntArg(a)); break;
            case ParamKind::UnicodeString: values.emplace_back(TextArg(a, i + 1)); break;
            case ParamKind::AnsiString:
                values.emplace_back(CodePage::Local().fromUtf8(TextArg(a, i + 1)));
                break;
        }
    }
    auto proxy = std::make_shared<ServiceProxy>();
    proxy->transport().SetHooks(opt.hooks);
    GetServiceProxy(false, opt.address, proxy);
    ReplyValue reply = proxy->Invoke(op, values);
    if (const auto* n = std::get_if<std::int32_t>(&reply)) {
        std::printf("%d\n", *n);
        return 0;
    }
    std::string& text = std::get<std::string>(reply);
    if (opt.rawReply) {
        PrintLine(text);
    } else if (!opt.outFile.empty()) {
        // The user names this file: a link there is followed, as any program's output would.
        WriteWholeFile(opt.outFile, DecodeReplyInPlace(std::move(text)), LinkAtPath::Follow);
    } else {
        PrintLine(PayloadUtf8(DecodeReply(text)));
    }
    return 0;
}

// The window commands' module, where the package puts it relative to this program.
std::string WindowCommandsModule() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path folder = ec ? std::filesystem::path(".") : exe.parent_path();
    return (folder / CHEYUAN_CLI_MODULE_FROM_BIN).lexically_normal().string();
}

int RunWindowCommand(int argc, char** argv) {
    const std::string path = WindowCommandsModule();
    // Never unloaded: it may have started threads and registered handlers with Qt.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* error = module ? nullptr : ::dlerror();
    auto* run = module ? reinterpret_cast<WindowCommandEntry>(::dlsym(module, kWindowCommandEntry)) : nullptr;
    if (!run) {
        if (!error) error = ::dlerror();
        throw Failure(FormatMessage("The window commands are not available: %s", {error ? error : path}));
    }
    return run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    const int parsed = Guarded([&] {
        line = ParseCommandLine(argc, argv);
        return 0;
    });
    if (parsed != 0) return parsed;
    if (line.done) return *line.done;
    if (const OperationInfo* op = FindOperation(line.args[0]))
        return Guarded([&] { return RunOperation(*op, line.options, line.args); });
    return Guarded([&] { return RunWindowCommand(argc, argv); });
}
