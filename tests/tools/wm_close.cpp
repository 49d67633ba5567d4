// Talks to a top-level window the way a window manager does.
//   wm_close [--pid PID] "<window title>"          a WM_PROTOCOLS client message carrying
//                                                  WM_DELETE_WINDOW: the window is asked to close
//   wm_close --probe [--pid PID] "<window title>"  only whether such a window exists
//   wm_close --ping [--pid PID] "<window title>"   waits until the window has drawn a frame that
//                                                  saw every input sent before (at most 60 s)
// --pid: only the window of that process (_NET_WM_PID), where several have the title.
// Exits 0 when a matching window got the message (or exists, or answered), 1 when
// none was found, 3 when it did not answer in time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long window_pid(Display* dpy, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32)
        pid = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return pid;
}

bool title_matches(Display* dpy, Window w, const char* title, long pid)
{
    char* name = nullptr;
    bool match = false;
    if (XFetchName(dpy, w, &name) && name) {
        match = std::strcmp(name, title) == 0;
        XFree(name);
    }
    return match && (pid == 0 || window_pid(dpy, w) == pid);
}

Window find_window(Display* dpy, Window root, const char* title, long pid)
{
    if (title_matches(dpy, root, title, pid))
        return root;
    Window parent_ret, root_ret;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &root_ret, &parent_ret, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = find_window(dpy, children[i], title, pid);
    if (children)
        XFree(children);
    return found;
}

// A window built on GLFW answers _NET_WM_PING while it polls its events, once a
// frame, by sending the message back to the root window. Input sent before the
// ping is in its queue before the ping; the answer to a second ping comes only
// once the frame that took that input has been drawn.
bool answers_ping(Display* dpy, Window w, long token, std::chrono::steady_clock::time_point until)
{
    const Window root = DefaultRootWindow(dpy);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(ping);
    ev.xclient.data.l[1] = token;
    ev.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
    while (std::chrono::steady_clock::now() < until) {
        while (XPending(dpy)) {
            XEvent got;
            XNextEvent(dpy, &got);
            if (got.type == ClientMessage && got.xclient.window == root && got.xclient.message_type == protocols &&
                static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == token)
                return true;
        }
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    enum class Act { Close, Probe, Ping } act = Act::Close;
    long pid = 0;
    int at = 1;
    for (; at < argc - 1; ++at) {
        if (std::strcmp(argv[at], "--probe") == 0)
            act = Act::Probe;
        else if (std::strcmp(argv[at], "--ping") == 0)
            act = Act::Ping;
        else if (std::strcmp(argv[at], "--pid") == 0 && at + 1 < argc - 1)
            pid = std::atol(argv[++at]);
        else
            break;
    }
    if (at != argc - 1) {
        std::fprintf(stderr, "usage: wm_close [--probe|--ping] [--pid PID] <title>\n");
        return 2;
    }
    const char* title = argv[at];
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "wm_close: cannot open display\n");
        return 2;
    }
    Window w = find_window(dpy, DefaultRootWindow(dpy), title, pid);
    if (!w || act == Act::Probe) {
        XCloseDisplay(dpy);
        return w ? 0 : 1;
    }
    if (act == Act::Ping) {
        XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const long token = static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff);
        const bool drawn = answers_ping(dpy, w, token, until) && answers_ping(dpy, w, token + 1, until);
        XCloseDisplay(dpy);
        return drawn ? 0 : 3;
    }
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
    XCloseDisplay(dpy);
    return 0;
}
