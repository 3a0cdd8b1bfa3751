/*
 * Raises and focuses the first direct child of the X root window whose name equals the title
 * exactly, over a display connection opened and closed within the call.
 */
#include "front_window.hpp"

#include <X11/Xlib.h>

#include <string_view>

bool activate_window(const char* title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool found = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    // Children come bottom-most first, so among equal titles the lowest in the stack wins.
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) {
        if (std::string_view(name) == title) {
          XRaiseWindow(display, children[i]);
          XSetInputFocus(display, children[i], RevertToParent, CurrentTime);
          found = true;
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  // Waits until the server has processed the raise and focus requests before returning.
  XSync(display, False);
  XCloseDisplay(display);
  return found;
}
