/* Start-up without a tracer: does a change made N microseconds after launch end the program? */
/*
 *   change_after_launch FILE LAUNCHES DELAY_US... -- PROGRAM [ARGUMENT...]
 *
 * For each delay, LAUNCHES times: FILE is dated 3000000000, PROGRAM is started, and DELAY_US
 * microseconds after the spawn call FILE is dated a second later. A watcher that had already
 * looked at FILE sees that and exits 0 within a pass and a sleep; one that looked later recorded
 * the new time and never ends. Prints "DELAY_US SEEN" per delay, SEEN out of LAUNCHES.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

/* Later than any clock this runs under, so that nothing else dates the file in between. */
static const time_t dated = 3000000000;
/* A watcher that saw the change ends within a sleep (100 ms) and a pass; this leaves room for a
   pass over 10,000 names on a loaded machine. */
static const long limitMs = 600;

static int setTime(const char* file, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, file, times, 0);
}

static struct timespec after(struct timespec start, long microseconds) {
    start.tv_nsec += (microseconds % 1000000) * 1000;
    start.tv_sec += microseconds / 1000000 + start.tv_nsec / 1000000000;
    start.tv_nsec %= 1000000000;
    return start;
}

/* 1 when the program exited 0 within the limit; otherwise it is killed and reaped, and 0. */
static int endedOnTheChange(pid_t pid) {
    for (long waited = 0; waited < limitMs; ++waited) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        struct timespec pause = {0, 1000000L};
        nanosleep(&pause, NULL);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

int main(int argc, char** argv) {
    int dashes = 1;
    while (dashes < argc && strcmp(argv[dashes], "--") != 0) ++dashes;
    if (argc < 5 || dashes < 4 || dashes + 1 >= argc) {
        fprintf(stderr, "usage: change_after_launch FILE LAUNCHES DELAY_US... -- PROGRAM ...\n");
        return 2;
    }
    const char* file = argv[1];
    const int launches = atoi(argv[2]);
    char** program = argv + dashes + 1;
    for (int d = 3; d < dashes; ++d) {
        const long delay = atol(argv[d]);
        int seen = 0;
        for (int launch = 0; launch < launches; ++launch) {
            if (setTime(file, dated) != 0) {
                perror(file);
                return 1;
            }
            struct timespec start;
            clock_gettime(CLOCK_MONOTONIC, &start);
            pid_t pid = 0;
            int error = posix_spawn(&pid, program[0], NULL, NULL, program, environ);
            if (error != 0) {
                fprintf(stderr, "%s: %s\n", program[0], strerror(error));
                return 1;
            }
            struct timespec when = after(start, delay);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, NULL) == EINTR) {
            }
            setTime(file, dated + 1);
            seen += endedOnTheChange(pid);
        }
        printf("%ld %d\n", delay, seen);
        fflush(stdout);
    }
    return 0;
}
