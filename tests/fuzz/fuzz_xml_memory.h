// The XML parser's memory for the XML fuzz targets. Every parse builds a reader object and,
// for larger documents, document heap blocks bigger than AddressSanitizer's size classes; the
// sanitizer maps, clears, quarantines and unmaps each of them, which cost most of an input's
// time. This manager keeps a few freed blocks of those sizes and hands one out again for a
// request of exactly its size. A kept block stays poisoned until it is handed out, so a use
// after free still reports, and being of the same size it keeps the sanitizer's redzones at both
// ends. Everything else goes to operator new and delete, as the parser's own manager does.
#ifndef KLT_FUZZ_XML_MEMORY_H
#define KLT_FUZZ_XML_MEMORY_H

#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>

#include <mutex>
#include <new>
#include <utility>

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

class FuzzXmlMemory : public xercesc::MemoryManager {
  public:
    // Starts the XML platform with this manager; the library's own start-up later only counts
    // itself in. Call before anything of the library touches XML.
    static void install() {
        static FuzzXmlMemory memory;
        xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale, nullptr,
                                              nullptr, &memory);
    }

    xercesc::MemoryManager* getExceptionMemoryManager() override { return this; }

    void* allocate(XMLSize_t size) override {
        if (size >= kLarge) {
            std::lock_guard<std::mutex> hold(lock);
            for (Block& b : kept) {
                if (b.p == nullptr || b.size != size) continue;
                void* p = b.p;
                b.p = nullptr;
                ASAN_UNPOISON_MEMORY_REGION(p, size);
                return p;
            }
        }
        try {
            return ::operator new(size);
        } catch (...) {
            throw xercesc::OutOfMemoryException();
        }
    }

    void deallocate(void* p) override {
        if (p == nullptr) return;
        size_t size = __sanitizer_get_allocated_size(p);
        if (size >= kLarge) {
            std::lock_guard<std::mutex> hold(lock);
            Block* slot = &kept[next]; // no free slot: the oldest kept block goes
            for (Block& b : kept)
                if (b.p == nullptr) slot = &b;
            if (slot == &kept[next]) next = (next + 1) % kKept;
            std::swap(p, slot->p);
            slot->size = size;
            ASAN_POISON_MEMORY_REGION(slot->p, size);
            if (p == nullptr) return;
            ASAN_UNPOISON_MEMORY_REGION(p, __sanitizer_get_allocated_size(p));
        }
        ::operator delete(p);
    }

  private:
    // Blocks from here up cost the sanitizer most (above 128 KiB: a mapping of their own each).
    static constexpr size_t kLarge = 64 * 1024;
    struct Block {
        void* p = nullptr;
        size_t size = 0;
    };
    static constexpr int kKept = 16;
    std::mutex lock;
    Block kept[kKept];
    int next = 0;
};

#endif
