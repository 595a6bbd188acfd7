/* Main sample: starts the common services of libklt.so with tracing on, traces a few
   calls the way an application's own layer would, and prints what it did and the trace.
   Without KLT_TRACE_PATH the trace goes to a scratch directory of its own under TMPDIR,
   which it removes again. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "klt.h"

static void traced_step(const char* name, int depth) {
    xhvtr_entry(name, (int)strlen(name));
    char text[80];
    snprintf(text, sizeof text, "%s at depth %d", name, depth);
    xhvtr_text(text);
    if (depth < 2) traced_step(depth == 0 ? "sampleOpen" : "sampleRead", depth + 1);
    xhvtr_exit(name, (int)strlen(name), 0x01010000 /* success */);
}

int main(void) {
    char dir[256] = "";
    const char* path = getenv("KLT_TRACE_PATH");
    if (getenv("KLT_TRACE") == NULL) setenv("KLT_TRACE", "ON", 1);
    if (path == NULL) {
        const char* tmp = getenv("TMPDIR");
        snprintf(dir, sizeof dir, "%s/klt_sample.XXXXXX", tmp && *tmp ? tmp : "/tmp");
        if (mkdtemp(dir) == NULL) {
            perror("mkdtemp");
            return 1;
        }
        setenv("KLT_TRACE_PATH", dir, 1);
        path = dir;
    }

    int rc = InitCommonServices("KLT", NULL, NULL);
    printf("InitCommonServices(\"KLT\") returned %d\n", rc);
    rc = InitCommonServices("KLT", "5", "/nonexistent");
    printf("a second InitCommonServices(\"KLT\") returned %d and changed nothing\n", rc);

    traced_step("sampleMain", 0);
    printf("traced three nested calls with a text line in each\n");

    char file[512];
    snprintf(file, sizeof file, "%s%sKLT%05d.TRC", path, path[strlen(path) - 1] == '/' ? "" : "/",
             (int)(getpid() % 100000));
    FILE* f = fopen(file, "r");
    rc = f != NULL ? 0 : 1;
    if (f == NULL) {
        printf("no trace file was written at %s\n", file);
    } else {
        printf("trace file %s:\n\n", file);
        char line[600];
        while (fgets(line, sizeof line, f) != NULL) fputs(line, stdout);
        fclose(f);
    }
    /* The scratch directory holds the trace file only, unless a first-failure report was
       written beside it: then it stays, for that report. */
    if (dir[0] != '\0') {
        remove(file);
        if (rmdir(dir) != 0) printf("\nkept %s: it holds more than the trace\n", dir);
    }
    return rc;
}
