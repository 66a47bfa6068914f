// Looks at a program's window on the X display from outside, for the whole-process benchmark.
// Times are CLOCK_MONOTONIC seconds, the clock of Python's time.monotonic().
//
//   window_probe shown PID X Y W H COLOURS TIMEOUT
//       waits for PID's viewable top-level window, then for the rectangle (window coordinates)
//       to hold more than COLOURS distinct colours; prints "window=ID mapped=T shown=T".
//   window_probe mapped PID TIMEOUT
//       prints "window=ID mapped=T" once PID's window is viewable.
//   window_probe change WINDOW X Y W H TIMEOUT -- COMMAND...
//       takes the rectangle's pixels, runs COMMAND (a click), and prints "changed=S", the
//       seconds from COMMAND's start to the first differing picture.
//   window_probe pixels WINDOW X Y W H
//       prints "colours=N r=R g=G b=B", the distinct colours and the mean of each channel (0..1).
//
// Exit code 0 on success, 1 on a timeout or a window that went away, 2 on a bad command line.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr useconds_t kPollMicros = 5000;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A window can vanish between finding it and reading it; such requests just fail.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

std::optional<long> Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') return std::nullopt;
  return value;
}

std::optional<Rect> RectArgs(char** argv) {
  Rect r;
  int* fields[] = {&r.x, &r.y, &r.w, &r.h};
  for (int i = 0; i < 4; ++i) {
    const auto v = Number(argv[i]);
    if (!v || *v < 0 || *v > 10000) return std::nullopt;
    *fields[i] = static_cast<int>(*v);
  }
  if (r.w == 0 || r.h == 0) return std::nullopt;
  return r;
}

std::optional<long> PidOf(Display* dpy, Window w, Atom netWmPid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<long> pid;
  if (type == XA_CARDINAL && format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

// The largest viewable top-level window of the process, or 0.
Window FindWindow(Display* dpy, long pid) {
  const Atom netWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return 0;
  Window best = 0;
  long bestArea = 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    if (PidOf(dpy, children[i], netWmPid) != pid) continue;
    const long area = static_cast<long>(attrs.width) * attrs.height;
    if (area > bestArea) {
      best = children[i];
      bestArea = area;
    }
  }
  if (children) XFree(children);
  return best;
}

struct Picture {
  bool ok = false;
  std::vector<unsigned long> pixels;
};

Picture Grab(Display* dpy, Window w, const Rect& r) {
  Picture p;
  XImage* image = XGetImage(dpy, w, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
  if (!image) return p;
  p.pixels.reserve(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h));
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) p.pixels.push_back(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  p.ok = true;
  return p;
}

std::size_t Colours(std::vector<unsigned long> pixels) {
  std::sort(pixels.begin(), pixels.end());
  return static_cast<std::size_t>(std::unique(pixels.begin(), pixels.end()) - pixels.begin());
}

bool Alive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

Window WaitForWindow(Display* dpy, long pid, double deadline) {
  while (Now() < deadline && Alive(pid)) {
    if (const Window w = FindWindow(dpy, pid)) return w;
    usleep(kPollMicros);
  }
  return 0;
}

int Usage() {
  std::fputs("usage: window_probe shown PID X Y W H COLOURS TIMEOUT | mapped PID TIMEOUT |\n"
             "       change WINDOW X Y W H TIMEOUT -- COMMAND... | pixels WINDOW X Y W H\n",
             stderr);
  return 2;
}

int Shown(Display* dpy, long pid, const Rect& r, long colours, double timeout) {
  const double deadline = Now() + timeout;
  const Window w = WaitForWindow(dpy, pid, deadline);
  if (!w) return 1;
  const double mapped = Now();
  while (Now() < deadline && Alive(pid)) {
    const Picture p = Grab(dpy, w, r);
    if (p.ok && Colours(p.pixels) > static_cast<std::size_t>(colours)) {
      std::printf("window=%lu mapped=%.6f shown=%.6f\n", w, mapped, Now());
      return 0;
    }
    usleep(kPollMicros);
  }
  std::printf("window=%lu mapped=%.6f\n", w, mapped);
  return 1;
}

int Change(Display* dpy, Window w, const Rect& r, double timeout, char** command) {
  const Picture before = Grab(dpy, w, r);
  if (!before.ok) return 1;
  const double start = Now();
  pid_t child = -1;
  if (posix_spawnp(&child, command[0], nullptr, nullptr, command, environ) != 0) return 1;
  const double deadline = start + timeout;
  bool reaped = false;
  int result = 1;
  while (Now() < deadline) {
    const Picture now = Grab(dpy, w, r);
    if (!now.ok) break;
    if (now.pixels != before.pixels) {
      std::printf("changed=%.6f\n", Now() - start);
      result = 0;
      break;
    }
    if (!reaped) reaped = waitpid(child, nullptr, WNOHANG) == child;
    usleep(kPollMicros);
  }
  if (result != 0) std::printf("unchanged after %.3f\n", Now() - start);
  if (!reaped) waitpid(child, nullptr, 0);
  return result;
}

int Pixels(Display* dpy, Window w, const Rect& r) {
  const Picture p = Grab(dpy, w, r);
  if (!p.ok) return 1;
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, w, &attrs);
  const Visual* v = attrs.visual;
  double sums[3] = {0, 0, 0};
  const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
  for (const unsigned long px : p.pixels) {
    for (int c = 0; c < 3; ++c) {
      const unsigned long m = masks[c];
      if (m == 0) continue;
      const int shift = __builtin_ctzl(m);
      sums[c] += static_cast<double>((px & m) >> shift) / static_cast<double>(m >> shift);
    }
  }
  const auto n = static_cast<double>(p.pixels.size());
  std::printf("colours=%zu r=%.4f g=%.4f b=%.4f\n", Colours(p.pixels), sums[0] / n, sums[1] / n, sums[2] / n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fputs("window_probe: cannot open the display\n", stderr);
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int code = 2;
  if (mode == "shown" && argc == 9) {
    const auto pid = Number(argv[2]);
    const auto r = RectArgs(argv + 3);
    const auto colours = Number(argv[7]);
    const auto timeout = Number(argv[8]);
    code = pid && r && colours && timeout ? Shown(dpy, *pid, *r, *colours, static_cast<double>(*timeout)) : Usage();
  } else if (mode == "mapped" && argc == 4) {
    const auto pid = Number(argv[2]);
    const auto timeout = Number(argv[3]);
    if (pid && timeout) {
      const Window w = WaitForWindow(dpy, *pid, Now() + static_cast<double>(*timeout));
      if (w) std::printf("window=%lu mapped=%.6f\n", w, Now());
      code = w ? 0 : 1;
    } else {
      code = Usage();
    }
  } else if (mode == "change" && argc >= 10 && std::strcmp(argv[8], "--") == 0) {
    const auto w = Number(argv[2]);
    const auto r = RectArgs(argv + 3);
    const auto timeout = Number(argv[7]);
    code = w && r && timeout ? Change(dpy, static_cast<Window>(*w), *r, static_cast<double>(*timeout), argv + 9)
                             : Usage();
  } else if (mode == "pixels" && argc == 7) {
    const auto w = Number(argv[2]);
    const auto r = RectArgs(argv + 3);
    code = w && r ? Pixels(dpy, static_cast<Window>(*w), *r) : Usage();
  } else {
    code = Usage();
  }
  XCloseDisplay(dpy);
  return code;
}
