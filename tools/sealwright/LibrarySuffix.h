#ifndef LIBRARYSUFFIX_H
#define LIBRARYSUFFIX_H

// The platform's library suffix, where the signing tool's patterns and
// dialogs name ".dll".
#if defined(Q_OS_WIN)
inline constexpr char kLibrarySuffix[] = ".dll";
#elif defined(Q_OS_MACOS)
inline constexpr char kLibrarySuffix[] = ".dylib";
#else
inline constexpr char kLibrarySuffix[] = ".so";
#endif

#endif // LIBRARYSUFFIX_H
