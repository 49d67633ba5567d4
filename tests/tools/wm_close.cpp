// Closes a top-level window the way a window manager does: a WM_PROTOCOLS client
// message carrying WM_DELETE_WINDOW. Usage: wm_close [--probe] "<window title>"
// Exits 0 when a matching window got the message (or, with --probe, exists),
// 1 when none was found.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool title_matches(Display* dpy, Window w, const char* title)
{
    char* name = nullptr;
    bool match = false;
    if (XFetchName(dpy, w, &name) && name) {
        match = std::strcmp(name, title) == 0;
        XFree(name);
    }
    return match;
}

Window find_window(Display* dpy, Window root, const char* title)
{
    if (title_matches(dpy, root, title))
        return root;
    Window parent_ret, root_ret;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &root_ret, &parent_ret, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = find_window(dpy, children[i], title);
    if (children)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    const bool probe = argc == 3 && std::strcmp(argv[1], "--probe") == 0;
    if (argc < 2 || (argc == 3 && !probe)) {
        std::fprintf(stderr, "usage: wm_close [--probe] <title>\n");
        return 2;
    }
    const char* title = argv[argc - 1];
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "wm_close: cannot open display\n");
        return 2;
    }
    Window w = find_window(dpy, DefaultRootWindow(dpy), title);
    if (!w || probe) {
        XCloseDisplay(dpy);
        return w ? 0 : 1;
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
