/* tap_test GL-TAP-LIBRARY — the GL tap as its readers see it. For each case
 * of a table it runs itself ("drive") with the tap preloaded and the case's
 * variables set (every other tap variable unset, no X display), over
 * stand-ins for the real calls (tap_test_gl.c) that count them; the drive
 * makes one fixed sequence of calls and fails unless every one was handed
 * on with its result. Then the case reads what the tap left in the case's
 * folder, in the formats the end-to-end tests, the captured stream's check
 * and the benchmarks read. Exit status 0 when every case holds. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tap_test_gl.h"

static const char* const kVariables[] = {"GL_ANGLES_LOG",    "GL_SWAPS_LOG",      "GL_SWAPS_BEFORE_HANG",
                                         "GL_CAPTURE_FILE",  "GL_CAPTURE_CUBES",  "SWAP_COUNTER_FILE",
                                         "SWAP_PROBE_FILE"};

/* The drive's calls. */
enum { DRAWABLE = 0x400001, SECOND_DRAWABLE = 0x400002, READ_DRAWABLE = 0x400003 };
enum { GLX_SWAPS = 3, EGL_SWAPS = 2 };
/* Vertex k of "cube" `which`; the main thread draws cube 9. */
static float vertex(int which, int k) { return (float)(which * 100 + k) + 0.25f; }
/* Apart from cubes 0 to 2, so a main-thread draw that got captured would show as 900.25 and up.
   These sums are exact in a float, which lets the check compare bytes. */
enum { MAIN_CUBE = 9 };

/* On Linux the monotonic clock is shared by all processes, so times stamped in the child can be
   compared with the parent's. */
static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* ---- The drive: one sequence of calls through the tap --------------------- */

static float cubes[4][24];
static const GLubyte indices[24];

static void* draw_thread(void* unused) {
    (void)unused;
    /* Set before the first GL call: the capture check expects this thread's cubes and not the one
       drawn by the unrenamed main thread. Linux allows 15 characters at most. */
    pthread_setname_np(pthread_self(), "drawThread");
    static const float flat[16];
    glVertexPointer(3, GL_FLOAT, 0, cubes[0]);
    glDrawElements(GL_QUADS, 24, GL_UNSIGNED_BYTE, indices); /* kept */
    glDrawElements(GL_LINES, 24, GL_UNSIGNED_BYTE, indices); /* not a filled draw */
    glVertexPointer(2, GL_FLOAT, 0, flat);
    glDrawElements(GL_QUADS, 24, GL_UNSIGNED_BYTE, indices); /* not 3 floats a vertex */
    /* A stride of 12 bytes is the same layout as stride 0 for three floats, so this cube has to be
       captured like the first. */
    glVertexPointer(3, GL_FLOAT, 3 * sizeof(float), cubes[1]);
    glDrawElements(GL_QUADS, 24, GL_UNSIGNED_BYTE, indices); /* kept: packed */
    glVertexPointer(3, GL_FLOAT, 0, cubes[2]);
    glDrawElements(GL_QUADS, 24, GL_UNSIGNED_BYTE, indices); /* past the cubes wanted */
    return (void*)42;
}

/* Results are gathered with |= rather than returned early, so the whole sequence runs and the
   totals stay comparable even after a failure. */
static int drive(void) {
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 24; ++k) cubes[c][k] = vertex(c == 3 ? MAIN_CUBE : c, k);
    int failed = 0;
    failed |= glXMakeCurrent(NULL, DRAWABLE, NULL) != TAP_TEST_RESULT;
    failed |= glXMakeContextCurrent(NULL, SECOND_DRAWABLE, READ_DRAWABLE, NULL) != TAP_TEST_RESULT;
    glViewport(0, 0, 411, 390);
    for (int f = 0; f < 3; ++f) {
        if (f == 2) glViewport(10, 20, 300, 200);
        glRotatef(0.5f + (float)f, 1, 0, 0);
        glRotatef(2.0f * (float)f + 1, 0, 1, 0);
        glRotatef(90.0f * (float)f, 0, 0, 1);
    }
    glVertexPointer(3, GL_FLOAT, 0, cubes[3]);
    glDrawElements(GL_QUADS, 24, GL_UNSIGNED_BYTE, indices); /* not the render thread's */
    pthread_t thread;
    void* result = NULL;
    failed |= pthread_create(&thread, NULL, draw_thread, NULL) != 0;
    /* The join comes before the swaps and before the counters are read, so the two threads never
       update the plain int counters at the same time. */
    failed |= pthread_join(thread, &result) != 0 || result != (void*)42;
    for (int i = 0; i < GLX_SWAPS; ++i) glXSwapBuffers(NULL, DRAWABLE);
    for (int i = 0; i < EGL_SWAPS; ++i) failed |= eglSwapBuffers(NULL, NULL) != TAP_TEST_RESULT;
    xcb_connection_t* c = (xcb_connection_t*)&thread;
    failed |= xcb_wait_for_event(c) != tap_test_event();
    failed |= xcb_poll_for_event(c) != tap_test_event();
    failed |= xcb_poll_for_queued_event(c) != tap_test_event();

    /* Totals over both threads: 9 rotations are 3 frames of 3 axes, 5 vertex pointers are 1 here
       and 4 in draw_thread, 6 draws are 1 here and 5 there. A call added to the sequence needs its
       total changed as well. */
    static const int expected[TAP_CALLS] = {
        [CALL_ROTATE] = 9,    [CALL_VIEWPORT] = 2,    [CALL_VERTEX_POINTER] = 5,  [CALL_DRAW_ELEMENTS] = 6,
        [CALL_MAKE_CURRENT] = 1, [CALL_MAKE_CONTEXT_CURRENT] = 1, [CALL_GLX_SWAP] = GLX_SWAPS,
        [CALL_EGL_SWAP] = EGL_SWAPS, [CALL_XCB_WAIT] = 1, [CALL_XCB_POLL] = 1, [CALL_XCB_POLL_QUEUED] = 1};
    for (int i = 0; i < TAP_CALLS; ++i)
        if (tap_test_calls[i] != expected[i]) {
            fprintf(stderr, "drive: call %d handed on %d times, not %d\n", i, tap_test_calls[i], expected[i]);
            failed = 1;
        }
    if (failed) fprintf(stderr, "drive: a call was not handed on, or its result was lost\n");

    /* The probe's watcher has no X display to connect to: wait until it says
     * so, so that the file holds its last word before the drive ends. */
    const char* probe = getenv("SWAP_PROBE_FILE");
    if (probe != NULL) {
        const int fd = open(probe, O_RDONLY);
        /* The mapping outlives the closed descriptor, and volatile makes the loop read word 8
           afresh each time. The wait ends after 10 s; running out of time does not fail the drive,
           but probe_recorded then finds word 8 still 0. */
        volatile uint64_t* words = fd < 0 ? NULL : mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
        if (fd >= 0) close(fd);
        const uint64_t give_up = now_ns() + 10000000000ull;
        while (words != NULL && words != MAP_FAILED && words[8] == 0 && now_ns() < give_up) usleep(1000);
    }
    return failed;
}

/* ---- The cases ------------------------------------------------------------ */

static int failures;

static void fail(const char* name, const char* what) {
    fprintf(stderr, "FAIL %s: %s\n", name, what);
    ++failures;
}

/* The whole file, NUL-terminated; *size its length. NULL if unreadable. */
static char* slurp(const char* dir, const char* file, size_t* size) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, file);
    FILE* f = fopen(path, "rb");
    /* *size is not set on this path, so callers must test for NULL before they use it. */
    if (f == NULL) return NULL;
    size_t cap = 1 << 16, n = 0, got;
    /* The extra byte leaves room for the NUL when the data fills the buffer exactly. The probe's
       file of 1,573,376 bytes takes five doublings from 65,536. */
    char* data = malloc(cap + 1);
    while (data != NULL && (got = fread(data + n, 1, cap - n, f)) > 0) {
        n += got;
        if (n == cap) data = realloc(data, (cap *= 2) + 1);
    }
    fclose(f);
    if (data != NULL) data[n] = '\0';
    *size = n;
    return data;
}

typedef struct {
    const char* name;
    const char* dir;
    /* Taken before the fork and after the child is reaped, so they enclose everything the drive
       did. */
    uint64_t started, ended;
} Run;

/* Both ends count as inside. A time left at 0 falls before the start and is rejected. */
static int in_run(const Run* r, uint64_t t) { return t >= r->started && t <= r->ended; }

static void nothing_left(const Run* r) {
    DIR* d = opendir(r->dir);
    const struct dirent* e;
    while (d != NULL && (e = readdir(d)) != NULL)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) fail(r->name, "a file was made");
    if (d != NULL) closedir(d);
}

static void angles_logged(const Run* r) {
    size_t n;
    char* log = slurp(r->dir, "log", &n);
    /* The frames' turns about X, Y and Z, one line at each turn about Z; the
     * viewports where they are set. */
    const char* expected =
        "viewport 0 0 411 390\n"
        "0.5 1 0\n"
        "1.5 3 90\n"
        "viewport 10 20 300 200\n"
        "2.5 5 180\n";
    if (log == NULL || strcmp(log, expected) != 0) fail(r->name, "the angles log is not the frames' lines");
    free(log);
}

static void swaps_logged(const Run* r) {
    size_t n;
    char* log = slurp(r->dir, "log", &n);
    int lines = 0;
    uint64_t last = 0;
    /* A missing log skips the loop and is reported by the line count below. Requiring a newline at
       `end` also keeps `end + 1` from stepping past the terminating NUL. */
    for (char *line = log, *end; line != NULL && *line != '\0'; line = end + 1, ++lines) {
        errno = 0;
        const uint64_t t = strtoull(line, &end, 10);
        if (errno != 0 || end == line || *end != '\n' || !in_run(r, t) || t < last) {
            fail(r->name, "a swap line is not the time of the call, in order");
            break;
        }
        last = t;
    }
    if (lines != GLX_SWAPS + EGL_SWAPS) fail(r->name, "not one line per swap, GLX and EGL");
    free(log);
}

static void swaps_counted(const Run* r) {
    size_t n;
    char* file = slurp(r->dir, "counter", &n);
    uint64_t words[2] = {0, 0};
    /* With a missing file or one of another length both words stay 0, and both checks below fail. */
    if (file != NULL && n == sizeof words) memcpy(words, file, sizeof words);
    if (words[0] != GLX_SWAPS + EGL_SWAPS) fail(r->name, "the counter does not count every swap");
    if (!in_run(r, words[1])) fail(r->name, "the counter's time is not the last swap's");
    free(file);
}

/* Expects 192 bytes: 0.25 to 23.25 from cube 0, then 100.25 to 123.25 from cube 1. The GL_LINES
   draw, the two-float draw and the third cube must leave no trace. */
static void cubes_captured(const Run* r) {
    size_t n;
    char* file = slurp(r->dir, "cubes", &n);
    float expected[2 * 24];
    for (int k = 0; k < 24; ++k) expected[k] = vertex(0, k), expected[24 + k] = vertex(1, k);
    if (file == NULL || n != sizeof expected || memcmp(file, expected, sizeof expected) != 0)
        fail(r->name, "the file is not the render thread's first two filled cubes");
    free(file);
    size_t partial_size;
    char* partial = slurp(r->dir, "cubes.partial", &partial_size);
    if (partial != NULL) fail(r->name, "the partial file is left");
    free(partial);
}

static void probe_recorded(const Run* r) {
    size_t n;
    char* file = slurp(r->dir, "probe", &n);
    /* 64 header words, then 65,536 records of three words each. The drawable slots start at word
       16 and lie four words apart, hence words 16 and 20 below. */
    enum { H_WORDS = 16 + 4 * 12, CAPACITY = 65536 };
    if (file == NULL || n != (H_WORDS + 3 * (size_t)CAPACITY) * 8) {
        fail(r->name, "the probe's file is not its size");
        free(file);
        return;
    }
    uint64_t* w = (uint64_t*)file;
    const uint64_t* rec = w + H_WORDS;
    if (w[0] != 0x3242525050415753ull || w[1] != CAPACITY) fail(r->name, "no SWAPPRB2 header");
    /* Unlike the swap log and the counter, which expect 5, the probe is expected to leave out the
       EGL swaps. */
    if (w[2] != GLX_SWAPS) fail(r->name, "the count is not the GLX swaps'");
    /* Just two slots: the read drawable given to glXMakeContextCurrent must not get one. */
    if (w[3] != 2 || w[16] != DRAWABLE || w[20] != SECOND_DRAWABLE)
        fail(r->name, "the slots are not the drawables made current");
    if (!in_run(r, w[4]) || w[8] != 1) fail(r->name, "the watcher did not start, or found an X display");
    if (w[5] != 0) fail(r->name, "a first frame with no drawable seen viewable");
    if (w[7] != 0 || w[10] != 0 || w[11] != 0) fail(r->name, "a close noted with no WM_DELETE_WINDOW");
    if (!in_run(r, w[9])) fail(r->name, "the destructor's time is not noted");
    /* Record i starts at word 3 * i, so rec[3 * i - 2] is the previous record's return time: for i
       = 2, word 6 is held against word 4. */
    for (int i = 0; i < GLX_SWAPS; ++i)
        if (!in_run(r, rec[3 * i]) || rec[3 * i + 1] < rec[3 * i] || rec[3 * i + 2] != DRAWABLE ||
            (i > 0 && rec[3 * i] < rec[3 * i - 2]))
            fail(r->name, "a swap record is not entry, return and drawable, in order");
    if (rec[3 * GLX_SWAPS] != 0) fail(r->name, "a record past the swaps");
    free(file);
}

typedef struct {
    const char* name;
    /* At most two pairs; a NULL name ends the list. A value starting with '=' is passed on without
       it, so "=2" becomes "2", while other values become a path in the case's folder. */
    const char* variables[2][2]; /* name, file in the case's folder or value */
    void (*check)(const Run*);
} Case;

static const Case kCases[] = {
    {"no variable: every call handed on, nothing made", {{NULL}}, nothing_left},
    {"GL_ANGLES_LOG", {{"GL_ANGLES_LOG", "log"}}, angles_logged},
    {"GL_SWAPS_LOG", {{"GL_SWAPS_LOG", "log"}}, swaps_logged},
    {"SWAP_COUNTER_FILE", {{"SWAP_COUNTER_FILE", "counter"}}, swaps_counted},
    {"GL_CAPTURE_FILE", {{"GL_CAPTURE_FILE", "cubes"}, {"GL_CAPTURE_CUBES", "=2"}}, cubes_captured},
    {"SWAP_PROBE_FILE", {{"SWAP_PROBE_FILE", "probe"}}, probe_recorded},
};

static void run_case(const Case* c, const char* tap) {
    /* An array rather than a pointer to a literal, since mkdtemp writes the final name over the
       X's. */
    char dir[] = "/tmp/gl-tap-test-XXXXXX";
    if (mkdtemp(dir) == NULL) {
        fail(c->name, "no folder");
        return;
    }
    if (c->check == swaps_counted) { /* the reader makes the counter's file */
        char path[4096];
        snprintf(path, sizeof path, "%s/counter", dir);
        const int fd = open(path, O_WRONLY | O_CREAT, 0600);
        /* Extending the empty file gives 16 zero bytes, the two words that swaps_counted reads. */
        if (fd < 0 || ftruncate(fd, 16) != 0) fail(c->name, "no counter file");
        if (fd >= 0) close(fd);
    }
    Run r = {c->name, dir, now_ns(), 0};
    const pid_t pid = fork();
    if (pid == 0) {
        for (size_t i = 0; i < sizeof kVariables / sizeof *kVariables; ++i) unsetenv(kVariables[i]);
        unsetenv("DISPLAY");
        for (int i = 0; i < 2 && c->variables[i][0] != NULL; ++i) {
            const char* value = c->variables[i][1];
            char path[4096];
            snprintf(path, sizeof path, "%s/%s", dir, value);
            setenv(c->variables[i][0], value[0] == '=' ? value + 1 : path, 1);
        }
        const char* preloaded = getenv("LD_PRELOAD");
        char preload[8192];
        /* Libraries already preloaded stay in front of the tap instead of being dropped. */
        snprintf(preload, sizeof preload, "%s%s%s", preloaded ? preloaded : "", preloaded ? ":" : "", tap);
        setenv("LD_PRELOAD", preload, 1);
        execl("/proc/self/exe", "tap_test", "drive", (char*)NULL);
        /* Reached only if execl fails; the parent sees a non-zero status and reports the drive as
           failed. */
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(c->name, "the drive failed");
    r.ended = now_ns();
    /* Runs even after a failed drive, so one broken case can add several failures. */
    c->check(&r);
    char command[4200];
    snprintf(command, sizeof command, "rm -rf '%s'", dir);
    if (system(command) != 0) fprintf(stderr, "tap_test: %s not removed\n", dir);
}

int main(int argc, char** argv) {
    /* Tested before the usage check, as this is how the re-executed child enters. */
    if (argc == 2 && strcmp(argv[1], "drive") == 0) return drive();
    if (argc != 2) {
        fprintf(stderr, "usage: tap_test GL-TAP-LIBRARY\n");
        return 2;
    }
    for (size_t i = 0; i < sizeof kCases / sizeof *kCases; ++i) run_case(&kCases[i], argv[1]);
    if (failures == 0) printf("%zu cases passed\n", sizeof kCases / sizeof *kCases);
    return failures == 0 ? 0 : 1;
}
