/* A game's worker threads in small: the same work split over N POSIX threads (N from the page),
 * each writing its share into memory all of them share; the main thread joins them and prints one
 * line: "threads=N total=T ms=M". Built by emscripten with -pthread at test time. */
#include <emscripten.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

enum { kMostThreads = 16, kWork = 400000000 };

static long shares[kMostThreads];
static int per_thread;

static void* work(void* arg) {
    long index = (long)arg, sum = 0;
    for (int k = 0; k < per_thread; ++k) sum += ((unsigned)k * 2654435761u) >> 7 & 1;
    shares[index] = sum;
    return NULL;
}

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 4;
    if (n < 1 || n > kMostThreads) n = 4;
    per_thread = kWork / n;
    pthread_t threads[kMostThreads];
    double start = emscripten_get_now();
    for (long i = 0; i < n; ++i) pthread_create(&threads[i], NULL, work, (void*)i);
    long total = 0;
    for (int i = 0; i < n; ++i) {
        pthread_join(threads[i], NULL);
        total += shares[i];
    }
    printf("threads=%d total=%ld ms=%.0f\n", n, total, emscripten_get_now() - start);
    return 0;
}
