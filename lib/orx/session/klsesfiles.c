/* Where a session's files are: the data path, the repository (a file with "klt.dtd" beside
   it, or an "ldap:" name), the local host file (with its own "klt.dtd") and the directory of
   the policy-handler libraries. Names come from the caller's path record, else from the
   environment and the installation's defaults. Both '/' and '\' separate directories in
   the names that come in; a name that holds either is used as it is, any other is joined
   to the data path. Directories built here end in '/'. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "klnames.h"
#include "klsesint.h"

#define SES_NAME_MAX 256 /* longest name, composed dtd names included */
#define SES_DIR_MAX 255  /* longest directory before its closing separator */
#define SES_DTD "klt.dtd"

static int isSep(char c) { return c == '/' || c == '\\'; }

static const char* lastSep(const char* name) {
    const char* last = NULL;
    for (; *name; name++)
        if (isSep(*name)) last = name;
    return last;
}

static int given(const char* member) { return member != NULL && member[0] != '\0'; }

/* A name that can be opened for reading. Opened without waiting, so that a FIFO at the name
   does not hold the session up; the reader refuses whatever is not a regular file. A name that
   cannot be opened for want of a descriptor or of memory is no missing file: *shortage then
   holds that code (it is left alone otherwise). */
static int fileExists(const char* path, int32_t* shortage) {
    if (path[0] == '\0') return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int32_t code = klErrShortage(errno);
        if (code == KL_ERR_OK) return 0;
        KLTR_TEXT("No file descriptor or memory left to open %s", path);
        *shortage = code;
        return 0;
    }
    close(fd);
    return 1;
}

/* A directory that fits the limit gets its closing separator; 0 when it is too long. */
static int closeDirectory(char* dir) {
    size_t len = strlen(dir);
    int closed = len > 0 && isSep(dir[len - 1]);
    if (len - (size_t)closed > SES_DIR_MAX) return 0;
    if (!closed) strcpy(dir + len, "/");
    return 1;
}

/* The data path with its separator; *usable 0 when it is over the limit, so that no name
   can be joined to it. */
static void findDataPath(const KLSESPATHS* p, char dir[KL_PATH_BUFFER_SIZE], int* usable) {
    int isDefault;
    dir[0] = '\0';
    *usable = 1;
    if (given(p->dataPath)) {
        if (strlen(p->dataPath) > SES_NAME_MAX) {
            *usable = 0;
            return;
        }
        strcpy(dir, p->dataPath);
    } else {
        KLTR_TEXT("No DATAPATH specified from API");
        if (klGetDataPath(dir, &isDefault) != 1) {
            KLTR_TEXT("No DATAPATH specified");
            dir[0] = '\0';
        }
    }
    *usable = closeDirectory(dir);
}

/* A file name from the path record or its default; 0 when it is over the limit or no
   default exists. */
static int fileNameOf(const char* member, int (*dflt)(char*, int*), const char* noApi,
                      char name[KL_PATH_BUFFER_SIZE], int* isDefault) {
    *isDefault = 0;
    if (given(member)) {
        if (strlen(member) > SES_NAME_MAX) return 0;
        strcpy(name, member);
        return 1;
    }
    KLTR_TEXT("%s", noApi);
    return dflt(name, isDefault) == 1 && strlen(name) <= SES_NAME_MAX;
}

/* The name as used (joined to the data path unless it holds a separator) and its dtd name
   beside it; the dtd name stays empty when it would exceed the limit. NULL: no memory. */
static char* joinName(const char* dir, const char* name, char dtd[KL_PATH_BUFFER_SIZE]) {
    const char* sep = lastSep(name);
    const char* base = sep != NULL ? name : dir;
    size_t baseLen = sep != NULL ? (size_t)(sep - name) + 1 : strlen(dir);
    dtd[0] = '\0';
    if (baseLen + strlen(SES_DTD) <= SES_NAME_MAX) {
        memcpy(dtd, base, baseLen);
        strcpy(dtd + baseLen, SES_DTD);
    }
    char* full = (char*)klMalloc("Session", strlen(dir) + strlen(name) + 1);
    if (full != NULL) {
        strcpy(full, sep != NULL ? "" : dir);
        strcat(full, name);
    }
    return full;
}

static int32_t findRepository(klTzSession* s, const KLSESPATHS* p, const char* dir, int usable) {
    char name[KL_PATH_BUFFER_SIZE], dtd[KL_PATH_BUFFER_SIZE];
    int isDefault;
    s->pRepositoryName = NULL;
    s->repositoryActive = 0;
    if (!fileNameOf(p->repositoryFile, klGetRepositoryName, "No repository FILE specified from API",
                    name, &isDefault))
        return KL_ERR_REPOSITORY_NOT_FOUND;
    int ldap = klRpsIsLdapName((int32_t)strlen(name), name);
    s->pRepositoryName = joinName(ldap ? "" : dir, name, dtd);
    if (s->pRepositoryName == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
    if (ldap) {
        strcpy(s->pRepositoryName, name);
        char shown[KL_PATH_BUFFER_SIZE + 16];
        KLTR_TEXT("Using LDAP Repository %s", klTraceName(name, shown, sizeof shown));
        s->repositoryActive = 1;
        return KL_ERR_OK;
    }
    int32_t shortage = KL_ERR_OK;
    if ((!usable && lastSep(name) == NULL) || !fileExists(s->pRepositoryName, &shortage)) {
        if (shortage != KL_ERR_OK) return shortage;
        if (!isDefault) {
            KLTR_TEXT("Could not locate repository: %s", s->pRepositoryName);
            return KL_ERR_REPOSITORY_NOT_FOUND;
        }
        KLTR_TEXT("Repository %s", s->pRepositoryName);
        KLTR_TEXT("Repository INACTIVE");
        return KL_ERR_OK;
    }
    if (!fileExists(dtd, &shortage)) {
        KLTR_TEXT("Could not locate dtd: %s for Repository", dtd);
        return shortage != KL_ERR_OK ? shortage : KL_ERR_DTD_NOT_FOUND;
    }
    KLTR_TEXT("Using Repository %s", s->pRepositoryName);
    KLTR_TEXT("Repository ACTIVE");
    s->repositoryActive = 1;
    return KL_ERR_OK;
}

static int32_t findLocalHost(klTzSession* s, const KLSESPATHS* p, const char* dir, int usable) {
    char name[KL_PATH_BUFFER_SIZE], dtd[KL_PATH_BUFFER_SIZE];
    int isDefault;
    s->pLocalHostName = NULL;
    s->localHostActive = 0;
    if (!fileNameOf(p->localHostFile, klGetLocalHostFileName,
                    "No local host FILE specified from API", name, &isDefault))
        return KL_ERR_LOCAL_HOST_NOT_FOUND;
    s->pLocalHostName = joinName(dir, name, dtd);
    if (s->pLocalHostName == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
    KLTR_TEXT("Local Host %s", s->pLocalHostName);
    int32_t shortage = KL_ERR_OK;
    if ((!usable && lastSep(name) == NULL) || !fileExists(s->pLocalHostName, &shortage)) {
        if (shortage != KL_ERR_OK) return shortage;
        KLTR_TEXT("Could not locate[%s]", s->pLocalHostName);
        KLTR_TEXT("Local Host File INACTIVE");
        return KL_ERR_LOCAL_HOST_NOT_FOUND;
    }
    if (!fileExists(dtd, &shortage)) {
        KLTR_TEXT("Could not locate dtd: %s for Local Host File", dtd);
        return shortage != KL_ERR_OK ? shortage : KL_ERR_DTD_NOT_FOUND;
    }
    s->localHostActive = 1;
    KLTR_TEXT("Local Host File ACTIVE");
    return KL_ERR_OK;
}

static int32_t findHandlerPath(klTzSession* s, const KLSESPATHS* p) {
    char dir[KL_PATH_BUFFER_SIZE];
    int fromInstall;
    if (given(p->polHandlerPath)) {
        if (strlen(p->polHandlerPath) > SES_NAME_MAX) return KL_ERR_LIBRARY_NOT_FOUND;
        strcpy(dir, p->polHandlerPath);
        KLTR_TEXT("Policy Handler %s specified from API", dir);
    } else {
        KLTR_TEXT("No POL HANDLER PATH specified from API");
        if (klGetPolHandlerPath(dir, &fromInstall) != 1) {
            KLTR_TEXT("No POL HANDLER PATH specified");
            dir[0] = '\0';
        } else {
            KLTR_TEXT("Policy Handler Path %s from Installed Path Used", dir);
        }
    }
    if (!closeDirectory(dir)) return KL_ERR_LIBRARY_NOT_FOUND;
    s->pPolHandlerPath = (char*)klMalloc("Session", strlen(dir) + 1);
    if (s->pPolHandlerPath == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
    strcpy(s->pPolHandlerPath, dir);
    return KL_ERR_OK;
}

int klActivateFiles(klTzSession* s, const KLSESPATHS* pPaths, int32_t* pCode) {
    static const char fn[] = "klActivateFiles";
    char dir[KL_PATH_BUFFER_SIZE];
    int usable;
    KLTR_ENTRY(fn);
    findDataPath(pPaths, dir, &usable);
    int32_t code = findRepository(s, pPaths, dir, usable);
    if (code == KL_ERR_OK) code = findLocalHost(s, pPaths, dir, usable);
    if (code == KL_ERR_OK) code = findHandlerPath(s, pPaths);
    if (code != KL_ERR_OK) *pCode = code;
    KLTR_EXIT(fn, code == KL_ERR_OK);
    return code == KL_ERR_OK;
}
