/* What users do to the store's directory while processes use it: queue states in the turn file
   damaged, the turn file overwritten, removed, cut short or grown, the store file restored from
   a copy beside a newer turn file, another store's turn file copied in, a live directory copied
   and used. Producers and consumers run meanwhile, each in a process of its own, with a watcher
   of the queue's depth; afterwards every message put is accounted for exactly once, each
   consumer got each producer's messages in the order they were put, the queue never held more
   than its maximum and no call took long beyond its wait. The test process itself never opens the
   store. Each run lasts HVQM_SOAK_MS milliseconds (default 1000); every case prints its
   figures. */
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hvqm_fixture.h"

namespace {

const int kMax = 20; /* the queue's maximum depth */
const int64_t kMaxNumber = ((int64_t)1 << 39) - 1;

struct Figures {
    long messages = 0, lost = 0, duplicates = 0, inversions = 0, failed = 0;
    int most = 0;     /* the largest depth the watcher saw */
    long longest = 0; /* the longest call, beyond its wait interval (ms) */
};
std::ostream& operator<<(std::ostream& o, const Figures& f) {
    return o << "messages " << f.messages << ", lost " << f.lost << ", duplicates " << f.duplicates
             << ", inversions " << f.inversions << ", failed calls " << f.failed << ", most depth "
             << f.most << " (maximum " << kMax << "), longest call " << f.longest << " ms";
}

int soakMs() {
    const char* e = getenv("HVQM_SOAK_MS");
    return e && atoi(e) > 0 ? atoi(e) : 1000;
}

/* The helper's next line that is not a note of the queue manager on its error output. */
std::string answer(Child& c, int timeoutMs = 20000) {
    std::string l = c.line(timeoutMs);
    while (l.rfind("hvqm: ", 0) == 0) l = c.line(timeoutMs);
    return l;
}

/* Every line of a child until its summary line (which starts with `last`), read on a thread of
   its own so that its output never fills up. */
struct Collector {
    std::vector<std::string> lines;
    std::thread reader;
    Collector(Child& c, const char* last) {
        reader = std::thread([this, &c, last] {
            for (std::string l; !(l = c.line(120000)).empty();) {
                lines.push_back(l);
                if (l.rfind(last, 0) == 0) break;
            }
        });
    }
    std::vector<std::string> join() {
        reader.join();
        return lines;
    }
};

/* "<word> <n> failed <n> longest <n>" */
void addSummary(const std::string& line, long* n, Figures& f) {
    char word[16];
    long count = -1, failed = -1, longest = -1;
    if (sscanf(line.c_str(), "%15s %ld failed %ld longest %ld", word, &count, &failed, &longest) !=
        4) {
        ADD_FAILURE() << "no summary: " << line;
        return;
    }
    if (n) *n = count;
    f.failed += failed;
    f.longest = std::max(f.longest, longest);
}

std::string storeOf(const std::string& dir) { return dir + "/" + HVQM_STORE_FILE; }
std::string turnOf(const std::string& dir) { return storeOf(dir) + ".turn"; }

/* Producers "<tag>0".. and consumers on the store of `dir` for ms, with `disturb` called every
   periodMs meanwhile. The messages the queue held before are accounted for too. */
Figures runOn(const std::string& dir, const std::string& tag,
              const std::function<void()>& disturb = nullptr, int periodMs = 250) {
    const int kProducers = 3, kConsumers = 2, ms = soakMs();
    setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    Figures f;
    Child watcher({"monitor"});
    long first = -1;
    EXPECT_EQ(1, sscanf(answer(watcher).c_str(), "first %ld", &first));
    std::vector<std::unique_ptr<Child>> consumers, producers;
    std::vector<std::unique_ptr<Collector>> taken;
    for (int i = 0; i < kConsumers; i++) {
        consumers.emplace_back(new Child({"consume", "100"}));
        taken.emplace_back(new Collector(*consumers.back(), "consumed "));
    }
    std::vector<std::string> names;
    for (int i = 0; i < kProducers; i++) names.push_back(tag + std::to_string(i));
    std::string msText = std::to_string(ms);
    for (const std::string& n : names)
        producers.emplace_back(new Child({"produce", n.c_str(), msText.c_str()}));
    std::atomic<bool> running{true};
    std::thread disturber([&] {
        while (disturb && running) {
            usleep(periodMs * 1000);
            if (running) disturb();
        }
    });
    std::map<std::string, long> produced;
    for (size_t i = 0; i < producers.size(); i++) {
        std::string l = answer(*producers[i], ms + 60000);
        while (l.rfind("rc ", 0) == 0) l = answer(*producers[i], ms + 60000);
        addSummary(l, &produced[names[i]], f);
    }
    running = false;
    disturber.join();
    for (auto& c : consumers) c->send("stop");
    /* each producer's numbers as the consumers took them: a consumer takes from the head of
       the queue, so it gets a producer's messages in the order they were put, or the queue
       held them out of order (an inversion) */
    std::map<std::string, std::vector<long>> got;
    for (auto& t : taken) {
        std::map<std::string, long> last;
        std::vector<std::string> lines = t->join();
        if (lines.empty() || lines.back().rfind("consumed ", 0) != 0)
            ADD_FAILURE() << "no summary of a consumer: "
                          << (lines.empty() ? "no output" : lines.back());
        for (const std::string& l : lines) {
            char data[64];
            if (l.rfind("consumed ", 0) == 0) {
                addSummary(l, nullptr, f);
            } else if (sscanf(l.c_str(), "m %63s", data) == 1) {
                std::string d = data;
                size_t colon = d.rfind(':');
                std::string name = d.substr(0, colon);
                long seq = atol(d.c_str() + colon + 1);
                auto prev = last.find(name);
                if (prev != last.end() && seq <= prev->second) f.inversions++;
                last[name] = seq;
                got[name].push_back(seq);
                f.messages++;
            }
        }
    }
    watcher.send("stop");
    EXPECT_EQ(1, sscanf(answer(watcher).c_str(), "most %d", &f.most));
    for (auto& p : producers) EXPECT_EQ(0, p->wait());
    for (auto& c : consumers) EXPECT_EQ(0, c->wait());
    EXPECT_EQ(0, watcher.wait());
    /* each producer's 0..n-1 once, and as many of the messages from before as there were */
    long before = 0;
    for (auto& g : got) {
        std::set<long> seqs(g.second.begin(), g.second.end());
        f.duplicates += (long)(g.second.size() - seqs.size());
        auto p = produced.find(g.first);
        if (p == produced.end()) {
            before += (long)seqs.size();
            continue;
        }
        for (long s : seqs) f.duplicates += s >= p->second; /* delivered, never answered OK */
    }
    for (auto& p : produced) {
        std::set<long> seqs;
        for (long m : got[p.first])
            if (m < p.second) seqs.insert(m);
        f.lost += p.second - (long)seqs.size();
    }
    f.lost += std::max(0L, first - before);
    f.duplicates += std::max(0L, before - first);
    return f;
}

/* longestMs: the longest a call may wait beyond its own wait interval. */
void expectSound(const std::string& what, const Figures& f, long longestMs = 2000) {
    std::cout << "[ FIGURES  ] " << what << ": " << f << std::endl;
    EXPECT_GT(f.messages, 0) << what;
    EXPECT_EQ(0, f.lost) << what;
    EXPECT_EQ(0, f.duplicates) << what;
    EXPECT_EQ(0, f.inversions) << what;
    EXPECT_EQ(0, f.failed) << what;
    EXPECT_LE(f.most, kMax) << what;
    EXPECT_LT(f.longest, longestMs) << what;
}

/* A store in `dir` with the queue Q1 of maximum depth kMax, made by a process of its own. */
void makeStore(const std::string& dir) {
    ASSERT_EQ(0, system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()));
    setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    ASSERT_EQ("", hvqmInChild([] {
                  HVQMQATTRS a;
                  hvqmCtlDefaultAttrs(&a);
                  a.maxDepth = kMax;
                  return std::string(hvqmCtlDefineQueue(nullptr, "Q1", &a, 1) ? "define" : "");
              }));
}

/* Fills the queue of the store in `dir` up to its maximum depth, in a process of its own. */
void fillQueue(const std::string& dir) {
    setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    ASSERT_EQ("", hvqmInChild([] {
                  HCONN hc = 0;
                  int32_t cc, rc;
                  HVCONN((char*)"", &hc, &cc, &rc);
                  HVOD od = HVOD_DEFAULT;
                  memcpy(od.ObjectName, "Q1", 2);
                  HOBJ q = 0;
                  HVOPEN(hc, &od, HVOO_OUTPUT, &q, &cc, &rc);
                  int32_t put = rc;
                  for (int n = 0; cc == HVCC_OK; n++) {
                      HVMD md = HVMD_DEFAULT;
                      HVPMO pmo = HVPMO_DEFAULT;
                      std::string data = "F:" + std::to_string(n);
                      HVPUT(hc, q, &md, &pmo, (int32_t)data.size(), (void*)data.data(), &cc, &put);
                  }
                  HVDISC(&hc, &cc, &rc);
                  return put == HVRC_Q_FULL ? std::string() : "not filled: " + std::to_string(put);
              }));
}

/* Changes the queue states of the turn file in place, as a process writing garbage would. */
void patchStates(const std::string& dir, const std::function<void(TurnQueue&)>& f) {
    int fd = ::open(turnOf(dir).c_str(), O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size != (off_t)kTurnFileSize) {
        if (fd >= 0) ::close(fd);
        return;
    }
    void* map = mmap(nullptr, kTurnFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return;
    for (TurnQueue& q : ((TurnWords*)map)->queues)
        if (q.qid != 0) f(q);
    munmap(map, kTurnFileSize);
}

/* Writes the file as cp does: the same file cut short and written again (made when absent). */
void writeOver(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ((ssize_t)data.size(), write(fd, data.data(), data.size()));
    ::close(fd);
}

/* Everything of the store in the write-ahead log moved into the store file (no process has the
   store open), as a copy of the file alone needs. */
void checkpoint(const std::string& dir) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_open_v2(storeOf(dir).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
    EXPECT_EQ(SQLITE_OK,
              sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

/* A turn file as it was while the helper `holder` held its turn: the ticket it last drew is
   the one served. */
std::string heldBy(const std::string& turnFile, pid_t holder) {
    std::string t = hvqmReadFile(turnFile);
    EXPECT_EQ(kTurnFileSize, t.size());
    TurnWords* w = (TurnWords*)&t[0];
    bool found = false;
    for (const TurnSlot& s : w->slots) {
        if (s.pid != holder || (found && (int32_t)(s.ticket - w->serving) < 0)) continue;
        w->serving = s.ticket;
        w->next = s.ticket + 1;
        found = true;
    }
    EXPECT_TRUE(found) << "no ticket of " << holder;
    return t;
}

struct StateDamage {
    const char* what;
    std::function<void(TurnQueue&)> damage;
};

class HvqmSurvive : public HvqmTest {
  protected:
    std::string sub(const std::string& name) const { return dir + "/" + name; }
};

/* The states of the queue written over with wrong numbers again and again: each put finds the
   state at odds with the store, drops it and makes it again from the store. */
TEST_F(HvqmSurvive, DamagedQueueStatesAreDroppedAndMadeAgainFromTheStore) {
    const StateDamage kDamages[] = {
        {"next numbers negative", [](TurnQueue& q) { q.next = -1000; }},
        {"next numbers past the reservation", [](TurnQueue& q) { q.next = q.reserved + 5000; }},
        {"next numbers set back by three", [](TurnQueue& q) { q.next -= 3; }},
        {"next numbers set back below the store's last", [](TurnQueue& q) { q.next = 1; }},
        {"reservations past the store's", [](TurnQueue& q) { q.reserved += (int64_t)1 << 20; }},
        {"next numbers at the end of the numbers",
         [](TurnQueue& q) {
             q.next = kMaxNumber - 2;
             q.reserved = kMaxNumber;
         }},
    };
    for (const StateDamage& d : kDamages) {
        std::string store = sub(std::to_string(&d - kDamages));
        makeStore(store);
        auto damage = [&] { patchStates(store, d.damage); };
        expectSound(d.what, runOn(store, "P", damage, 100));
    }
}

struct FileDamage {
    const char* what;
    std::function<void(const std::string& turnFile)> damage;
    long longestMs; /* see expectSound */
};

/* The turn file itself written over, removed, cut short or grown, four times a second. */
TEST_F(HvqmSurvive, TurnFileOverwrittenRemovedCutShortOrGrownWhileProcessesRun) {
    const FileDamage kDamages[] = {
        {"random bytes over the turn file",
         [](const std::string& p) {
             std::string b(kTurnFileSize, '\0');
             ASSERT_EQ((ssize_t)b.size(), getrandom(&b[0], b.size(), 0));
             int fd = ::open(p.c_str(), O_WRONLY);
             if (fd >= 0 && pwrite(fd, b.data(), b.size(), 0) < 0) ADD_FAILURE() << p;
             if (fd >= 0) ::close(fd);
         },
         /* every damage drops every writer's turn and the file is made again: on a loaded
            machine a call can wait out a few of those, never a writer's whole 10 s */
         5000},
        {"turn file removed", [](const std::string& p) { unlink(p.c_str()); }, 2000},
        {"turn file cut to nothing", [](const std::string& p) { truncate(p.c_str(), 0); }, 2000},
        {"turn file cut to 100 bytes", [](const std::string& p) { truncate(p.c_str(), 100); },
         2000},
        {"turn file grown to 64 KiB", [](const std::string& p) { truncate(p.c_str(), 65536); },
         2000},
    };
    for (const FileDamage& d : kDamages) {
        std::string store = sub(std::to_string(&d - kDamages));
        makeStore(store);
        expectSound(d.what, runOn(store, "P", [&] { d.damage(turnOf(store)); }), d.longestMs);
    }
}

/* Processes that start while the turn file is removed, or replaced by another file, again and
   again: each connects and opens its queue all the same. A file removed or replaced while a
   process looks at it is not taken for a file of another user's (which refuses the store). */
TEST_F(HvqmSurvive, ProcessesStartWhileTheTurnFileIsRemovedOrReplaced) {
    const FileDamage kDamages[] = {
        {"turn file removed", [](const std::string& p) { unlink(p.c_str()); }, 0},
        {"turn file replaced",
         [](const std::string& p) {
             std::string fresh = p + ".new";
             int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             if (fd >= 0 && ftruncate(fd, kTurnFileSize) == 0) rename(fresh.c_str(), p.c_str());
             if (fd >= 0) ::close(fd);
         },
         0},
    };
    const int kStarts = 30;
    for (const FileDamage& d : kDamages) {
        SCOPED_TRACE(d.what);
        std::string store = sub(std::to_string(&d - kDamages));
        ASSERT_NO_FATAL_FAILURE(makeStore(store));
        std::atomic<bool> running{true};
        std::thread damager([&] {
            while (running) d.damage(turnOf(store));
        });
        for (int i = 0; i < kStarts; i++) {
            Child c({"produce", "S", "0"});
            std::string said = answer(c);
            EXPECT_EQ(0, said.rfind("produced 0 failed 0", 0)) << "start " << i << ": " << said;
            EXPECT_EQ(0, c.wait()) << "start " << i;
        }
        running = false;
        damager.join();
    }
}

/* The store file restored from an older copy beside the newer turn file, and a store copied
   whole, used on, and its store file copied back into the copy's directory, each time with a
   full queue: the turn file's states were kept for another store file and are not used. */
TEST_F(HvqmSurvive, RestoredStoreFileTrustsNoStateOfTheTurnFileBesideIt) {
    std::string a = sub("a"), b = sub("b");
    {
        SCOPED_TRACE("restored from an older copy");
        makeStore(a);
        expectSound("before the copy", runOn(a, "A"));
        fillQueue(a);
        checkpoint(a);
        std::string older = hvqmReadFile(storeOf(a));
        expectSound("after the copy", runOn(a, "B"));
        checkpoint(a);
        writeOver(storeOf(a), older);
        expectSound("store file restored from an older copy", runOn(a, "C"));
    }
    {
        SCOPED_TRACE("copied back into a copy");
        makeStore(a);
        expectSound("before the copy", runOn(a, "A"));
        checkpoint(a);
        ASSERT_EQ(0, system(("rm -rf '" + b + "' && cp -a '" + a + "' '" + b + "'").c_str()));
        expectSound("the original used on", runOn(a, "B"));
        fillQueue(a);
        checkpoint(a);
        writeOver(storeOf(b), hvqmReadFile(storeOf(a)));
        expectSound("store file copied back into the copy", runOn(b, "C"));
    }
}

/* Turns held by processes of another store: another store's turn file copied in while
   processes run, and a directory copied while its processes hold it and then used. No writer
   waits for them. */
TEST_F(HvqmSurvive, TurnsOfProcessesOfAnotherStoreAreNotWaitedFor) {
    std::string a = sub("a"), b = sub("b"), x = sub("x");
    {
        SCOPED_TRACE("another store's turn file copied in");
        makeStore(x);
        Child holder({"hold"});
        ASSERT_EQ("ready", answer(holder));
        holder.send("put x");
        ASSERT_EQ(0u, answer(holder).rfind("put ", 0));
        std::string foreign = heldBy(turnOf(x), holder.pid);
        makeStore(a);
        auto copyIn = [&] { writeOver(turnOf(a), foreign); };
        expectSound("another store's turn file copied in", runOn(a, "A", copyIn, 500));
        holder.wait();
    }
    {
        SCOPED_TRACE("a live directory copied and used");
        makeStore(a);
        expectSound("the original", runOn(a, "A"));
        setenv(HVQM_DATA_PATH_ENV, a.c_str(), 1);
        Child holder({"hold"});
        ASSERT_EQ("ready", answer(holder));
        holder.send("put a");
        ASSERT_EQ(0u, answer(holder).rfind("put ", 0));
        checkpoint(a);
        ASSERT_EQ(0, system(("rm -rf '" + b + "' && cp -a '" + a + "' '" + b + "'").c_str()));
        writeOver(turnOf(b), heldBy(turnOf(a), holder.pid));
        expectSound("a live directory copied and used", runOn(b, "B"));
        holder.wait();
    }
}

} // namespace
