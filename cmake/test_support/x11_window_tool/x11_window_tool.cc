// Lists a process's top-level windows on the X server named by DISPLAY, or asks windows to
// close the way a window manager does (WM_DELETE_WINDOW), so that a program's close handling
// runs on a test server without a window manager.
//
//   x11_window_tool list PID          one line per window: "0xID WIDTH HEIGHT TITLE"
//   x11_window_tool close PID         every such window; exit 1 when there was none
//   x11_window_tool close-window ID   that one window (as xdotool names it)
// Exit 2 on a usage error or without a display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Atoms {
  Atom pid;
  Atom protocols;
  Atom deleteWindow;
  Atom netName;
  Atom utf8;
};

bool WindowPid(Display* d, const Atoms& a, Window w, long* pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool ok = XGetWindowProperty(d, w, a.pid, 0, 1, False, XA_CARDINAL, &type, &format,
                                     &count, &after, &data) == Success &&
                  type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr;
  if (ok) *pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return ok;
}

bool TakesDelete(Display* d, const Atoms& a, Window w) {
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(d, w, &protocols, &count) == 0) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || protocols[i] == a.deleteWindow;
  XFree(protocols);
  return found;
}

std::string Title(Display* d, const Atoms& a, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, a.netName, 0, 4096, False, a.utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

void Collect(Display* d, const Atoms& a, Window w, long pid, std::vector<Window>* out) {
  long owner = 0;
  XWindowAttributes attributes;
  if (WindowPid(d, a, w, &owner) && owner == pid && TakesDelete(d, a, w) &&
      XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable) {
    out->push_back(w);
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return;
  for (unsigned int i = 0; i < n; ++i) Collect(d, a, children[i], pid, out);
  if (children != nullptr) XFree(children);
}

bool SendDelete(Display* d, const Atoms& a, Window w) {
  XEvent event;
  std::memset(&event, 0, sizeof(event));
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = a.protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(a.deleteWindow);
  event.xclient.data.l[1] = CurrentTime;
  return XSendEvent(d, w, False, NoEventMask, &event) != 0;
}

// A positive number, decimal or 0x-hexadecimal; 0 when the text is none.
unsigned long ParseId(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0' || text[0] == '-') return 0;
  return value;
}

int Usage() {
  std::fprintf(stderr, "usage: x11_window_tool list PID | close PID | close-window ID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string command = argv[1];
  if (command != "list" && command != "close" && command != "close-window") return Usage();
  const unsigned long id = ParseId(argv[2]);
  if (id == 0 || (command != "close-window" && id > 4194304)) return Usage();
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  const Atoms a{XInternAtom(d, "_NET_WM_PID", False), XInternAtom(d, "WM_PROTOCOLS", False),
                XInternAtom(d, "WM_DELETE_WINDOW", False), XInternAtom(d, "_NET_WM_NAME", False),
                XInternAtom(d, "UTF8_STRING", False)};
  int status = 0;
  if (command == "close-window") {
    const bool sent = SendDelete(d, a, static_cast<Window>(id));
    XSync(d, False);
    status = sent ? 0 : 1;
  } else {
    std::vector<Window> windows;
    Collect(d, a, DefaultRootWindow(d), static_cast<long>(id), &windows);
    for (Window w : windows) {
      if (command == "list") {
        XWindowAttributes attributes;
        XGetWindowAttributes(d, w, &attributes);
        std::printf("0x%lx %d %d %s\n", static_cast<unsigned long>(w), attributes.width,
                    attributes.height, Title(d, a, w).c_str());
      } else {
        SendDelete(d, a, w);
      }
    }
    XFlush(d);
    status = windows.empty() && command == "close" ? 1 : 0;
  }
  XCloseDisplay(d);
  return status;
}
