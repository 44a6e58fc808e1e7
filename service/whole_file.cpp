#include "service/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "failure/failure.h"
#include "service/call_cancel.h"

namespace cheyuan {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a delayed write error shows here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::string SystemErrorText(int errorNumber) {
    std::string text = std::strerror(errorNumber);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

void WriteWholeFile(const std::string& path, std::string_view bytes, LinkAtPath links) {
    // O_NOFOLLOW: a link planted in the temp folder must not redirect the write elsewhere.
    const int noFollow = links == LinkAtPath::Refuse ? O_NOFOLLOW : 0;
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | noFollow, 0666));
    if (fd.get() < 0) {
        const int error = errno;
        throw Failure(FormatMessage("Cannot create file \"%s\". %s", {path, SystemErrorText(error)}));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A large payload goes in pieces, so that a Cancel is seen between them; a file
        // left half-written by it is removed.
        if (CancelRequested()) {
            fd.close();
            ::unlink(path.c_str());
            throw SilentAbort();
        }
        constexpr std::size_t kPiece = 1u << 20;
        const ssize_t n = ::write(fd.get(), bytes.data() + done, std::min(kPiece, bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("Stream write error");
        done += static_cast<std::size_t>(n);
    }
    if (!fd.close()) throw Failure("Stream write error");
}

std::string ReadWholeFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    int error = 0;
    if (fd.get() < 0)
        error = errno;
    else if (::fstat(fd.get(), &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;  // a folder opens on this system but is no file to read
    if (error != 0)
        throw Failure(FormatMessage("Cannot open file \"%s\". %s", {path, SystemErrorText(error)}));

    // Read straight into the final buffer; a file that grows meanwhile is read to its end.
    std::string content(S_ISREG(info.st_mode) && info.st_size > 0 ? std::size_t(info.st_size) : 0, '\0');
    std::size_t done = 0;
    char spill[65536];
    for (;;) {
        const bool full = done == content.size();
        char* into = full ? spill : content.data() + done;
        const std::size_t room = full ? sizeof spill : content.size() - done;
        const ssize_t n = ::read(fd.get(), into, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("Stream read error");
        if (n == 0) break;
        if (full) content.append(spill, std::size_t(n));
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    return content;
}

}  // namespace cheyuan
