/*
 * Checks the index table through its public calls: adds, lookups, deletes, growth, limits and
 * locking. The fixture's tests work on one process-wide pointer, which the first add or an
 * explicit create fills in. SetUp leaves that pointer alone, so a test that expects index 0 needs
 * a process in which no earlier test has left entries. A null entry means a free slot, and
 * nextFree is the lowest such index. Functions with a trailing 0 or 1 take the table's lock
 * themselves when it is 1; with 0 the caller must already hold it.
 */
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common2_fixture.h"
#include "kltables.h"

namespace {

// Turns a number into a pointer that is only compared, never dereferenced. n must not be 0, since
// a null entry marks a free slot.
void* Entry(intptr_t n) { return reinterpret_cast<void*>(n); }

// Tables live until the process ends, as in the library: the variable is a global.
klIdxTable* gTable = nullptr;

class IndexTable : public CommonTest {
  protected:
    void SetUp() override {
        CommonTest::SetUp();
        Start();
    }
    // A reference to the global pointer, so &t_ is the address of gTable itself and a table
    // created through it outlives the fixture.
    klIdxTable*& t_ = gTable;
};

TEST_F(IndexTable, FirstAddCreatesTheTable) {
    EXPECT_EQ(0, klIdxTableAddEntry(&t_, Entry(100), 1));
    ASSERT_NE(nullptr, t_);
    EXPECT_EQ(KL_IDX_GROWTH, t_->capacity);
    EXPECT_EQ(1, t_->nextFree);
    EXPECT_EQ(Entry(100), klIdxTableGetEntry(t_, 0));

    klIdxTable* before = t_;
    EXPECT_EQ(nullptr, klIdxTableCreate(&t_)); // already set: nothing made
    EXPECT_EQ(before, t_);
    EXPECT_EQ(Entry(100), klIdxTableGetEntry(t_, 0));

    // With no address to store a new table in, the add fails with -1.
    EXPECT_EQ(-1, klIdxTableAddEntry(nullptr, Entry(1), 1));
}

TEST_F(IndexTable, CreateStoresTheTable) {
    klIdxTable* made = klIdxTableCreate(&t_);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(made, t_);
    EXPECT_EQ(0, t_->nextFree);
    EXPECT_EQ(1, t_->lock.state);
    EXPECT_EQ(0, t_->lock.count);
}

TEST_F(IndexTable, LowestFreeIndexFirst) {
    for (intptr_t i = 0; i < 10; i++) ASSERT_EQ(i, klIdxTableAddEntry(&t_, Entry(100 + i), 1));
    // A delete returns -1 when it succeeds and the index it was given when it fails.
    EXPECT_EQ(-1, klIdxTableDeleteIndex(t_, 3, 1));
    EXPECT_EQ(nullptr, klIdxTableGetEntry(t_, 3));
    EXPECT_EQ(3, klIdxTableAddEntry(&t_, Entry(200), 1));
    EXPECT_EQ(10, klIdxTableAddEntry(&t_, Entry(201), 1));
    // Two holes: the lower one first, wherever it was freed.
    EXPECT_EQ(-1, klIdxTableDeleteIndex(t_, 7, 1));
    // Freed in the order 7, 2. The adds below must get 2, then skip the occupied 3 to 6 and get 7,
    // then 11 because 0 to 10 are taken.
    EXPECT_EQ(-1, klIdxTableDeleteIndex(t_, 2, 1));
    EXPECT_EQ(2, klIdxTableAddEntry(&t_, Entry(202), 1));
    EXPECT_EQ(7, klIdxTableAddEntry(&t_, Entry(203), 1));
    EXPECT_EQ(11, klIdxTableAddEntry(&t_, Entry(204), 1));
    EXPECT_EQ(Entry(200), klIdxTableGetEntry(t_, 3));
    EXPECT_EQ(Entry(109), klIdxTableGetEntry(t_, 9));
}

TEST_F(IndexTable, GrowsAtEntry1025) {
    // The values start at 1 because Entry(0) would be null and leave its slot free.
    for (intptr_t i = 0; i < 1024; i++) ASSERT_EQ(i, klIdxTableAddEntry(&t_, Entry(i + 1), 1));
    EXPECT_EQ(1024, t_->capacity);
    // In a full table nextFree equals capacity, one past the last slot, so it must be checked
    // before it is used to read entries.
    EXPECT_EQ(1024, t_->nextFree);
    EXPECT_EQ(-1, klIdxTableGetIndex(t_, nullptr, 1)); // full: no free slot
    EXPECT_EQ(1024, klIdxTableAddEntry(&t_, Entry(5000), 1));
    EXPECT_EQ(2048, t_->capacity);
    EXPECT_EQ(1025, t_->nextFree);
    // Growth must keep each entry at its old index, because callers hold on to indexes and not to
    // slots.
    for (intptr_t i = 0; i < 1024; i++) ASSERT_EQ(Entry(i + 1), klIdxTableGetEntry(t_, i));
    EXPECT_EQ(Entry(5000), klIdxTableGetEntry(t_, 1024));
    EXPECT_EQ(nullptr, klIdxTableGetEntry(t_, 1025));
    // It never shrinks.
    for (int32_t i = 0; i < 1025; i++) ASSERT_EQ(-1, klIdxTableDeleteIndex(t_, i, 1));
    EXPECT_EQ(2048, t_->capacity);
    // The deletes run upwards from 0: the first one lowers nextFree to 0 and the later ones must
    // not raise it again.
    EXPECT_EQ(0, t_->nextFree);
}

TEST_F(IndexTable, IndexesOutOfRange) {
    ASSERT_EQ(0, klIdxTableAddEntry(&t_, Entry(1), 1));
    EXPECT_EQ(nullptr, klIdxTableGetEntry(t_, -1));
    EXPECT_EQ(nullptr, klIdxTableGetEntry(t_, t_->capacity));
    EXPECT_EQ(-1, klIdxTableDeleteIndex(t_, 5, 1)); // free slot in range
    EXPECT_EQ(t_->capacity, klIdxTableDeleteIndex(t_, t_->capacity, 1));
    EXPECT_EQ(-7, klIdxTableDeleteIndex(t_, -7, 1));
    // The refused index 5000 comes back unchanged, so the handle built from it differs from -1 and
    // the caller can still tell that the delete failed.
    EXPECT_NE(-1, KL_HANDLE(KL_HTYPE_POLICY, klIdxTableDeleteIndex(t_, 5000, 1)));
    EXPECT_EQ(Entry(1), klIdxTableGetEntry(t_, 0));
}

TEST_F(IndexTable, LookUpByEntry) {
    for (intptr_t i = 0; i < 5; i++) ASSERT_EQ(i, klIdxTableAddEntry(&t_, Entry(10 + i), 1));
    EXPECT_EQ(3, klIdxTableGetIndex(t_, Entry(13), 1));
    EXPECT_EQ(-1, klIdxTableGetIndex(t_, Entry(99), 1));
    EXPECT_EQ(5, klIdxTableGetIndex(t_, nullptr, 1)); // the lowest free slot
    ASSERT_EQ(-1, klIdxTableDeleteIndex(t_, 1, 1));
    EXPECT_EQ(1, klIdxTableGetIndex(t_, nullptr, 1));
    klIdxTableLock(t_);
    // The last argument is 0 because this thread took the lock just above.
    EXPECT_EQ(4, klIdxTableGetIndex(t_, Entry(14), 0));
    klIdxTableUnlock(t_);
}

TEST_F(IndexTable, NullTable) {
    EXPECT_EQ(nullptr, klIdxTableGetEntry(nullptr, 0));
    EXPECT_EQ(-1, klIdxTableGetIndex(nullptr, Entry(1), 1));
    EXPECT_EQ(4, klIdxTableDeleteIndex(nullptr, 4, 1));
    EXPECT_EQ(nullptr, klIdxTableCreate(nullptr));
    klIdxTableLock(nullptr);   // does nothing
    klIdxTableUnlock(nullptr); // likewise
}

TEST_F(IndexTable, LockIsRecursiveAndHeldAcrossCalls) {
    // A table whose lock its user holds across its adds, as the connection handles' is: its
    // lock ranks before the global lock, which each add takes.
    if (t_ == nullptr) {
        ASSERT_NE(nullptr, klIdxTableCreateRanked(&t_, KL_RANK_CONNECT, "held"));
    }
    t_->lock.rank = KL_RANK_CONNECT; // a table left by an earlier test of the same process
    int32_t first = klIdxTableAddEntry(&t_, Entry(1), 1);
    // The table may hold entries from an earlier test, so the exact index is unknown. Lowest-free
    // allocation without deletes in between still makes the three indexes rise.
    ASSERT_GE(first, 0);
    klIdxTableLock(t_);
    klIdxTableLock(t_);
    EXPECT_EQ(2, t_->lock.count);
    int32_t second = klIdxTableAddEntry(&t_, Entry(2), 0);
    EXPECT_GT(second, first);
    int32_t third = klIdxTableAddEntry(&t_, Entry(3), 1); // recursive: no deadlock
    EXPECT_GT(third, second);
    std::atomic<bool> got{false};
    std::thread other([&] { got = klIdxTableGetEntry(t_, third) == Entry(3); });
    // Gives the other thread time to reach the lock. If it starts late, got is still false, so a
    // slow machine cannot make the check below fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load()); // waits for the lock
    klIdxTableUnlock(t_);
    klIdxTableUnlock(t_);
    // The join must follow both unlocks: the other thread gets the lock only when the count is
    // back to 0, and joining earlier would deadlock.
    other.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(0, t_->lock.count);
}

TEST_F(IndexTable, NoIndexBeyondTheHandleBits) {
    ASSERT_EQ(0, klIdxTableAddEntry(&t_, Entry(1), 1));
    // Pretend every index a handle can hold is taken; the add is refused before any slot is read.
    int32_t capacity = t_->capacity, nextFree = t_->nextFree;
    // Only the two counters are changed while the entries array keeps its real size, so both must
    // be restored before an add that may touch a slot.
    t_->capacity = KL_IDX_MAX_INDEX + 1;
    t_->nextFree = t_->capacity;
    EXPECT_EQ(-1, klIdxTableAddEntry(&t_, Entry(2), 1));
    t_->capacity = capacity;
    t_->nextFree = nextFree;
    EXPECT_EQ(1, klIdxTableAddEntry(&t_, Entry(2), 1));
}

TEST_F(IndexTable, ConcurrentAddsAndDeletesLoseAndDuplicateNothing) {
    const int kThreads = 8, kPerThread = 1500;
    // Sized before the threads start, so each thread writes only its own element and needs no lock
    // for it.
    std::vector<std::vector<std::pair<int32_t, intptr_t>>> kept(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<int32_t, intptr_t>> mine;
            for (int i = 0; i < kPerThread; i++) {
                // Values are unique across threads: thread 0 uses 1000000 to 1001499 and thread 1
                // starts at 2000000. A lost or swapped entry therefore shows up in the comparison.
                intptr_t value = (intptr_t)(t + 1) * 1000000 + i;
                int32_t idx = klIdxTableAddEntry(&t_, Entry(value), 1);
                if (idx < 0) {
                    failures++;
                    continue;
                }
                mine.push_back({idx, value});
                // Every third add, give back an older index of this thread.
                if (i % 3 == 2) {
                    // Takes the middle element: at i = 2 there are three, so number 1 goes. It is
                    // never the last one, so mine.back() below is still the entry just added. Each
                    // thread gives back 500 of its 1500 and keeps 1000.
                    auto victim = mine[mine.size() / 2];
                    mine.erase(mine.begin() + mine.size() / 2);
                    if (klIdxTableDeleteIndex(t_, victim.first, 1) != -1) failures++;
                }
                // Reads the new entry back while other threads may be making the table grow.
                if (klIdxTableGetEntry(t_, mine.back().first) != Entry(mine.back().second))
                    failures++;
            }
            kept[t] = mine;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    std::set<int32_t> indexes;
    size_t total = 0;
    for (auto& mine : kept) {
        for (auto& p : mine) {
            EXPECT_TRUE(indexes.insert(p.first).second) << "index " << p.first << " twice";
            EXPECT_EQ(Entry(p.second), klIdxTableGetEntry(t_, p.first));
            total++;
        }
    }
    // Exactly the kept entries are occupied, and they fill the lowest indexes' slots no
    // further than the capacity the table grew to.
    size_t occupied = 0;
    // Reads the array directly without the lock, which is possible only because all the threads
    // have been joined.
    for (int32_t i = 0; i < t_->capacity; i++) occupied += t_->entries[i] != nullptr;
    EXPECT_EQ(total, occupied);
    // Together with the check below, this proves that nextFree is the lowest free index. A full
    // table has no slot at nextFree to read.
    for (int32_t i = 0; i < t_->nextFree; i++) ASSERT_NE(nullptr, t_->entries[i]);
    if (t_->nextFree < t_->capacity) {
        EXPECT_EQ(nullptr, t_->entries[t_->nextFree]);
    }
}

} // namespace

namespace {

class IndexTableTrace : public CommonTest {};

TEST_F(IndexTableTrace, MissingIndexesAreTracedFreeSlotsAreNot) {
    StartTraced();
    klIdxTable*& t = gTable;
    ASSERT_EQ(0, klIdxTableAddEntry(&t, Entry(1), 1));
    // Index 0 is now free but in range, so reading it gives null without a trace line. Indexes -1
    // and 1024, just outside the capacity, are reported.
    ASSERT_EQ(-1, klIdxTableDeleteIndex(t, 0, 1));
    EXPECT_EQ(nullptr, klIdxTableGetEntry(t, 0));
    EXPECT_EQ(nullptr, klIdxTableGetEntry(t, -1));
    EXPECT_EQ(nullptr, klIdxTableGetEntry(t, 1024));
    std::string trace = ReadTraces(dir_);
    EXPECT_NE(std::string::npos, trace.find("Index -1 does not exist"));
    EXPECT_NE(std::string::npos, trace.find("Index 1024 does not exist"));
    EXPECT_EQ(std::string::npos, trace.find("Index 0 does not exist"));
    EXPECT_NE(std::string::npos, trace.find("Added entry at index 0 to "));
    EXPECT_NE(std::string::npos, trace.find("klLOCK_OBJECT("));
    EXPECT_NE(std::string::npos, trace.find("klUNLOCK_OBJECT("));
    EXPECT_NE(std::string::npos, trace.find("-->klIdxTableGetEntry"));
}

} // namespace
