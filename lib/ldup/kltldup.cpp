/* kltldup: loads a repository file into an LDAP directory, or deletes its entries there.
   Every failure becomes the process exit code; one past the command line is also said in one
   line on standard error, with the directory's result where the directory failed. */
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "klcommon.h"
#include "lda.h"
#include "ldapx.h"
#include "rpsread.h"
#include "kltldapadd.h"
#include "kltldom.h"
#include "kltterm.h"

namespace {

const char kOptions[] = "FacRMZnrvWX?h:V:p:D:w:y:d:f:m:O:K:P:N:C:b:";
const char kMain[] = "kltldup - main";

/* Exit codes of the program itself. */
enum {
    kRcOk = 0,
    kRcNoMemory = 1,
    kRcRefused = 12, /* a request the directory refused, or a result the mapping does not know */
    kRcUsage = 99,
    kRcFileOpen = 101,
    kRcNoServices = 110,
};

char gProgName[256] = "kltldup";

/* Option values while the command line is scanned; copied into the LDAP state afterwards. */
struct Options {
    char* host = nullptr;
    long port = 389;
    bool portGiven = false;
    char* bindDn = nullptr;
    char* password = nullptr;
    bool passwordGiven = false;   /* -w */
    char* passwordFile = nullptr; /* -y */
    bool promptPassword = false;  /* -W */
    int ssl = 0;
    char* keyRing = nullptr;
    char* keyRingPassword = nullptr;
    char* keyLabel = nullptr;
    char* mechanism = nullptr;
    long version = 3;
    char* base = nullptr;
    int verbose = 0;
    bool deleteMode = false;
    long debug = 0;
    char* charset = nullptr;
    long hopLimit = 10;
    int referrals = 1;
    int updateMode = 1;
    bool manageDsaIt = false;
    char* file = nullptr;
} gOpt;

/* Formats a line of at most 1024 bytes and writes it to the trace. */
__attribute__((format(printf, 1, 2))) void traceLine(const char* fmt, ...) {
    if (!KL_TRACE_TEXTS()) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    xhvtr_text(line);
}

/* The program's name: the text after the last directory separator of argv[0], lower case,
   cut at the first ".exe". */
void nameProgram(const char* arg0) {
    if (arg0 == nullptr || *arg0 == '\0') return;
    const char* start = arg0;
    for (const char* p = arg0; *p; ++p)
        if (*p == '\\' || *p == '/') start = p + 1;
    snprintf(gProgName, sizeof gProgName, "%s", start);
    for (char* p = gProgName; *p; ++p) *p = (char)tolower((unsigned char)*p);
    if (char* exe = strstr(gProgName, ".exe")) *exe = '\0';
}

void usage() {
    printf("\nCreates representation of a KEL repository at an LDAP server.\n");
    printf("usage:\n");
    printf("    %s [options] -f file\n", gProgName);
    printf("where:\n");
    printf("    file: name of repository file\n");
    printf("options:\n");
    printf("    -h host      LDAP server host name\n");
    printf("    -p port      LDAP server port number\n");
    printf("    -D dn        bind dn\n");
    printf("    -y file      read the bind password from the first line of file\n");
    printf("    -W           prompt for the bind password\n");
    printf("    -w password  bind password (other users of the machine can read it)\n");
    printf("    -Z           use a secure ldap connection (SSL)\n");
    printf("    -K keyfile   file to use for keys\n");
    printf("    -P key_pw    keyfile password\n");
    printf("    -N key_name  private key name to use in keyfile\n");
    printf("    -m mechanism perform SASL bind with the given mechanism\n");
    printf("    -V version   LDAP protocol version (2 or 3; default is 3)\n");
    printf("    -b base_dn   base dn for new entries\n");
    printf("    -v           verbose mode\n");
    printf("\nTo delete KEL entries under the base_dn use:\n");
    printf("    %s [options] -X \n", gProgName);
    fflush(stdout);
}

char* copyValue(const char* label, const char* value) {
    char* copy = strdup(value);
    if (copy == nullptr) {
        printf("%s: Memory allocation error occured.Exiting.\n", label);
        traceLine("%s: Memory allocation error occured.Exiting.\n", label);
        fflush(stdout);
        exit(kRcNoMemory);
    }
    return copy;
}

/* Empty texts mean "none" for these options. */
char* copyOrNone(const char* label, const char* value) {
    return *value ? copyValue(label, value) : nullptr;
}

const char* shown(const char* text) { return text ? text : "NULL"; }

/* A text option's value, copied into field and traced as "<traced> = <value> " (by default
   under the label that a failed copy reports). */
void takeText(char*& field, const char* label, const char* value, bool emptyIsNone = false,
              const char* traced = nullptr) {
    field = emptyIsNone ? copyOrNone(label, value) : copyValue(label, value);
    traceLine("%s = %s ", traced ? traced : label, value);
}

/* A command line that cannot be run: the message, the usage text, the trace line (if any).
   Returns the exit code. */
__attribute__((format(printf, 2, 3))) int usageError(const char* traced, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    usage();
    if (traced) traceLine("%s", traced);
    return kRcUsage;
}

/* Scans the command line into gOpt. Options are letters after a hyphen, several may share an
   argument; a value is the rest of the argument or else the next argument, even one that
   begins with a hyphen. Scanning stops at the first argument without a hyphen, at a lone
   hyphen, or after "--" (consumed). Returns -1 to go on, else the exit code: 0 after -?, 99 for
   an illegal option or a missing value. */
int parse_arguments(int argc, char** argv) {
    static const char kName[] = "parse_arguments";
    KLTR_ENTRY(kName);
    int rc = -1;
    int index = 1, pos = 0;
    while (rc < 0) {
        /* one step of the scanner */
        if (pos == 0) {
            if (index >= argc) break;
            const char* arg = argv[index];
            if (arg[0] != '-' || arg[1] == '\0') break;
            if (strcmp(arg, "--") == 0) {
                ++index;
                break;
            }
            pos = 1;
        }
        const char* arg = argv[index];
        char c = arg[pos++];
        const char* known = c == ':' ? nullptr : strchr(kOptions, c);
        if (known == nullptr) {
            rc = usageError(nullptr, "\n%s: %c\n", "Illegal option", c);
            break;
        }
        const char* value = nullptr;
        if (known[1] == ':') {
            if (arg[pos] != '\0') {
                value = arg + pos;
                ++index;
            } else if (index + 1 < argc) {
                value = argv[index + 1];
                index += 2;
            } else {
                rc = usageError(nullptr, "\n%s: %c\n", "Option requires an argument", c);
                break;
            }
            pos = 0;
        } else if (arg[pos] == '\0') {
            ++index;
            pos = 0;
        }

        switch (c) {
            case 'h':
                if (*value) gOpt.host = copyValue("host", value);
                traceLine("host = %s ", value);
                break;
            case 'p':
                gOpt.port = strtol(value, nullptr, 10);
                gOpt.portGiven = true;
                traceLine("ldapport = %ld ", gOpt.port);
                break;
            case 'D': takeText(gOpt.bindDn, "bindDN", value); break;
            case 'w':
                free(gOpt.password);
                gOpt.password = copyValue("password", value);
                gOpt.passwordGiven = true;
                traceLine("password = ****");
                break;
            case 'y':
                free(gOpt.passwordFile);
                takeText(gOpt.passwordFile, "password file", value);
                break;
            case 'W':
                gOpt.promptPassword = true;
                traceLine("password prompt");
                break;
            case 'Z':
                gOpt.ssl = 1;
                traceLine("SSL requested");
                break;
            case 'K':
                takeText(gOpt.keyRing, "keyfile name", value, true);
                if (gOpt.keyRing) gOpt.ssl = 1;
                break;
            case 'P':
                gOpt.keyRingPassword = copyOrNone("keyfile password", value);
                if (gOpt.keyRingPassword) traceLine("keyfile password = ****");
                break;
            case 'N': takeText(gOpt.keyLabel, "keyfile label", value, true); break;
            case 'm': takeText(gOpt.mechanism, "mech", value); break;
            case 'V':
                gOpt.version = strtol(value, nullptr, 10);
                if (gOpt.version != 2 && gOpt.version != 3)
                    rc = usageError("Unsupported version level supplied.",
                                    "Unsupported version level supplied: %ld.\n", gOpt.version);
                break;
            case 'b': takeText(gOpt.base, "base", value, true); break;
            case 'v': ++gOpt.verbose; break;
            case 'X': gOpt.deleteMode = true; break;
            case 'd': gOpt.debug = strtol(value, nullptr, 10); break;
            case 'C': takeText(gOpt.charset, "charset", value); break;
            case 'O':
                gOpt.hopLimit = strtol(value, nullptr, 10);
                traceLine("hoplimit = %ld ", gOpt.hopLimit);
                break;
            case 'R': gOpt.referrals = 0; break;
            case 'n': gOpt.updateMode = 0; break;
            case 'M': gOpt.manageDsaIt = true; break;
            case 'f': takeText(gOpt.file, "file", value, false, "reposfile"); break;
            case '?':
                usage();
                rc = kRcOk;
                break;
            default: /* F, a, c, r: accepted, nothing reads them */ break;
        }
    }

    if (rc < 0) {
        if (gOpt.manageDsaIt && gOpt.version == 2) {
            printf("\n-M option requires version 3. -M ignored.\n");
            traceLine("-M option requires version 3. -M ignored.");
            gOpt.manageDsaIt = false;
        }
        if (index < argc)
            rc = usageError("Unexpected option found.", "\nUnexpected option found.\n");
        else if (gOpt.passwordGiven + (gOpt.passwordFile != nullptr) + gOpt.promptPassword > 1)
            rc = usageError("More than one bind password given.",
                            "\nGive the bind password one way only: -w, -y or -W.\n");
    }
    if (rc < 0) {
        if (gOpt.ssl && !gOpt.portGiven) gOpt.port = 636;
        if (gOpt.debug == 0) {
            if (const char* env = getenv("LDAP_DEBUG")) gOpt.debug = strtol(env, nullptr, 10);
        }
        if (gOpt.deleteMode && gOpt.file != nullptr)
            rc = usageError("Both repository file and delete specified",
                            "\n -X and -f not allowed together \n");
        else if (!gOpt.deleteMode && (gOpt.file == nullptr || *gOpt.file == '\0'))
            rc = usageError("Repository file not specified", "\nRepository file must be given.\n");
    }
    KLTR_EXIT(kName, rc < 0 ? 0 : rc);
    return rc;
}

/* One line of a stream without its line end, as a string the program owns; NULL at the end
   of the stream or without memory. */
char* readLine(FILE* in) {
    char* line = nullptr;
    size_t size = 0;
    ssize_t n = getline(&line, &size, in);
    if (n < 0) {
        free(line);
        return nullptr;
    }
    line[strcspn(line, "\r\n")] = '\0';
    return line;
}

/* The password from the first line of a file (-y); NULL when the file cannot be read (a
   directory among others) or its first line is empty. */
char* passwordFromFile(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) return nullptr;
    char* line = readLine(f);
    fclose(f);
    if (line != nullptr && *line == '\0') {
        free(line);
        line = nullptr;
    }
    return line;
}

/* The password typed at the terminal without echo (-W); read from standard input when the
   process has no terminal. NULL when nothing can be read. */
char* passwordFromPrompt() {
    FILE* tty = fopen("/dev/tty", "r+");
    FILE* in = tty != nullptr ? tty : stdin;
    FILE* out = tty != nullptr ? tty : stderr;
    struct termios saved;
    bool quiet = isatty(fileno(in)) && tcgetattr(fileno(in), &saved) == 0;
    if (quiet) {
        struct termios noEcho = saved;
        noEcho.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(fileno(in), TCSAFLUSH, &noEcho);
    }
    fputs("Enter LDAP Password: ", out);
    fflush(out);
    char* line = readLine(in);
    if (quiet) {
        tcsetattr(fileno(in), TCSAFLUSH, &saved);
        fputs("\n", out);
    }
    if (tty != nullptr) fclose(tty);
    return line;
}

/* The password of -y or -W; 0, or 101 with what failed. */
int takePassword(std::string* failed) {
    char* pw = nullptr;
    if (gOpt.passwordFile != nullptr) {
        pw = passwordFromFile(gOpt.passwordFile);
        if (pw == nullptr)
            *failed = std::string("cannot read the password file ") + gOpt.passwordFile +
                      ", or it is empty";
    } else if (gOpt.promptPassword) {
        pw = passwordFromPrompt();
        if (pw == nullptr) *failed = "no bind password was typed";
    } else {
        return 0;
    }
    if (pw == nullptr) return kRcFileOpen;
    free(gOpt.password);
    gOpt.password = pw;
    return 0;
}

void fillState(LdaState* lda) {
    LdaStateDefaults(lda);
    lda->bindDn = gOpt.bindDn;
    if (gOpt.password == nullptr) gOpt.password = copyValue("password", "");
    if (gOpt.host == nullptr) gOpt.host = copyValue("host", "localhost");
    lda->password = gOpt.password;
    lda->host = gOpt.host;
    lda->mechanism = gOpt.mechanism;
    lda->hopLimit = (int32_t)gOpt.hopLimit;
    lda->port = (int32_t)gOpt.port;
    lda->referrals = gOpt.referrals;
    lda->version = (int32_t)gOpt.version;
    lda->debug = (int32_t)gOpt.debug;
    lda->charset = gOpt.charset;
    lda->ssl = gOpt.ssl;
    lda->keyRing = gOpt.keyRing;
    lda->keyRingPassword = gOpt.keyRingPassword;
    lda->keyLabel = gOpt.keyLabel;
    lda->base = gOpt.base;
    lda->updateMode = gOpt.updateMode;
    lda->verbose = gOpt.verbose;
}

/* The access layer traces through the tool's common services while they run. */
void hookEntry(const char* name, int len) {
    if (KL_TRACE_CALLS()) xhvtr_entry(name, len);
}
void hookExit(const char* name, int len, int rc) {
    if (KL_TRACE_CALLS()) xhvtr_exit(name, len, rc);
}
void hookText(const char* text) {
    if (KL_TRACE_TEXTS()) xhvtr_text(text);
}
const LdaTraceHooks kHooks = {hookEntry, hookExit, hookText};

void verboseSummary(const LdaState* lda) {
    printf("binddn : %s \n", shown(lda->bindDn));
    printf("ldaphost: %s \n", shown(lda->host));
    printf("mech: %s \n", shown(lda->mechanism));
    printf("ldapport: %ld \n", (long)lda->port);
    printf("ldapversion: %ld \n", (long)lda->version);
    printf("ssl: %ld \n", (long)lda->ssl);
    printf("keyfile: %s \n", shown(lda->keyRing));
    printf("keyfile_dn: %s \n", shown(lda->keyLabel));
    printf("base: %s \n", shown(lda->base));
    if (gOpt.file) printf("repository file: %s \n", gOpt.file);
    if (gOpt.deleteMode) printf("Delete requested\n");
}

/* "klt.dtd" in the directory of the repository file (the current directory for a bare file
   name). Returns false when the path does not fit. */
bool dtdPath(const char* file, char* out, size_t size) {
    const char* cut = strrchr(file, '/');
    if (cut) ++cut;
    size_t dirLen = cut ? (size_t)(cut - file) : 0;
    if (dirLen + sizeof "klt.dtd" > size) return false;
    memcpy(out, file, dirLen);
    memcpy(out + dirLen, "klt.dtd", sizeof "klt.dtd");
    return true;
}

bool canRead(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

/* The usual cause of a directory's result, said after it; "" when it has none to add. */
std::string usualCause(const LdaState& lda) {
    bool noPassword = lda.bindDn != nullptr && (lda.password == nullptr || !*lda.password);
    switch (lda.lastRc) {
        case 81: return ": is the server running at that host and port?";
        case 85: return ": the server did not answer within the time limit";
        case 116:
            return ": the secure session could not be made: the server's certificate is not "
                   "signed by a CA of the CA file (-K or SSL_KEYRING), or the server speaks no "
                   "TLS there";
        case 51:
        case 52: return ": the server is busy or not available now; try again later";
        case 53:
            return noPassword
                       ? ": a bind DN without a password is refused; give it with -y, -W or -w"
                       : "";
        case 48:
        case 49: return ": check the bind DN (-D) and its password (-y, -W or -w)";
        default: return "";
    }
}

/* The line on standard error of a run that failed: what failed, the exit code, and the
   directory's last result with its text and usual cause when it answered one. Standard output
   (the verbose lines) is written out first, so that the lines stand in the order they were
   made. */
void sayFailure(const LdaState& lda, const std::string& what, int rc) {
    std::string line = "kltldup: " + what + ": exit " + std::to_string(rc);
    if (lda.lastRc != 0) {
        line += ", LDAP result " + std::to_string(lda.lastRc);
        if (lda.lastError != nullptr) line += " (" + std::string(lda.lastError) + ")";
        line += usualCause(lda);
    }
    fflush(stdout);
    fprintf(stderr, "%s\n", line.c_str());
}

#define VERBOSE(...)                          \
    do {                                      \
        if (lda.verbose) printf(__VA_ARGS__); \
    } while (0)

int run(int argc, char** argv) {
    nameProgram(argc > 0 ? argv[0] : nullptr);
    int irc = InitCommonServices("KLT", getenv("KLT_TRACE_LEVEL"), getenv("KLT_TRACE_PATH"));
    if (irc != 0) {
        printf("Failed to initialise common services: %ld \n", (long)irc);
        return kRcNoServices;
    }
    KLTR_ENTRY(kMain);
    LdaSetTraceHooks(&kHooks);

    int rc = parse_arguments(argc, argv);
    if (rc >= 0) { /* help or a usage error: nothing was started */
        KLTR_EXIT(kMain, rc);
        return rc;
    }

    LdaState lda;
    fillState(&lda);
    if (lda.verbose) verboseSummary(&lda);

    CRpsParser* parser = nullptr;
    int objects = 0; /* of the file, to be written */
    bool load = !gOpt.deleteMode;
    std::string failed; /* what failed, for the line on standard error */
    rc = takePassword(&failed);
    if (rc != 0) goto done;
    if (gOpt.password != nullptr) lda.password = gOpt.password;
    if (load) {
        /* Both '/' and '\\' separate directories in the name given. */
        std::string path = gOpt.file;
        for (char& c : path)
            if (c == '\\') c = '/';
        if (!canRead(path.c_str())) {
            traceLine("Could not open repository file");
            VERBOSE("Error opening repository file: %s\n", gOpt.file);
            failed = std::string("cannot read the repository file ") + gOpt.file;
            rc = kRcFileOpen;
            goto done;
        }
        char dtd[PATH_MAX] = "";
        if (!dtdPath(path.c_str(), dtd, sizeof dtd) || !canRead(dtd)) {
            traceLine("Could not open dtd file");
            VERBOSE("Error opening dtd file: %s\n", dtd);
            failed = std::string("cannot read klt.dtd beside the repository file: ") + dtd;
            rc = kRcFileOpen;
            goto done;
        }
        struct stat st;
        if (stat(path.c_str(), &st) == 0 &&
            (unsigned long long)st.st_size > rpsRepositoryLimits.documentBytes) {
            traceLine("Repository file too large");
            VERBOSE("Repository file larger than %lu bytes: %s\n",
                    (unsigned long)rpsRepositoryLimits.documentBytes, gOpt.file);
            failed = std::string("the repository file ") + gOpt.file + " is larger than " +
                     std::to_string(rpsRepositoryLimits.documentBytes >> 20) +
                     " MiB, the most a repository may hold";
            rc = kRcFileOpen;
            goto done;
        }
        VERBOSE("Parsing repository file \n");
        rc = LdoParse(gOpt.file, &parser);
        if (rc != 0) {
            VERBOSE("Error parsing repository file \n");
            VERBOSE("XML Parser returned: %ld \n", (long)rc);
            failed = std::string("the repository file ") + gOpt.file +
                     (rc == 100 ? " cannot be parsed: the XML parser did not start"
                                : " is not well-formed XML");
            goto done;
        }
    }

    if (load) {
        std::string why;
        rc = LdoCheck(parser, &why, &objects);
        if (rc != 0) {
            VERBOSE("Repository file refused: %s\n", why.c_str());
            failed = why + "; nothing was loaded";
            goto done;
        }
    }

    VERBOSE("Connecting to directory \n");
    rc = LdaConnect(&lda);
    if (rc != 0) {
        VERBOSE("Unable to connect to directory. Error: %ld \n", (long)rc);
        failed = "cannot connect to the directory at " + std::string(lda.host) + ":" +
                 std::to_string(lda.port);
        if (lda.bindDn != nullptr) failed += std::string(" as ") + lda.bindDn;
        goto done;
    }

    if (load) {
        VERBOSE("Checking or creating base container \n");
        rc = LdaCreateRepos(&lda);
        if (rc != 0) {
            VERBOSE("Unable to create container. Error: %ld \n", (long)rc);
            VERBOSE("Missing or invalid base \n");
            failed = "cannot find or make the container of the entries" +
                     (lda.base != nullptr ? std::string(" ") + lda.base : std::string());
            goto done;
        }
        VERBOSE("Creating or modifying entries \n");
        rc = LdoWalk(&lda, parser);
        if (rc != 0) {
            if (rc == 111)
                VERBOSE("No KEL information changed\n");
            else
                VERBOSE("Unable to create or modify entries. Error: %ld \n", (long)rc);
            failed = rc == 111 ? std::string("the repository file holds no objects")
                               : "cannot write the entries (" + std::to_string(LdoWritten()) +
                                     " of the file's " + std::to_string(objects) +
                                     " objects were written)";
            goto done;
        }
    }

    VERBOSE("Deleting requested or obsolete entries \n");
    rc = LdoCleanup(&lda);
    if (rc != 0) {
        VERBOSE("Unable to delete old entries. Error: %ld \n", (long)rc);
        failed = load ? "cannot delete the entries of objects the file no longer holds"
                      : "cannot delete the entries";
        goto done;
    }

    VERBOSE("Disconnecting from directory \n");
    rc = LdaDisc(&lda);
    if (rc != 0) {
        VERBOSE("Error disconnecting from directory: %ld \n", (long)rc);
        failed = "cannot disconnect from the directory";
        goto done;
    }

    /* Settings that could not be written and stale entries that could not be deleted were
       reported where they failed; they fail the run once the rest of it is done. */
    rc = LdaDeferredRc();
    if (rc != 0) {
        VERBOSE("Some entries could not be written or deleted. Error: %ld \n", (long)rc);
        failed = "some entries could not be written or deleted (-v names them)";
    }

done:
    /* 99 is a command line's: a directory result that the mapping does not know (80, "other",
       from a server whose database is full) ends as a refused request does */
    if (rc == kRcUsage && lda.lastRc != 0) rc = kRcRefused;
    if (rc != kRcOk) sayFailure(lda, failed, rc);
    /* A connection still open (also one whose bind or root entry failed) is closed, a parsed
       file released. */
    if (lda.ld != nullptr) LdaDisc(&lda);
    if (parser != nullptr) LdoFree(parser);
    KLTR_EXIT(kMain, rc);
    if (rc == kRcOk) TermCommonServices("KLT");
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    int rc = run(argc, argv);
    fflush(stdout);
    return rc;
}
