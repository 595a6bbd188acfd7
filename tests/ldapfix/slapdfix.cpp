/*
 * Runs a private slapd for a test out of its own scratch directory, and offers a second, much
 * simpler listener that accepts clients and never answers them. start() makes the directory,
 * password and certificates once, then picks ports, writes the configuration and launches the
 * server until one attempt listens on both ports. The server's output is appended to slapd.log in
 * that directory, and the retry decision, the error texts, awaitLog() and opCount() all read it
 * from there. pid_ is above 0 only while there is a child to signal and reap, so the code that
 * reaps it sets it to -1. stop() ends the process before it deletes the directory.
 */
#include "slapdfix.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "scratch.h"

#define LDAP_DEPRECATED 1
#include <ldap.h>

extern char** environ;

namespace {

const char* kSlapd = "/usr/sbin/slapd";

// The first match in PATH order wins, and the two sbin directories are searched last because an
// ordinary user's PATH often lacks them. An empty result means not found.
std::string findTool(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    std::stringstream ss(dirs);
    std::string d;
    while (std::getline(ss, d, ':')) {
        std::string p = d + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// Runs a program with arguments (no shell); output goes to logFile. True on exit status 0.
bool run(const std::vector<std::string>& args, const std::string& logFile) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the spawn, and the list has to end in
    // a null pointer.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Appending lets successive commands share one log. The file is opened as descriptor 1 first,
    // so the duplication that follows sends stderr to it as well.
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself, and after a failure there is no child to wait
    // for.
    if (rc != 0) return false;
    int status = 0;
    // A signal can interrupt the wait. Leaving the loop then would take the initial 0 in status
    // for a successful exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Binds to port 0 so that the kernel picks a free loopback port, then reads the number back. The
// socket is closed before the return, so the port is only likely to be free afterwards, which is
// why start() retries. Returns 0 on failure, and start() passes over such a pair.
int SlapdFixture::freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

namespace {

// True when process pid holds a socket listening on the port. Connecting is not enough:
// slapd binds its ports long before it listens, and another process that bound the same port
// in between and listens first answers there while slapd stops.
bool listensOn(pid_t pid, int port) {
    // Works by joining two tables: /proc/net/tcp gives the inode of each socket listening on the
    // port, and the links in /proc/PID/fd show whether this process holds one of them.
    std::set<std::string> sockets;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line); // the heading
    while (std::getline(tcp, line)) {
        unsigned localPort = 0, state = 0;
        unsigned long inode = 0;
        // Starred fields are skipped and not counted, so 3 means that port, state and inode were
        // all read. The port is in hexadecimal: a local address of 0100007F:1F90 gives 0x1F90,
        // which is 8080.
        if (sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x %*s %*s %*s %*u %*u %lu", &localPort,
                   &state, &inode) == 3 &&
            (int)localPort == port && state == 0x0A) // TCP_LISTEN
            sockets.insert("socket:[" + std::to_string(inode) + "]");
    }
    if (sockets.empty()) return false;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        char target[64];
        // readlink does not terminate the text, so one byte is kept back for the zero. The entries
        // "." and ".." are not links, fail here and are skipped.
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (sockets.count(target)) found = true;
    }
    closedir(d);
    return found;
}

// The stream opens positioned at the end, so the position is the size. A missing file counts as 0,
// which is the case for slapd.log before the first launch.
std::streamoff fileSize(const std::string& path) {
    std::ifstream f(path, std::ios::ate | std::ios::binary);
    return f ? (std::streamoff)f.tellg() : 0;
}

// The file's text from offset on.
std::string readFrom(const std::string& path, std::streamoff offset) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(offset);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Letters and digits only, so the password can stand unquoted on the rootpw line of slapd.conf.
// Characters that look alike (l, I, O, 0, 1) are left out, and the "- 1" keeps the array's
// terminating zero from being drawn.
std::string randomPassword() {
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 20; i++) s += alphabet[rd() % (sizeof alphabet - 1)];
    return s;
}

// Callback for nftw. remove() deletes a directory only when it is empty, so the walk must visit
// contents first; a nonzero result ends the walk.
int removeOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::trunc);
    f << text;
    // Closing before the result is tested makes a failed flush count as a failure too.
    f.close();
    chmod(path.c_str(), 0600);
    return bool(f);
}

} // namespace

bool SlapdFixture::available() { return access(kSlapd, X_OK) == 0 && !findTool("openssl").empty(); }

// Sets the error, cleans up and returns false, so callers can write "return fail(...)". The log
// has to be read before stop(), which deletes it with the directory. Only the last 2000 bytes are
// kept: of a 5000 byte log, those from offset 3000 on.
bool SlapdFixture::fail(const std::string& what) {
    error_ = what;
    std::ifstream log(dir_ + "/slapd.log");
    std::stringstream ss;
    ss << log.rdbuf();
    std::string text = ss.str();
    if (text.size() > 2000) text = text.substr(text.size() - 2000);
    if (!text.empty()) error_ += "\n--- slapd.log (tail) ---\n" + text;
    stop();
    return false;
}

// Does nothing when the server already runs. Failures before the scratch directory exists set
// error_ directly; later ones go through fail(), which also removes the directory.
bool SlapdFixture::start() {
    if (running()) return true;
    if (!available()) {
        error_ = "slapd or openssl not installed";
        return false;
    }
    // A name of its own: a test may run more than one server.
    std::string root = kltest::scratchDir();
    std::string tmpl = root + "/slapd.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy of
    // the name.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        error_ = "cannot make scratch directory under " + root;
        return false;
    }
    dir_ = buf.data();
    mkdir((dir_ + "/db").c_str(), 0700);
    password_ = randomPassword();
    if (!makeCertificates()) return fail("certificate generation failed");
    // A port picked here may be taken by another process before slapd listens on it (slapd
    // stops with "Address already in use"): pick two others and start slapd again.
    std::function<int()> next = portSource_ ? portSource_ : std::function<int()>(freePort);
    for (int attempt = 0; attempt < kStartAttempts; attempt++) {
        port_ = next();
        ldapsPort_ = next();
        // Two calls can return the same port, since freePort() releases each one before returning,
        // and one port cannot serve both listeners. A pair passed over here still uses up an
        // attempt.
        if (port_ == 0 || ldapsPort_ == 0 || port_ == ldapsPort_) continue;
        if (!writeConfig()) return fail("cannot write slapd.conf");
        // All attempts append to one log. Searching only from this offset keeps an "Address
        // already in use" left by an earlier attempt from causing a retry after a different
        // failure.
        std::streamoff logFrom = fileSize(dir_ + "/slapd.log");
        if (launch()) return addSuffix() ? true : fail("cannot add the suffix entry");
        if (readFrom(dir_ + "/slapd.log", logFrom).find("Address already in use") ==
            std::string::npos)
            return fail("slapd did not start");
    }
    fprintf(stderr,
            "slapd fixture: giving up after %d pairs of ports, none of which slapd could "
            "listen on\n",
            kStartAttempts);
    return fail("slapd could not listen on any of " + std::to_string(kStartAttempts) +
                " pairs of ports");
}

// Makes a CA, then a server key with its signing request, then the server certificate signed by
// that CA. Each step reads files from the one before, and the first failure ends the chain. The
// keys are unencrypted (-nodes), so slapd can load them without a passphrase.
bool SlapdFixture::makeCertificates() {
    std::string ssl = findTool("openssl"), log = dir_ + "/openssl.log";
    std::string d = dir_ + "/";
    // "openssl x509 -req" takes the extensions from this file and not from the request. Clients
    // that verify the server match the address or name they connected to against subjectAltName.
    writeFile(d + "server.ext",
              "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    return run({ssl,
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:prime256v1",
                "-nodes",
                "-keyout",
                d + "ca.key",
                "-out",
                d + "ca.crt",
                "-days",
                "2",
                "-subj",
                "/CN=klt test CA",
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"},
               log) &&
           run({ssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
               log) &&
           run({ssl, "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt", "-CAkey",
                d + "ca.key", "-CAcreateserial", "-out", d + "server.crt", "-days", "2", "-extfile",
                d + "server.ext"},
               log);
}

bool SlapdFixture::writeConfig() {
    // Order matters in slapd.conf: lines before "database" are global, those after it belong to
    // that database, and back_mdb must be loaded before "database mdb" can name it. The rootdn is
    // not bound by access rules, so "by * read" leaves it the only writer. The ports are not in
    // this file; launch() passes them with -h.
    std::ostringstream c;
    c << "include /etc/ldap/schema/core.schema\n"
      << "include " << KLT_LDAP_SCHEMA << "\n"
      << (rootDse_.empty() ? ""
                           : "include " KLT_ROOTDSE_SCHEMA "\nrootDSE " + dir_ + "/rootdse.ldif\n")
      << "allow bind_v2\n"
      << (idleTimeout_ > 0 ? "idletimeout " + std::to_string(idleTimeout_) + "\n" : "")
      << "pidfile " << dir_ << "/slapd.pid\n"
      << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
      << "TLSCACertificateFile " << dir_ << "/ca.crt\n"
      << "TLSCertificateFile " << dir_ << "/server.crt\n"
      << "TLSCertificateKeyFile " << dir_ << "/server.key\n"
      << "database mdb\nmaxsize " << maxSize_ << "\n"
      << "suffix \"" << suffix() << "\"\n"
      << "rootdn \"" << bindDn() << "\"\n"
      << "rootpw " << password_ << "\n"
      << "directory " << dir_ << "/db\n"
      << "access to * by * read\n";
    // The root DSE is the entry with the empty DN, hence the bare "dn:" line. slapd reads this
    // file as it starts, so it must be in place before launch().
    if (!rootDse_.empty() && !writeFile(dir_ + "/rootdse.ldif", "dn:\n" + rootDse_ + "\n"))
        return false;
    return writeFile(dir_ + "/slapd.conf", c.str());
}

// Returns true once slapd itself listens on both ports. On false the child is already reaped, or
// was never made, and pid_ is -1. It uses the current ports and configuration, so restart() comes
// back at the same addresses.
bool SlapdFixture::launch() {
    std::string urls = uri() + "/ " + ldapsUri() + "/";
    // -d 256 keeps slapd in the foreground (its pid is ours to stop) and logs each operation.
    std::vector<std::string> args = {kSlapd, "-d", "256", "-f", dir_ + "/slapd.conf", "-h", urls};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Appending keeps the output of earlier launches, which the offset in start() and the log
    // searches depend on.
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ + "/slapd.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 2, 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawn(&pid_, kSlapd, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    // slapd takes about a second; far more only on a machine that hangs.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        int status;
        // A slapd that exits, for example over a taken port, is noticed within one polling step
        // and not after the full minute. This call reaps it, so pid_ must be cleared: the number
        // may soon belong to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (listensOn(pid_, port_) && listensOn(pid_, ldapsPort_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
}

// The top entry has to exist before a test can add anything below it. It goes in over LDAP like
// any other entry, so opCount("ADD") includes it: with two entries added by a test the count is 3.
bool SlapdFixture::addSuffix() {
    return addLdif("dn: " + suffix() +
                   "\nobjectClass: dcObject\nobjectClass: organization\no: example\ndc: example\n");
}

// Returns a session bound as the rootdn, which the caller must unbind, or null. ldap_initialize
// only prepares the handle; the connection is made by the bind, so a server that is down shows up
// there. The unbind after a failed bind is what frees the handle.
LDAP* SlapdFixture::adminSession() const {
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, uri().c_str()) != LDAP_SUCCESS) return nullptr;
    int v3 = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v3);
    berval cred{(ber_len_t)password_.size(), const_cast<char*>(password_.c_str())};
    if (ldap_sasl_bind_s(ld, bindDn().c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr,
                         nullptr) != LDAP_SUCCESS) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return nullptr;
    }
    return ld;
}

// Reads plain "name: value" lines, with a blank line ending each entry, and adds the entries in
// order, so parents must come before children. It stops at the first entry the server refuses;
// those added before it stay.
bool SlapdFixture::addLdif(const std::string& ldif) {
    LDAP* ld = adminSession();
    if (ld == nullptr) return false;
    bool ok = true;
    // The extra newlines guarantee a blank line after the last entry, which is what sends it.
    // Surplus blank lines find dn empty and do nothing.
    std::stringstream in(ldif + "\n\n");
    std::string line, dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> attrs;
    auto flush = [&]() {
        if (dn.empty()) return;
        // Both vectors get their full size here because the request holds pointers into them, and
        // growth would move the elements. The texts still belong to dn and attrs, which are
        // therefore cleared only after the synchronous add has returned.
        std::vector<LDAPMod> mods(attrs.size());
        std::vector<std::vector<char*>> vals(attrs.size());
        std::vector<LDAPMod*> list;
        for (size_t i = 0; i < attrs.size(); i++) {
            for (auto& v : attrs[i].second) vals[i].push_back(const_cast<char*>(v.c_str()));
            vals[i].push_back(nullptr);
            mods[i].mod_op = LDAP_MOD_ADD;
            mods[i].mod_type = const_cast<char*>(attrs[i].first.c_str());
            mods[i].mod_values = vals[i].data();
            list.push_back(&mods[i]);
        }
        list.push_back(nullptr);
        if (ldap_add_ext_s(ld, dn.c_str(), list.data(), nullptr, nullptr) != LDAP_SUCCESS)
            ok = false;
        dn.clear();
        attrs.clear();
    };
    while (ok && std::getline(in, line)) {
        if (line.empty()) {
            flush();
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || line[0] == '#') continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (name == "dn") {
            dn = value;
            continue;
        }
        // Values of a repeated name are gathered under one attribute, as an add request must not
        // list an attribute twice. The suffix entry becomes objectClass with dcObject and
        // organization, then o and dc with one value each: three modifications and the closing
        // null.
        bool found = false;
        for (auto& a : attrs)
            if (a.first == name) {
                a.second.push_back(value);
                found = true;
            }
        if (!found) attrs.push_back({name, {value}});
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return ok;
}

// Searches the whole log each time, so text written before the call also matches. The log is read
// at least once, even when seconds is 0.
bool SlapdFixture::awaitLog(const std::string& text, int seconds) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        if (readFrom(dir_ + "/slapd.log", 0).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// The key is the text from "conn=" up to the operation name. Both "conn=1000 op=1 SRCH base=..."
// and "conn=1000 op=1 SRCH attr=..." give "conn=1000 op=1", so that search counts once.
int SlapdFixture::opCount(const std::string& op) const {
    // slapd logs "conn=C op=N OP ..." once or more per operation: count each (C, N) once.
    std::ifstream log(dir_ + "/slapd.log");
    std::string line, needle = " " + op + " ";
    std::set<std::string> seen;
    while (std::getline(log, line)) {
        size_t at = line.find(needle), conn = line.find("conn=");
        if (at == std::string::npos || conn == std::string::npos || conn > at) continue;
        if (line.find(" op=", conn) == std::string::npos) continue;
        seen.insert(line.substr(conn, at - conn));
    }
    return (int)seen.size();
}

namespace {

// True when every thread of the process is stopped (state T in its stat line).
bool allThreadsStopped(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (d == nullptr) return false;
    bool stopped = true;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The line looks like "1234 (slapd) T ...". The name may itself contain spaces or
        // parentheses, so the last ")" is the reliable mark, with the state two characters after
        // it. A thread that ended during the walk gives an empty line and is ignored.
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'T')
            stopped = false;
    }
    closedir(d);
    return stopped;
}

} // namespace

// Returns once every thread is seen stopped, or after 30 seconds at most. paused_ is remembered
// because terminate() has to wake a stopped server before it can exit.
void SlapdFixture::pause() {
    if (pid_ <= 0 || paused_) return;
    kill(pid_, SIGSTOP);
    paused_ = true;
    // The signal stops each thread as it next runs: wait until none can answer any more.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!allThreadsStopped(pid_) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void SlapdFixture::resume() {
    if (pid_ > 0 && paused_) kill(pid_, SIGCONT);
    paused_ = false;
}

// Keeps the directory, database, password and ports, so clients can reconnect to the same data. No
// new ports are tried: if the launch fails, fail() removes the directory.
bool SlapdFixture::restart() {
    if (pid_ <= 0) return false;
    terminate();
    return launch() ? true : fail("slapd did not start again");
}

void SlapdFixture::terminate() {
    if (pid_ > 0) {
        // A stopped process acts on SIGTERM only once it is continued. Sending SIGTERM first means
        // it is already pending when the server wakes.
        kill(pid_, SIGTERM);
        if (paused_) kill(pid_, SIGCONT);
        paused_ = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status;
        // 0 means the child still runs; once it has exited, this same call reaps it. After 5
        // seconds SIGKILL is sent, and the blocking wait then collects the child.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
}

// May be called repeatedly: with no process and an empty dir_ it does nothing. Setting
// KLT_KEEP_SLAPD_DIR to any value leaves the directory and its logs for inspection.
void SlapdFixture::stop() {
    terminate();
    if (!dir_.empty() && !getenv("KLT_KEEP_SLAPD_DIR")) {
        // FTW_DEPTH hands over a directory after its contents, as removeOne needs, and FTW_PHYS
        // keeps the walk from following symbolic links out of the tree.
        nftw(dir_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
        dir_.clear();
    }
}

// Listens on a loopback port chosen by the kernel. The kernel completes connections from the
// backlog by itself, so clients can connect before anything here accepts them. If a step fails,
// fd_ is -1 and the other methods treat that as having no listener.
SilentServer::SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, (sockaddr*)&a, sizeof a) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, (sockaddr*)&a, &len) != 0) {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
}

SilentServer::~SilentServer() {
    closeAll();
    if (fd_ >= 0) close(fd_);
}

// Waits until some client has sent at least one byte. Each pass accepts at most one connection,
// and the zero poll timeout keeps accept4 from blocking when none is waiting.
bool SilentServer::awaitRequest(int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (fd_ >= 0 && std::chrono::steady_clock::now() < until) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) accepted_.push_back(c);
        }
        for (int c : accepted_) {
            char byte;
            // Peeking leaves the byte unread, so a later call sees the same request again. A
            // client that closed without sending gives 0 and does not count.
            if (recv(c, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Connections still in the backlog are accepted first, so that clients never picked up by
// awaitRequest() are closed too. The listener stays open and can take new clients afterwards.
void SilentServer::closeAll() {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, 0) <= 0) break;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        accepted_.push_back(c);
    }
    for (int c : accepted_) close(c);
    accepted_.clear();
}
