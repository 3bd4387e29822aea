// Times a GUI program's start from outside, through the X server it draws on
// (bench/run.sh gives it a private Xvfb): the program is started, and the
// moments its top-level window is mapped and first drawn into are taken from
// X events, so any program can be measured the same way and nothing in it is
// instrumented.
//   bench_xstart [--close] -- <program> [argument...]
// Prints one line: seconds to map, seconds to first paint, peak memory (KiB)
// at first paint. With --close the window is then asked to close once the
// program has gone idle (WM_DELETE_WINDOW, as a window manager asks) and the
// line goes on with: peak memory just before the request, seconds from the
// request to the program's exit, and its lifetime peak memory (KiB).
//
// Map: MapNotify of a top-level window whose _NET_WM_PID is the child's.
// First paint: the first DAMAGE notification of that window, whose damage
// object is created as soon as the window exists (the program needs several
// round trips between creating and drawing, so the object is always there
// in time). The framework's windows have no background, so mapping alone
// damages nothing.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 60000;

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long statusKib(pid_t pid, const char *field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// User plus system time of the process, in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the command name: state is field 3, utime 14 and stime 15.
    const char *p = all.c_str() + close + 2;
    long utime = 0, stime = 0;
    for (int field = 3; field <= 15 && *p; ++field) {
        if (field == 14)
            utime = std::strtol(p, nullptr, 10);
        if (field == 15)
            stime = std::strtol(p, nullptr, 10);
        p = std::strchr(p, ' ');
        if (!p)
            break;
        ++p;
    }
    return utime + stime;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

long windowPid(xcb_connection_t *c, xcb_window_t window, xcb_atom_t pidAtom)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    long pid = -1;
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = long(*static_cast<uint32_t *>(xcb_get_property_value(reply)));
    std::free(reply);
    return pid;
}

int fail(const char *what, pid_t child)
{
    std::fprintf(stderr, "bench_xstart: %s\n", what);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    bool closeWindow = false;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--close") == 0)
            closeWindow = true;
        else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        } else
            break;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: bench_xstart [--close] -- <program> [argument...]\n");
        return 2;
    }

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        return fail("cannot connect to the X server", 0);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present)
        return fail("the X server has no DAMAGE extension", 0);
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t protocolsAtom = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteAtom = atom(c, "WM_DELETE_WINDOW");
    const uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootMask);
    xcb_flush(c);

    const double start = now();
    const pid_t child = fork();
    if (child < 0)
        return fail("fork failed", 0);
    if (child == 0) {
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "bench_xstart: cannot start %s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }

    xcb_window_t window = XCB_WINDOW_NONE;
    double mapped = -1;
    double painted = -1;
    long paintPeak = -1;
    const int fd = xcb_get_file_descriptor(c);
    while (painted < 0) {
        xcb_generic_event_t *event = xcb_poll_for_event(c);
        if (!event) {
            if (xcb_connection_has_error(c))
                return fail("lost the X server", child);
            pollfd p{fd, POLLIN, 0};
            const int remaining = int(kTimeoutMs - (now() - start) * 1000);
            if (remaining <= 0 || poll(&p, 1, remaining) == 0)
                return fail("no window painted in time", child);
            if (waitpid(child, nullptr, WNOHANG) == child)
                return fail("the program ended before painting", 0);
            continue;
        }
        const double at = now();
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
            if (created->parent == root && !created->override_redirect) {
                xcb_damage_create(c, xcb_generate_id(c), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(c);
            }
        } else if (type == XCB_MAP_NOTIFY && mapped < 0) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (!map->override_redirect && windowPid(c, map->window, pidAtom) == long(child)) {
                window = map->window;
                mapped = at;
            }
        } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY && mapped >= 0) {
            const auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            if (notify->drawable == window) {
                painted = at;
                paintPeak = statusKib(child, "VmHWM");
            }
        }
        std::free(event);
    }
    std::printf("%.4f %.4f %ld", mapped - start, painted - start, paintPeak);

    if (!closeWindow) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::printf("\n");
        return 0;
    }

    // Idle: no processor time used over 100 ms (at most 20 s after the paint).
    long ticks = cpuTicks(child);
    for (int i = 0; i < 200; ++i) {
        usleep(100000);
        const long later = cpuTicks(child);
        if (later == ticks)
            break;
        ticks = later;
    }
    const long closePeakBefore = statusKib(child, "VmHWM");
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocolsAtom;
    message.data.data32[0] = deleteAtom;
    message.data.data32[1] = XCB_CURRENT_TIME;
    const double asked = now();
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
    xcb_flush(c);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t ended = wait4(child, &status, WNOHANG, &usage);
        if (ended == child)
            break;
        if (now() - asked > kTimeoutMs / 1000.0)
            return fail("the program did not end after the close request", child);
        usleep(1000);
    }
    const double exited = now();
    std::printf(" %ld %.4f %ld\n", closePeakBefore, exited - asked, usage.ru_maxrss);
    xcb_disconnect(c);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
