#ifndef PROGRAMEND_H
#define PROGRAMEND_H

// The last step of the process, once the program's own end has written
// the settings, the layout and the log: the static destructors of the
// program and its plug-ins run (a plug-in's static stream or settings
// object reaches its file), under a bound. A hang there ends the process
// when the bound is up, a crash at once, both with the quit's own status.
class ProgramEnd
{
public:
    // Sanitizer builds run several times slower, and their end does more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr int kStaticEndBoundMs = 10000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    static constexpr int kStaticEndBoundMs = 10000;
#else
    static constexpr int kStaticEndBoundMs = 2000;
#endif
#else
    static constexpr int kStaticEndBoundMs = 2000;
#endif

    // Ends the process with status; call on the main thread with nothing
    // of the program's own left to do.
    [[noreturn]] static void finish(int status);
};

#endif // PROGRAMEND_H
