// The name tables' indexes by name and by handle, and the index tables' free-slot bitmap and
// holds, checked against plain models: a long mixed run of additions and removals (through
// the indexes' growth) gives the answers of a walk of the chains, and the lowest free index
// of a walk of the array; holds keep an entry from another thread's delete and refuse the
// holder's own, and a forked child is not kept waiting by holds of its parent's threads.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/child_reap.h"
#include "common2_fixture.h"
#include "kltables.h"

namespace {

class TableIndexes : public CommonTest {
  protected:
    void SetUp() override {
        CommonTest::SetUp();
        Start();
    }
};

// The answers of a plain walk of the chains, as the table gave them before it had indexes.
struct ChainWalk {
    const klHashTable* t;
    std::vector<const klHashElement*> all() const {
        std::vector<const klHashElement*> out;
        for (int s = 0; s < KL_HASH_SLOTS; s++)
            for (const klHashElement* e = t->slots[s]; e != nullptr; e = e->next) out.push_back(e);
        return out;
    }
    std::vector<int32_t> named(const std::string& name) const {
        std::vector<int32_t> out;
        for (const klHashElement* e : all())
            if (name == e->name) out.push_back(e->value);
        return out;
    }
};

TEST_F(TableIndexes, NameTableAnswersAsItsChainsThroughAdditionsRemovalsAndGrowth) {
    klHashTable* t = klHashTableCreate();
    ASSERT_NE(nullptr, t);
    ChainWalk walk{t};
    std::mt19937 rnd(7);
    // Few names and few handles, so that both repeat.
    auto name = [&] { return "N." + std::to_string(rnd() % 700); };
    std::vector<int32_t> live;
    for (int step = 0; step < 6000; step++) {
        int op = rnd() % 10;
        if (op < 6 || live.empty()) {
            int32_t h = (int32_t)(rnd() % 1500) + 1;
            ASSERT_EQ(1, klHashTableAddHandle(t, name().c_str(), h));
            live.push_back(h);
        } else if (op < 8) {
            int32_t h = live[rnd() % live.size()];
            bool held = false;
            for (const klHashElement* e : walk.all()) held |= e->value == h;
            ASSERT_EQ(held, klHashTableHoldsHandle(t, h) == 1);
            ASSERT_EQ(held ? 1 : 0, klHashTableClearElementByHandle(t, h));
            for (const klHashElement* e : walk.all()) ASSERT_NE(h, e->value);
        } else {
            std::string n = name();
            std::vector<int32_t> want = walk.named(n);
            int32_t count = -1;
            klHashTableNamedElementCount(t, n.c_str(), &count);
            ASSERT_EQ((int32_t)want.size(), count) << n;
            for (int32_t k = 0; k <= (int32_t)want.size(); k++) {
                int32_t h = -1;
                klHashTableGetHandle(t, n.c_str(), k, &h);
                ASSERT_EQ(k < (int32_t)want.size() ? want[k] : 0, h) << n << " " << k;
            }
        }
    }
    ASSERT_GT(t->elementCount, 200);
    ASSERT_GT(t->bucketMask + 1, KL_HASH_FIRST_BUCKETS);
    // Positions, in order (each from the one before) and out of order, are the chain walk's.
    std::vector<const klHashElement*> all = walk.all();
    ASSERT_EQ((size_t)t->elementCount, all.size());
    for (int32_t i = 0; i < t->elementCount; i++) {
        klHashElement* e = nullptr;
        ASSERT_EQ(1, klHashTableGetElement(t, i, &e));
        ASSERT_EQ(all[i], e) << i;
    }
    for (int32_t i : {37, 5, 900, 6, 0, t->elementCount - 1}) {
        klHashElement* e = nullptr;
        ASSERT_EQ(1, klHashTableGetElement(t, i, &e));
        ASSERT_EQ(all[i], e) << i;
    }
    // A removal between two positions: the next one is read afresh.
    klHashElement* e = nullptr;
    ASSERT_EQ(1, klHashTableGetElement(t, 10, &e));
    ASSERT_EQ(1, klHashTableClearElementByHandle(t, all[11]->value));
    all = walk.all();
    ASSERT_EQ(1, klHashTableGetElement(t, 11, &e));
    EXPECT_EQ(all[11], e);
    EXPECT_EQ(1, klHashTableDelete(t));
}

// The lowest free index, after any mix of additions and deletions, is the walk's.
TEST_F(TableIndexes, IndexTableHandsOutTheLowestFreeIndex) {
    static klIdxTable* table = nullptr;
    std::mt19937 rnd(11);
    std::vector<bool> used;
    for (int step = 0; step < 6000; step++) {
        if (rnd() % 3 != 0 || used.empty()) {
            size_t lowest = 0;
            while (lowest < used.size() && used[lowest]) lowest++;
            int32_t i = klIdxTableAddEntry(&table, reinterpret_cast<void*>(step + 1), 1);
            ASSERT_EQ((int32_t)lowest, i);
            if (lowest == used.size()) used.push_back(true);
            used[lowest] = true;
        } else {
            int32_t i = (int32_t)(rnd() % used.size());
            ASSERT_EQ(-1, klIdxTableDeleteIndex(table, i, 1));
            used[i] = false;
        }
    }
    EXPECT_GT(table->capacity, 2 * KL_IDX_GROWTH);
}

// Holds: another thread's hold delays a close until it is released; the holder's own outer
// hold refuses it; an entry being closed or not yet published is refused to other threads.
TEST_F(TableIndexes, HoldsKeepAnEntryAndRefuseTheHoldersOwnDelete) {
    static klIdxTable* table = nullptr;
    int records[3] = {};
    int32_t i = klIdxTableAddEntry(&table, &records[0], 1);
    ASSERT_EQ(&records[0], klIdxTableHold(table, i));
    EXPECT_EQ(0, klIdxTableClose(table, i, 0)); // held by this thread outside the delete
    std::atomic<int> stage{0};
    std::thread other([&] {
        EXPECT_EQ(&records[0], klIdxTableTryHold(table, i));
        stage = 1;
        while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stage = 3;
        klIdxTableRelease(table, i);
    });
    while (stage != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stage = 2;
    EXPECT_EQ(1, klIdxTableClose(table, i, 1)); // waits for the other thread's hold
    EXPECT_EQ(3, stage.load());
    other.join();
    std::thread([&] { EXPECT_EQ(nullptr, klIdxTableTryHold(table, i)); }).join();
    EXPECT_EQ(&records[0], klIdxTableTryHold(table, i)); // the closer itself still may
    klIdxTableRelease(table, i);
    klIdxTableReopen(table, i);
    std::thread([&] {
        EXPECT_EQ(&records[0], klIdxTableTryHold(table, i));
        klIdxTableRelease(table, i);
    }).join();
    klIdxTableRelease(table, i);
    ASSERT_EQ(-1, klIdxTableDeleteIndex(table, i, 1));
    EXPECT_EQ(nullptr, klIdxTableTryHold(table, i));

    // An unpublished addition: seen by its maker alone until published; one deleted before
    // that leaves nothing to publish.
    klIdxOwnerSession = KL_HANDLE(KL_HTYPE_SESSION, 5);
    int32_t mark = klIdxTableUnpublished();
    int32_t a = klIdxTableAddUnpublished(&table, &records[1]);
    int32_t b = klIdxTableAddUnpublished(&table, &records[2]);
    EXPECT_EQ(mark + 2, klIdxTableUnpublished());
    std::thread([&] { EXPECT_EQ(nullptr, klIdxTableTryHold(table, a)); }).join();
    EXPECT_EQ(&records[1], klIdxTableTryHold(table, a));
    klIdxTableRelease(table, a);
    ASSERT_EQ(-1, klIdxTableDeleteIndex(table, b, 1));
    EXPECT_EQ(mark + 1, klIdxTableUnpublished());
    klIdxTablePublish(mark);
    klIdxOwnerSession = 0;
    EXPECT_EQ(mark, klIdxTableUnpublished());
    std::thread([&] {
        EXPECT_EQ(&records[1], klIdxTableTryHold(table, a));
        klIdxTableRelease(table, a);
    }).join();
}

// Holds nested in a thread's own hold: another thread's close waits for the last of them, by
// index or by entry, and the holder's own close is refused while it holds the entry more often
// than it says.
TEST_F(TableIndexes, NestedHoldsKeepAnEntryUntilTheLastIsReleased) {
    static klIdxTable* table = nullptr;
    int record = 0;
    int32_t i = klIdxTableAddEntry(&table, &record, 1);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        EXPECT_EQ(&record, klIdxTableTryHold(table, i));
        EXPECT_EQ(&record, klIdxTableHold(table, i));
        EXPECT_EQ(0, klIdxTableClose(table, i, 1));
        stage = 1;
        while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        klIdxTableRelease(table, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stage = 3;
        klIdxTableReleaseEntry(table, &record);
    });
    while (stage != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stage = 2;
    EXPECT_EQ(1, klIdxTableClose(table, i, 0));
    EXPECT_EQ(3, stage.load());
    holder.join();
    EXPECT_EQ(-1, klIdxTableDeleteIndex(table, i, 1));
}

// A thread that has deleted an entry still holds its slot until it frees the record. A child
// forked then reuses the free index: it must be able to delete what it put there, though the
// parent's thread will never let its hold go in the child.
TEST_F(TableIndexes, ForkedChildDeletesWhatItAddsWhereAParentThreadHeldTheSlot) {
    static klIdxTable* table = nullptr;
    int record = 0, childRecord = 0;
    int32_t generation = klForkGeneration;
    std::atomic<int> stage{0};
    int32_t freed = -1;
    std::thread deleter([&] {
        freed = klIdxTableAddEntry(&table, &record, 1);
        EXPECT_EQ(&record, klIdxTableHold(table, freed));
        EXPECT_EQ(1, klIdxTableClose(table, freed, 1));
        EXPECT_EQ(-1, klIdxTableDeleteIndex(table, freed, 1));
        stage = 1;
        while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        klIdxTableRelease(table, freed);
    });
    while (stage != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pid_t child = fork();
    if (child == 0) {
        int32_t i = klIdxTableAddEntry(&table, &childRecord, 1);
        bool ok = i == freed && klForkGeneration == generation + 1 &&
                  klIdxTableHold(table, i) == &childRecord && klIdxTableClose(table, i, 1) == 1 &&
                  klIdxTableDeleteIndex(table, i, 1) == -1;
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    stage = 2;
    deleter.join();
    int status = hvqmReap(child, 10000);
    ASSERT_NE(-1, status) << "the child waited for a hold of a thread it does not have";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
