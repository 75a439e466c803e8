// Watches one pixel of the X screen and prints the wall-clock milliseconds at which it first
// differs from what it was at start ("changed"), and at which it first has the given colour.
//
// Usage: pixel_watch <x> <y> <rrggbb> [timeout-seconds]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

unsigned long pixel(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    unsigned long want = std::strtoul(argv[3], nullptr, 16);
    double timeout = argc > 4 ? std::atof(argv[4]) : 30.0;
    unsigned long first = pixel(d, x, y);
    long long start = now_ms(), changed = 0;
    std::printf("start %lld\n", start);
    std::fflush(stdout);
    while (static_cast<double>(now_ms() - start) < timeout * 1000) {
        unsigned long p = pixel(d, x, y);
        if (!changed && p != first) {
            changed = now_ms();
            std::printf("changed %lld %06lx\n", changed, p);
            std::fflush(stdout);
        }
        if (p == want) {
            std::printf("colour %lld\n", now_ms());
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return 3;
}
