#pragma once
// Whole-file reads and writes with the system's messages: the documents and pictures the
// commands keep, and the payload the command-line client writes where its user says.
#include <string>
#include <string_view>

namespace cheyuan {

// Whether a whole-file write may go through a symbolic link at the path: never into the
// temp folder (a planted link must not redirect it), but a path the user names may be one.
enum class LinkAtPath { Refuse, Follow };

// Creates or replaces the file (path: UTF-8) with exactly these bytes. Raises
// Failure("Cannot create file \"<path>\". <system reason>") when it cannot be created
// and Failure("Stream write error") when writing fails afterwards; SilentAbort at a Cancel
// (the half-written file is removed).
void WriteWholeFile(const std::string& path, std::string_view bytes, LinkAtPath links = LinkAtPath::Refuse);

// The whole content of a file. Raises Failure("Cannot open file \"<path>\". <system
// reason>") when it cannot be opened and Failure("Stream read error") when reading fails.
std::string ReadWholeFile(const std::string& path);

// The system's description of an errno value, without trailing blanks and full stops.
std::string SystemErrorText(int errorNumber);

}  // namespace cheyuan
