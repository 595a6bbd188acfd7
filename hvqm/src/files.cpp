/* The files the stand-in keeps beside the store (the store, its write-ahead log, shared
   memory and rollback journal, the turn file) are used only when they are this user's own
   regular files with one name; never through a symbolic link. A file that is made is made with
   mode 0600 whatever the umask, before anything is written to it; an own file that others may
   read or write is made private again. In a directory where others may make names (sticky), a
   name that holds this user's file cannot be replaced by anyone else, so what is checked here
   is what SQLite opens after it. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "store.h"

namespace hvqm {

/* What a name holds, looked at through a handle that opens nothing: a device or a pipe is
   never opened, and closing the handle drops none of the locks SQLite holds on the file. A
   file removed (or replaced under its name) since the handle was taken has no name left: it
   sets `moved`, and the name is looked at again. */
static OwnFile probe(const char* path, struct stat* st, bool* moved) {
    int h = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (h < 0) return errno == ENOENT ? OwnFile::Absent : OwnFile::Failed;
    OwnFile r = OwnFile::Failed;
    if (fstat(h, st) == 0) {
        bool own = S_ISREG(st->st_mode) && st->st_uid == geteuid() && st->st_nlink == 1;
        *moved = S_ISREG(st->st_mode) && st->st_nlink == 0;
        r = own ? OwnFile::Ok : OwnFile::Foreign;
    }
    if (r == OwnFile::Ok && (st->st_mode & 077)) {
        char self[48];
        snprintf(self, sizeof self, "/proc/self/fd/%d", h);
        chmod(self, st->st_mode & 0700); /* the file the handle holds, not a name */
    }
    close(h);
    return r;
}

/* Opens the own file just probed for writing. When the name holds another file by now, sets
   `moved`: that file is probed in its turn. */
static OwnFile reopen(const char* path, const struct stat& was, int* out, bool* moved) {
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? OwnFile::Absent : OwnFile::Failed;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != was.st_dev || st.st_ino != was.st_ino) {
        close(fd);
        *moved = true;
        return OwnFile::Failed;
    }
    *out = fd;
    return OwnFile::Ok;
}

/* A name whose file is removed or replaced while it is looked at (a user removing the turn
   file while processes start), or made by another process in between, is looked at again; a
   file removed or replaced is never taken for a foreign one. */
static OwnFile checkName(const char* path, bool create, int* out, bool* made = nullptr) {
    for (int look = 0; look < 8; look++) {
        struct stat st;
        bool moved = false;
        OwnFile r = probe(path, &st, &moved);
        if (r == OwnFile::Ok && out) r = reopen(path, st, out, &moved);
        if (moved) continue;
        if (r == OwnFile::Foreign)
            noteOnce(std::string(path) +
                     ": not a file of this user's own (a link, another kind"
                     " of file, another owner or a second name); not used");
        if (r != OwnFile::Absent || !create) return r;
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fchmod(fd, 0600); /* a umask that takes the owner's bits away too */
            if (made) *made = true;
            if (out)
                *out = fd;
            else
                close(fd);
            return OwnFile::Ok;
        }
        if (errno != EEXIST) return OwnFile::Failed;
        /* made by another process in between: checked as an existing one */
    }
    return OwnFile::Failed;
}

OwnFile openOwnFile(const char* path, bool create, int* fd) {
    *fd = -1;
    return checkName(path, create, fd);
}

int32_t checkOwnFile(const std::string& path, bool create, bool* made) {
    OwnFile r = checkName(path.c_str(), create, nullptr, made);
    return r == OwnFile::Ok || r == OwnFile::Absent ? 0 : HVRC_Q_MGR_NOT_AVAILABLE;
}

std::mutex& noteLock() {
    static std::mutex* mu = new std::mutex();
    return *mu;
}

void noteOnce(const std::string& text) {
    std::lock_guard<std::mutex> lk(noteLock());
    /* made under the lock, which a fork takes: a child never finds it being made */
    static std::set<std::string>* said = new std::set<std::string>();
    if (!said->insert(text).second) return;
    fprintf(stderr, "hvqm: %s\n", text.c_str());
}

} // namespace hvqm
