// Watches whether a top-level window's GUI thread answers: sends it an EWMH
// _NET_WM_PING every few milliseconds and stamps each answer. Qt answers a
// ping from its GUI thread while handling the window system's events, so the
// time until an answer is how long that thread did not handle them.
//
// Usage: window_ping WINDOW [INTERVAL_MS, default 10]
// Prints, each line as it happens, times in ns of CLOCK_REALTIME (the clock
// of `date +%s%N`, so that a script can set its own marks beside them):
//   ready T                 watching (the window takes pings)
//   ping SENT ANSWERED      one answered ping
//   title T TEXT            the window's title changed to TEXT
//   key T KEYCODE           a key was pressed in the window
//   gone T                  the window was destroyed (or the display closed)
//   lost SENT               at the end: a ping that was never answered
// Ends when the window is destroyed or on SIGTERM/SIGINT.
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>

namespace {

const uint32_t magic = 0x70696e67; // marks our pings among the window manager's

int64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                    &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::string title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t utf8)
{
    const auto cookie = xcb_get_property(c, 0, w, name, utf8, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                     &free);
    if (!reply)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       size_t(xcb_get_property_value_length(reply.get())));
}

bool takesPing(xcb_connection_t* c, xcb_window_t w, xcb_atom_t protocols, xcb_atom_t ping)
{
    const auto cookie = xcb_get_property(c, 0, w, protocols, XCB_ATOM_ATOM, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                     &free);
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < n; ++i) {
        if (atoms[i] == ping)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s WINDOW [INTERVAL_MS]\n", argv[0]);
        return 2;
    }
    const auto window = xcb_window_t(strtoul(argv[1], nullptr, 0));
    const long intervalMs = argc > 2 ? strtol(argv[2], nullptr, 10) : 10;
    if (window == 0 || intervalMs <= 0) {
        fprintf(stderr, "window_ping: bad window or interval\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "window_ping: cannot open the display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    if (!takesPing(c, window, protocols, ping)) {
        fprintf(stderr, "window_ping: window 0x%x does not take _NET_WM_PING\n", window);
        return 1;
    }

    // The answer goes to the root window for the window manager, to those
    // that listen to the root's structure (Qt 5.15) or its substructure
    // (EWMH's own example): a client that listens to both gets it either way.
    const uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootMask);
    const uint32_t windowMask =
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &windowMask);
    xcb_flush(c);

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int sigFd = signalfd(-1, &stops, SFD_CLOEXEC);
    const int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec period{};
    period.it_interval.tv_sec = intervalMs / 1000;
    period.it_interval.tv_nsec = (intervalMs % 1000) * 1000000;
    period.it_value = period.it_interval;
    timerfd_settime(timerFd, 0, &period, nullptr);

    std::map<uint32_t, int64_t> pending; // sequence -> sent
    uint32_t sequence = 0;
    bool running = true;
    printf("ready %lld\n", static_cast<long long>(now()));

    auto send = [&] {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = protocols;
        e.data.data32[0] = ping;
        e.data.data32[1] = XCB_CURRENT_TIME;
        e.data.data32[2] = window;
        e.data.data32[3] = ++sequence;
        e.data.data32[4] = magic;
        pending[sequence] = now();
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(c);
    };

    while (running) {
        pollfd fds[3] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {timerFd, POLLIN, 0}, {sigFd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0)
            continue;
        if (fds[2].revents) {
            signalfd_siginfo info;
            if (read(sigFd, &info, sizeof info) > 0)
                running = false;
        }
        if (fds[1].revents) {
            uint64_t expirations = 0;
            if (read(timerFd, &expirations, sizeof expirations) > 0)
                send();
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const int64_t t = now();
            switch (event->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (m->format == 32 && m->data.data32[0] == ping && m->data.data32[4] == magic
                    && m->data.data32[2] == window) {
                    const auto p = pending.find(m->data.data32[3]);
                    if (p != pending.end()) {
                        printf("ping %lld %lld\n", static_cast<long long>(p->second), static_cast<long long>(t));
                        pending.erase(p);
                    }
                }
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (p->window == window && p->atom == netName && p->state == XCB_PROPERTY_NEW_VALUE)
                    printf("title %lld %s\n", static_cast<long long>(t), title(c, window, netName, utf8).c_str());
                break;
            }
            case XCB_KEY_PRESS:
                printf("key %lld %u\n", static_cast<long long>(t),
                       unsigned(reinterpret_cast<xcb_key_press_event_t*>(event)->detail));
                break;
            case XCB_DESTROY_NOTIFY:
                // Once: the window manager's root gets the window back before it goes.
                if (running && reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window) {
                    printf("gone %lld\n", static_cast<long long>(t));
                    running = false;
                }
                break;
            default: // errors for a window already gone, the root's own changes
                break;
            }
            free(event);
        }
        if (xcb_connection_has_error(c)) {
            printf("gone %lld\n", static_cast<long long>(now()));
            running = false;
        }
    }
    for (const auto& p : pending)
        printf("lost %lld\n", static_cast<long long>(p.second));
    xcb_disconnect(c);
    return 0;
}
