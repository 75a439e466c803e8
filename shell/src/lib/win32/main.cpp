// The Windows client's entry: a GUI-subsystem program that reads no command-line arguments.
#include <windows.h>

#include "lib/win32/run.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return duvarel::run();
}
