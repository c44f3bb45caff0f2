// The heap's setup at the program's start: worker threads allocate from the main heap.
#include "toolkit/process_memory.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// The C library's own allocator only: a sanitizer brings its own.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

namespace {

// Whether the allocator took `block` from an arena other than the main thread's (the flag it keeps
// beside each block's size).
bool fromAnotherArena(void *block) {
    std::size_t header = 0;
    // The header lies before the block the allocator handed out: hide the pointer's origin from
    // the compiler's bounds checks.
    asm volatile("" : "+r"(block));
    std::memcpy(&header, static_cast<char *>(block) - sizeof header, sizeof header);
    return (header & 0x4) != 0;
}

} // namespace

// In a process of its own: set up as the program's main does, then a thread's allocations, small
// and large, come from the main heap.
TEST(ProcessMemoryDeathTest, WorkerThreadsAllocateFromTheMainHeap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            toolkit::shareOneHeapBetweenThreads();
            int others = 0;
            QThread *worker = QThread::create([&] {
                for (std::size_t size : {16u, 1000u, 60000u}) {
                    void *block = std::malloc(size);
                    others += fromAnotherArena(block) ? 1 : 0;
                    std::free(block);
                }
            });
            worker->start();
            worker->wait();
            delete worker;
            std::exit(others);
        },
        ::testing::ExitedWithCode(0), "");
}

#endif
