/* Names of the local host file, the repository file, the data directory and the
   policy-handler directory: from the environment, else defaults under the installed path.
   Every result fits a buffer of KL_PATH_BUFFER_SIZE characters; a value that would not fit
   is refused, never cut or written past the end. */
#include <stdlib.h>
#include <string.h>

#include "klnames.h"

#define INSTALL_KEY "SOFTWARE\\Ostrel\\Halvern KEL"
#define REG_VALUE_SIZE 512

static int isSeparator(char c) { return c == '/' || c == '\\'; }

static void nullParameter(const char* fn) {
    KLTR_TEXT("unexpected NULL parameter");
    xhv_xcsPRBX(fn, 1, 0, 0, "NULL parameter", "", "");
}

/* Shared steps of the three functions with an environment variable. Returns 1 when the
   value was taken, 0 when it was refused, -1 when the variable is not set. */
static int fromEnvironment(const char* fn, const char* variable, int addSeparator, char* buffer,
                           int* isDefault) {
    const char* value = getenv(variable);
    size_t len;
    if (value == NULL) return -1;
    len = strlen(value);
    /* An empty directory would name the root; it counts as not set. */
    if (addSeparator && len == 0) return -1;
    if (len > KL_PATH_ENV_MAX) {
        KLTR_TEXT("Length of environment[%ld] extends limits", (long)len);
        xhv_xcsPRBX(fn, 2, (int)(len > 0x7FFFFFFF ? 0x7FFFFFFF : len), 0, variable,
                    "Exceeds limits", "");
        return 0;
    }
    *isDefault = 0;
    memcpy(buffer, value, len + 1);
    if (addSeparator && !isSeparator(buffer[len - 1])) {
        buffer[len] = '/';
        buffer[len + 1] = '\0';
    }
    char shown[KL_PATH_BUFFER_SIZE + 16];
    KLTR_TEXT("Using environment[%s]", klTraceName(buffer, shown, sizeof shown));
    return 1;
}

static int fileName(const char* fn, const char* variable, const char* dflt, char* buffer,
                    int* isDefault) {
    int rc;
    if (buffer == NULL || isDefault == NULL) {
        nullParameter(fn);
        return 0;
    }
    rc = fromEnvironment(fn, variable, 0, buffer, isDefault);
    if (rc >= 0) return rc;
    *isDefault = 1;
    strcpy(buffer, dflt);
    KLTR_TEXT("Using default[%s]", buffer);
    return 1;
}

int klGetLocalHostFileName(char* buffer, int* isDefault) {
    static const char fn[] = "klGetLocalHostFileName()";
    int rc;
    KLTR_ENTRY(fn);
    rc = fileName("klGetLocalHostFileName", "KLT_HOST", "klthost.xml", buffer, isDefault);
    KLTR_EXIT(fn, rc);
    return rc;
}

int klGetRepositoryName(char* buffer, int* isDefault) {
    static const char fn[] = "klGetRepositoryName()";
    int rc;
    KLTR_ENTRY(fn);
    rc = fileName("klGetRepositoryName", "KLT_REPOSITORY", "klt.xml", buffer, isDefault);
    KLTR_EXIT(fn, rc);
    return rc;
}

int klGetInstalledPath(char* buffer) {
    static const char fn[] = "klGetInstalledPath()";
    char value[REG_VALUE_SIZE];
    size_t len;
    KLTR_ENTRY(fn);
    if (buffer == NULL) {
        nullParameter("klGetInstalledPath");
        KLTR_EXIT(fn, 0);
        return 0;
    }
    value[0] = '\0';
    if (!klPcRegistryRead(INSTALL_KEY, "FilePath", value, sizeof(value))) {
        KLTR_EXIT(fn, 0);
        return 0;
    }
    value[sizeof(value) - 1] = '\0';
    if (value[0] == '\0') {
        KLTR_TEXT("RegQueryValueEx() gave unexpected NULL");
        KLTR_EXIT(fn, 0);
        return 0;
    }
    len = strlen(value);
    if (len >= KL_PATH_BUFFER_SIZE) {
        KLTR_TEXT("Length of installPath[%ld] extends limits", (long)len);
        KLTR_EXIT(fn, 0);
        return 0;
    }
    memcpy(buffer, value, len + 1);
    KLTR_EXIT(fn, 1);
    return 1;
}

/* Appends the sub-directories to the installed path in buffer, when they fit. */
static int underInstalledPath(const char* fn, char* buffer, const char* subPath) {
    size_t len;
    if (!klGetInstalledPath(buffer)) return 0;
    len = strlen(buffer);
    if (len + strlen(subPath) >= KL_PATH_BUFFER_SIZE) {
        KLTR_TEXT("Length of installPath[%ld] extends limits", (long)len);
        return 0;
    }
    strcpy(buffer + len, subPath);
    KLTR_TEXT("Using installPath[%s]", buffer);
    return 1;
}

int klGetDataPath(char* buffer, int* isDefault) {
    static const char fn[] = "klGetDataPath()";
    int rc;
    KLTR_ENTRY(fn);
    if (buffer == NULL || isDefault == NULL) {
        nullParameter("klGetDataPath");
        KLTR_EXIT(fn, 0);
        return 0;
    }
    rc = fromEnvironment("klGetDataPath", "KLT_DATA_PATH", 1, buffer, isDefault);
    if (rc < 0) {
        *isDefault = 1;
        rc = underInstalledPath(fn, buffer, "/klt/");
    }
    KLTR_EXIT(fn, rc);
    return rc;
}

int klGetPolHandlerPath(char* buffer, int* isDefault) {
    static const char fn[] = "klGetPolHandlerPath()";
    int rc;
    KLTR_ENTRY(fn);
    if (buffer == NULL || isDefault == NULL) {
        nullParameter("klGetPolHandlerPath");
        KLTR_EXIT(fn, 0);
        return 0;
    }
    *isDefault = 1;
    rc = underInstalledPath(fn, buffer, "/klt/handlers/");
    KLTR_EXIT(fn, rc);
    return rc;
}
