/* The floor for a poller: stats each named file every 100 ms until one's mtime gets later. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#endif

/* Read as mtimewait reads it: sign-extended and unsigned, 0 when the file cannot be read. */
static uint64_t modTime(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0) return 0;
    return (uint64_t)(int64_t)status.st_mtime;
}

static void pause100ms(void) {
#ifdef _WIN32
    Sleep(100);
#else
    struct timespec pause = {0, 100000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
#endif
}

int main(int argc, char** argv) {
    int count = argc - 1;
    uint64_t* baseline = malloc(sizeof *baseline * (size_t)(count > 0 ? count : 1));
    if (baseline == NULL) return 1;
    for (int i = 0; i < count; ++i) baseline[i] = modTime(argv[i + 1]);
    for (;;) {
        for (int i = 0; i < count; ++i) {
            if (baseline[i] < modTime(argv[i + 1])) {
                free(baseline);
                return 0;
            }
        }
        pause100ms();
    }
}
