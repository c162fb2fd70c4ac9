/* Waits until the pixel at (x, y) of the X screen has the colour RRGGBB and prints the
 * milliseconds since the Unix epoch at which it first did. Polls every 5 ms; gives up after
 * the timeout (exit 1). Used to time "page on screen" from outside the measured program. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s X Y RRGGBB TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned long want = strtoul(argv[3], NULL, 16);
  long long deadline = now_ms() + atoll(argv[4]);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  while (now_ms() < deadline) {
    XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img) {
      unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
      XDestroyImage(img);
      if (p == want) {
        printf("%lld\n", now_ms());
        return 0;
      }
    }
    struct timespec ts = {0, 5 * 1000000};
    nanosleep(&ts, NULL);
  }
  return 1;
}
