// A plain library whose static constructor marks that it ran, by creating
// the file named in VXM_MARK_FILE: what must never run unchecked.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Mark
{
    Mark()
    {
        if (const char* file = std::getenv("VXM_MARK_FILE")) {
            const int fd = ::open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
    }
};

Mark mark;

} // namespace
