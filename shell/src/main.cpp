#include "lib/gtk/run.h"

int main() {
    // Command-line arguments are not read: every start behaves the same.
    return duvarel::run();
}
