// A plain library whose static constructor holds the dynamic loader: it
// writes a byte to VXG_SIGNAL_FD and waits for one on VXG_WAIT_FD.
#include <cstdlib>
#include <unistd.h>

namespace {

int fdFrom(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : -1;
}

struct Gate
{
    Gate()
    {
        const int signal = fdFrom("VXG_SIGNAL_FD");
        const int wait = fdFrom("VXG_WAIT_FD");
        if (signal < 0 || wait < 0)
            return;
        char c = 'g';
        if (::write(signal, &c, 1) == 1)
            while (::read(wait, &c, 1) < 0) {
            }
    }
};

Gate gate;

} // namespace
