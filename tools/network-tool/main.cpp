// network-tool: switches IPv6 on or off for the system (see README.md).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A usage error gives 2, so a caller can tell it apart from a failed write, which gives 1.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Both the all and default disable_ipv6 settings are written, so the change covers current
// interfaces and the defaults as well.
const char *const settingFiles[] = {
    "/proc/sys/net/ipv6/conf/all/disable_ipv6",
    "/proc/sys/net/ipv6/conf/default/disable_ipv6",
};

int usage()
{
    std::fputs("Usage: network-tool --ipv6 enable|disable\n", stderr);
    return exitUsage;
}

bool writeSetting(const char *path, const char *value)
{
    // O_CLOEXEC keeps the descriptor from leaking into any program started later.
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "network-tool: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    const size_t length = std::strlen(value);
    ssize_t written;
    // A write interrupted by a signal is retried, not reported.
    do {
        written = ::write(fd, value, length);
    } while (written < 0 && errno == EINTR);
    // errno is saved here because close below may overwrite it.
    const int writeError = errno;
    // A short write counts as a failure, just as an error does.
    bool ok = written == static_cast<ssize_t>(length);
    if (!ok) {
        std::fprintf(stderr, "network-tool: cannot write %s: %s\n", path,
                     written < 0 ? std::strerror(writeError) : "short write");
    }
    // A close error is reported only if the write succeeded, so one setting gives at most one
    // message.
    if (::close(fd) != 0 && ok) {
        std::fprintf(stderr, "network-tool: cannot write %s: %s\n", path, std::strerror(errno));
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 || std::strcmp(argv[1], "--ipv6") != 0)
        return usage();

    const char *value = nullptr;
    // disable_ipv6 takes 0 to enable IPv6 and 1 to disable it.
    if (std::strcmp(argv[2], "enable") == 0)
        value = "0\n";
    else if (std::strcmp(argv[2], "disable") == 0)
        value = "1\n";
    else
        return usage();

    // Both settings are tried even when one fails, so that as much as possible is as asked.
    bool ok = true;
    // The call stands before && so it runs even after ok turns false.
    for (const char *path : settingFiles)
        ok = writeSetting(path, value) && ok;
    return ok ? 0 : exitFailure;
}
