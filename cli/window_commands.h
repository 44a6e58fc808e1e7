#pragma once
// The entry of the command-line client's window-commands module (the commands that print
// what the window would show). It takes the whole command line again and returns the exit
// status; nothing but that status crosses between the program and the module.
namespace cheyuan::cli {

using WindowCommandEntry = int (*)(int argc, char** argv);
inline constexpr const char* kWindowCommandEntry = "cheyuan_cli_window_command";

}  // namespace cheyuan::cli
