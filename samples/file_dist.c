/* A file sent to the distribution list FILE.ALL (the service points FILE.1, FILE.2 and
   FILE.3) and received from each of the three queues into the current directory as
   <copy>.1, <copy>.2 and <copy>.3; each copy is compared with the original byte for byte.

   usage: file_dist <file> <copy> */
#include <stdlib.h>
#include <string.h>

#define SAMPLE_QUEUES "SAMPLE.FILE.1 SAMPLE.FILE.2 SAMPLE.FILE.3"
#include "sample.h"

/* The whole content of a file; NULL when it cannot be read. */
static unsigned char* readAll(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* data = NULL;
    if (f != NULL && fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 &&
        fseek(f, 0, SEEK_SET) == 0 && (data = malloc((size_t)*size + 1)) != NULL &&
        fread(data, 1, (size_t)*size, f) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    if (f != NULL) fclose(f);
    return data;
}

int main(int argc, char** argv) {
    if (argc != 3 || strchr(argv[2], '/') != NULL) {
        fprintf(stderr, "usage: file_dist <file> <copy>\n");
        return 2;
    }
    long size = 0;
    unsigned char* original = readAll(argv[1], &size);
    if (original == NULL) {
        perror(argv[1]);
        return 1;
    }

    KLLONG cc, rr;
    KLHSES ses = klSesCreate("FILE.DIST", &cc, &rr);
    if (!sampleCheck("klSesCreate", cc, rr, NULL, 0)) return 1;
    KLHPOL pol = klSesCreatePolicy(ses, "FILE.POLICY", &cc, &rr);
    if (!sampleCheck("klSesCreatePolicy", cc, rr, klSesGetLastError, ses)) return 1;
    klSesOpen(ses, pol, &cc, &rr);
    if (!sampleCheck("klSesOpen", cc, rr, klSesGetLastError, ses)) return 1;
    KLHDST list = klSesCreateDistList(ses, "FILE.ALL", &cc, &rr);
    if (!sampleCheck("klSesCreateDistList", cc, rr, klSesGetLastError, ses)) return 1;
    KLHMSG msg = klSesCreateMessage(ses, "FILE", &cc, &rr);

    /* One send puts the file (in as many messages as it needs) on all three queues. */
    klDstSendFile(list, pol, 0, 0, NULL, -1, argv[1], msg, &cc, &rr);
    if (!sampleCheck("klDstSendFile", cc, rr, klDstGetLastError, list)) return 1;
    KLLONG members = 0;
    klDstGetSenderCount(list, &members, &cc, &rr);
    printf("sent %s (%ld bytes) to FILE.ALL, %d members\n", argv[1], size, (int)members);

    int identical = 0;
    for (int i = 1; i <= 3; i++) {
        char name[32], copy[512];
        snprintf(name, sizeof name, "FILE.%d", i);
        snprintf(copy, sizeof copy, "%s.%d", argv[2], i);
        KLHSRV rcv = klSesCreateReceiver(ses, name, &cc, &rr);
        if (!sampleCheck("klSesCreateReceiver", cc, rr, klSesGetLastError, ses)) break;
        klRcvReceiveFile(rcv, pol, 0, 0, 0, NULL, -1, copy, 0, &cc, &rr);
        if (!sampleCheck("klRcvReceiveFile", cc, rr, klRcvGetLastError, rcv)) break;
        long got = -1;
        unsigned char* data = readAll(copy, &got);
        int same = data != NULL && got == size && memcmp(data, original, (size_t)size) == 0;
        printf("%s: received %s, %ld bytes, %s\n", name, copy, got,
               same ? "identical" : "DIFFERENT");
        identical += same;
        free(data);
    }
    klSesDelete(&ses, &cc, &rr);
    free(original);
    return members == 3 && identical == 3 ? 0 : 1;
}
