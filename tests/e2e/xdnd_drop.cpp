// Drags files onto a window the way a file manager does, over the X drag and
// drop protocol (XDND): the end-to-end tests need real drops, which WebDriver
// cannot make.
//
//   xdnd_drop [--leave] [--offer TYPE] WINDOW PATH...
//
// Enters WINDOW at its centre carrying the files as text/uri-list (or, with
// --offer, as that type only), waits until the window accepts, then drops (or,
// with --leave, leaves without dropping). Exits 0 when the window finished the
// drop (or accepted before the leave), 3 when it refused the drag.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Atoms {
    Atom aware, selection, enter, position, status, leave, drop, finished, action_copy, uri_list, targets;
    explicit Atoms(Display* display)
        : aware(XInternAtom(display, "XdndAware", False)),
          selection(XInternAtom(display, "XdndSelection", False)),
          enter(XInternAtom(display, "XdndEnter", False)),
          position(XInternAtom(display, "XdndPosition", False)),
          status(XInternAtom(display, "XdndStatus", False)),
          leave(XInternAtom(display, "XdndLeave", False)),
          drop(XInternAtom(display, "XdndDrop", False)),
          finished(XInternAtom(display, "XdndFinished", False)),
          action_copy(XInternAtom(display, "XdndActionCopy", False)),
          uri_list(XInternAtom(display, "text/uri-list", False)),
          targets(XInternAtom(display, "TARGETS", False)) {}
};

std::string file_uri(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        const bool plain = std::isalnum(c) || std::strchr("/-._~", c) != nullptr;
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// The version the window speaks, or 0 when it takes no drops.
long xdnd_version(Display* display, Window window, const Atoms& atoms) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success || !data)
        return 0;
    long version = count ? static_cast<long>(*reinterpret_cast<Atom*>(data)) : 0;
    XFree(data);
    return version;
}

Time server_time(Display* display, Window window) {
    XSelectInput(display, window, PropertyChangeMask);
    Atom stamp = XInternAtom(display, "XDND_DROP_TIMESTAMP", False);
    XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do XWindowEvent(display, window, PropertyChangeMask, &event);
    while (event.type != PropertyNotify);
    return event.xproperty.time;
}

void send_message(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    long* data = event.xclient.data.l;
    data[0] = l0;
    data[1] = l1;
    data[2] = l2;
    data[3] = l3;
    data[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

void answer_selection_request(Display* display, const XSelectionRequestEvent& request, const Atoms& atoms,
                              const std::string& uri_list) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = request.property;
    if (request.target == atoms.uri_list) {
        XChangeProperty(display, request.requestor, request.property, atoms.uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
    } else if (request.target == atoms.targets) {
        Atom offered[] = {atoms.targets, atoms.uri_list};
        XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 2);
    } else {
        reply.xselection.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// Serves data requests until a client message of `wanted` type arrives or the
// time is up.
bool wait_for_message(Display* display, Atom wanted, const Atoms& atoms, const std::string& uri_list, XEvent& found,
                      std::chrono::milliseconds patience = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) answer_selection_request(display, event.xselectionrequest, atoms, uri_list);
            if (event.type == ClientMessage && event.xclient.message_type == wanted) {
                found = event;
                return true;
            }
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 100);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool leave = false;
    const char* offered_type = "text/uri-list";
    for (; first < argc && std::string_view(argv[first]).starts_with("--"); ++first) {
        if (std::string_view(argv[first]) == "--leave") {
            leave = true;
        } else if (std::string_view(argv[first]) == "--offer" && first + 1 < argc) {
            offered_type = argv[++first];
        } else {
            std::fprintf(stderr, "xdnd_drop: unknown option %s\n", argv[first]);
            return 2;
        }
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: xdnd_drop [--leave] [--offer TYPE] WINDOW PATH...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xdnd_drop: no display\n");
        return 2;
    }
    Atoms atoms(display);
    atoms.uri_list = XInternAtom(display, offered_type, False);
    const Window target = std::strtoul(argv[first], nullptr, 0);
    std::string uri_list;
    for (int i = first + 1; i < argc; ++i) uri_list += file_uri(argv[i]) + "\r\n";

    const long version = xdnd_version(display, target, atoms);
    if (version < 3) {
        std::fprintf(stderr, "xdnd_drop: window 0x%lx takes no drops\n", target);
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Time time = server_time(display, source);
    XSetSelectionOwner(display, atoms.selection, source, time);

    XWindowAttributes attributes;
    XGetWindowAttributes(display, target, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, target, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);

    const long speak = version < 5 ? version : 5;
    send_message(display, target, atoms.enter, static_cast<long>(source), speak << 24, static_cast<long>(atoms.uri_list),
                 0, 0);
    send_message(display, target, atoms.position, static_cast<long>(source), 0, (x << 16) | y, static_cast<long>(time),
                 static_cast<long>(atoms.action_copy));
    XEvent status;
    if (!wait_for_message(display, atoms.status, atoms, uri_list, status)) {
        std::fprintf(stderr, "xdnd_drop: the window did not answer the drag\n");
        return 1;
    }
    if (!(status.xclient.data.l[1] & 1)) {
        std::fprintf(stderr, "xdnd_drop: the window refused the drag\n");
        send_message(display, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
        XSync(display, False);
        return 3;
    }
    if (leave) {
        // Let the window fetch the data before the pointer leaves.
        XEvent ignored;
        wait_for_message(display, None, atoms, uri_list, ignored, std::chrono::seconds(1));
        send_message(display, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
        XSync(display, False);
        XCloseDisplay(display);
        return 0;
    }
    send_message(display, target, atoms.drop, static_cast<long>(source), 0, static_cast<long>(time), 0, 0);
    XEvent finished;
    if (!wait_for_message(display, atoms.finished, atoms, uri_list, finished)) {
        std::fprintf(stderr, "xdnd_drop: the window did not finish the drop\n");
        return 1;
    }
    XCloseDisplay(display);
    return 0;
}
