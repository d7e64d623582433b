// Finds the top-level windows of one process on the X server named by DISPLAY and lists them
// or asks them to close the way a window manager does (WM_DELETE_WINDOW).
//
//   program_x11_helper list PID    one line per window: "0xID WIDTH HEIGHT TITLE"
//   program_x11_helper close PID   exit 0 when at least one window was asked to close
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "close") != 0)) {
    std::fprintf(stderr, "usage: program_x11_helper list|close PID\n");
    return 2;
  }
  char* end = nullptr;
  const long pid = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || pid <= 0) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  const Atoms a{XInternAtom(d, "_NET_WM_PID", False), XInternAtom(d, "WM_PROTOCOLS", False),
                XInternAtom(d, "WM_DELETE_WINDOW", False), XInternAtom(d, "_NET_WM_NAME", False),
                XInternAtom(d, "UTF8_STRING", False)};
  std::vector<Window> windows;
  Collect(d, a, DefaultRootWindow(d), pid, &windows);
  for (Window w : windows) {
    if (std::strcmp(argv[1], "list") == 0) {
      XWindowAttributes attributes;
      XGetWindowAttributes(d, w, &attributes);
      std::printf("0x%lx %d %d %s\n", static_cast<unsigned long>(w), attributes.width,
                  attributes.height, Title(d, a, w).c_str());
    } else {
      XEvent event;
      std::memset(&event, 0, sizeof(event));
      event.xclient.type = ClientMessage;
      event.xclient.window = w;
      event.xclient.message_type = a.protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(a.deleteWindow);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &event);
    }
  }
  XFlush(d);
  XCloseDisplay(d);
  return windows.empty() && std::strcmp(argv[1], "close") == 0 ? 1 : 0;
}
