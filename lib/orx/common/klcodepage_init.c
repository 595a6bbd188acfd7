/* Code-page start-up: the system code page and, when "KLT_XLAT_PATH" names a directory, the
   conversion-table control file "KLTICCS.TBL" read into a search tree. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "klconv.h"

#define CP_FILE_NAME_SIZE 256
#define CP_LINE_SIZE 256
#define CP_FIELDS 6

int ObtainSystemCp(void) {
    static const char fn[] = "ObtainSystemCp";
    char value[20];
    int cp;
    KLTR_ENTRY(fn);
    cp = klPcConsoleCodePage();
    if (cp == 0) {
        value[0] = '\0';
        if (klPcRegistryRead("SYSTEM\\CURRENTCONTROLSET\\CONTROL\\NLS\\CODEPAGE", "OEMCP", value,
                             sizeof(value))) {
            cp = (int)strtol(value, NULL, 10);
        } else {
            cp = 437;
            xhv_xcsPRBX(fn, 1, 0, 0, "Failure in attempting to establish System CodePage.",
                        "Using default.  ", " ");
        }
    }
    KLTR_TEXT("Code page is %d", cp);
    KLTR_EXIT(fn, cp);
    return cp;
}

/* Number of a control-file field as atol reads it, kept to 32 bits. */
static int32_t cpNumber(const char* text) { return (int32_t)strtoll(text, NULL, 10); }

/* "%04lx" of a field, cut to the entry's four characters. */
static void cpHexText(char out[5], int32_t v) {
    char text[24];
    snprintf(text, sizeof(text), "%04lx", (unsigned long)(uint32_t)v);
    memcpy(out, text, 4);
    out[4] = '\0';
}

static void cpFill(klConvTableEntry* e, const int32_t f[CP_FIELDS]) {
    e->key = f[0];
    e->field3 = f[2];
    e->field2 = f[1];
    e->field5 = f[4];
    e->field4 = f[3];
    e->field6 = f[5];
    cpHexText(e->field3Text, f[2]);
    cpHexText(e->field2Text, f[1]);
}

/* Adds one line's fields to the tree; the last line for a key wins. */
static void cpInsert(klConvTableEntry** root, const int32_t f[CP_FIELDS]) {
    klConvTableEntry** link = root;
    klConvTableEntry* e;
    while (*link != NULL) {
        if (f[0] < (*link)->key)
            link = &(*link)->left;
        else if (f[0] > (*link)->key)
            link = &(*link)->right;
        else {
            cpFill(*link, f);
            return;
        }
    }
    e = (klConvTableEntry*)klMalloc("xhv_xxxInitialize", sizeof(klConvTableEntry));
    if (e == NULL) return; /* the line is left out */
    memset(e, 0, sizeof(*e));
    cpFill(e, f);
    *link = e;
}

const klConvTableEntry* klConvTableFind(const klConvTableEntry* root, int32_t key) {
    while (root != NULL && root->key != key) root = key < root->key ? root->left : root->right;
    return root;
}

int xhv_xxxInitialize(void) {
    static const char fn[] = "xhv_xxxInitialize";
    static const char delims[] = " \t\n\v\f\r";
    const char* dir;
    char fileName[CP_FILE_NAME_SIZE];
    char line[CP_LINE_SIZE];
    size_t dirLen;
    FILE* f;
    klConvTableEntry* root = NULL;
    int cp;
    xhvControlBlock* cb = klCB();
    KLTR_ENTRY(fn);
    if (cb == NULL) {
        KLTR_EXIT(fn, xecC_E_NOT_INIT);
        return xecC_E_NOT_INIT;
    }
    cp = ObtainSystemCp();
    if (cp == 932) {
        cp = 943;
        KLTR_TEXT("NT Specific: Code page 932(MS) is really 943(Ostrel)");
    }
    cb->systemCodePage = cp;
    dir = getenv("KLT_XLAT_PATH");
    if (dir == NULL) {
        KLTR_EXIT(fn, 0);
        return 0;
    }
    dirLen = strlen(dir);
    fileName[0] = '\0';
    f = NULL;
    /* A directory too long for the name buffer is refused like a file that is not there. */
    if (dirLen + 1 + sizeof("KLTICCS.TBL") <= sizeof(fileName)) {
        int hasSep = dirLen > 0 && (dir[dirLen - 1] == '/' || dir[dirLen - 1] == '\\');
        snprintf(fileName, sizeof(fileName), "%s%s%s", dir, hasSep ? "" : "/", "KLTICCS.TBL");
        f = fopen(fileName, "r");
    }
    if (f == NULL) {
        KLTR_TEXT("Failed to open conversion table control file");
        KLTR_TEXT("%s", fileName);
        KLTR_EXIT(fn, xecX_S_REQUEST_FAILED);
        return xecX_S_REQUEST_FAILED;
    }
    while (fgets(line, sizeof(line), f) != NULL) {
        int32_t fields[CP_FIELDS] = {0, 0, 0, 0, 0, 0};
        char* save = NULL;
        char* tok;
        int n = 0;
        if (line[0] == '#') continue;
        for (tok = strtok_r(line, delims, &save); tok != NULL && n < CP_FIELDS;
             tok = strtok_r(NULL, delims, &save)) {
            fields[n++] = cpNumber(tok);
        }
        if (n == 0) continue;
        cpInsert(&root, fields);
    }
    fclose(f);
    cb->conversionTree = root;
    KLTR_EXIT(fn, 0);
    return 0;
}
