/*
 * Forwards each question about the calling thread or an address to a function installed from
 * outside, so this code needs no link to the thread class that answers it. Until install() has
 * run, the answers are false or 0 and the notifications do nothing.
 */
#include "LibThreadState.h"

#include <atomic>

namespace {

// Read on every plug-in thread, written on the GUI thread: atomics, so a
// late install is never a torn read.
std::atomic<bool (*)()> s_currentHasCrashed{nullptr};
std::atomic<void (*)(int)> s_crashedInEvent{nullptr};
std::atomic<void (*)()> s_countHandled{nullptr};
std::atomic<int (*)()> s_currentRun{nullptr};
std::atomic<bool (*)(const void*)> s_inCrashedImage{nullptr};

} // namespace

void LibThreadState::install(const Hooks& hooks)
{
    // Each hook is published on its own, so a reader running alongside may see some new hooks and
    // some old ones.
    s_currentHasCrashed.store(hooks.currentHasCrashed, std::memory_order_release);
    s_crashedInEvent.store(hooks.crashedInEvent, std::memory_order_release);
    s_countHandled.store(hooks.countHandled, std::memory_order_release);
    s_currentRun.store(hooks.currentRun, std::memory_order_release);
    s_inCrashedImage.store(hooks.inCrashedImage, std::memory_order_release);
}

bool LibThreadState::currentHasCrashed()
{
    // Loaded once, so the pointer tested is also the one called.
    const auto hook = s_currentHasCrashed.load(std::memory_order_acquire);
    return hook && hook();
}

void LibThreadState::crashedInEvent(int sig)
{
    if (const auto hook = s_crashedInEvent.load(std::memory_order_acquire))
        hook(sig);
}

void LibThreadState::countHandled()
{
    if (const auto hook = s_countHandled.load(std::memory_order_acquire))
        hook();
}

int LibThreadState::currentRun()
{
    const auto hook = s_currentRun.load(std::memory_order_acquire);
    return hook ? hook() : 0;
}

bool LibThreadState::inCrashedImage(const void* address)
{
    const auto hook = s_inCrashedImage.load(std::memory_order_acquire);
    // A null address is answered with false without asking the hook.
    return address && hook && hook(address);
}
