#pragma once
// The temp folder (beside the executable, else in the user's cache), where documents and
// pictures are written, and whole-file reads and writes with the system's messages. Item
// codes come from the service, so they are checked before they become part of a file name.
#include <QString>
#include <string>
#include <string_view>

#include "service/whole_file.h"

namespace cheyuan {

// Where documents and pictures go, without a trailing separator: "<folder of the running
// executable>/temp" when that folder (or an existing temp folder in it) can be written and
// the program does not run installed (a "../share/cheyuan" beside its folder); otherwise
// UserCacheTempFolder().
QString TempFolderPath();

// "$XDG_CACHE_HOME/cheyuan/temp", or "$HOME/.cache/cheyuan/temp" when XDG_CACHE_HOME is
// unset, empty or relative.
QString UserCacheTempFolder();

// Creates the temp folder unless it exists (folders made in the user's cache get mode
// 0700). A failure is not reported: the write that needs the folder fails with its own
// message.
void EnsureTempFolder();

// The full path of "<prefix><itemCode><suffix>" inside the temp folder, with native
// separators. Raises Failure naming the code when it holds a path separator, a control
// character or is "." or "..", and when the result would not lie inside the folder.
QString TempFilePath(const QString& prefix, const QString& itemCode, const QString& suffix);

// WriteWholeFile and ReadWholeFile (service/whole_file.h) for a path as the window holds it.
void WriteWholeFile(const QString& path, std::string_view bytes, LinkAtPath links = LinkAtPath::Refuse);

std::string ReadWholeFile(const QString& path);

}  // namespace cheyuan
