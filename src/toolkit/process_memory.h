#pragma once
// How the process's heap is shared between its threads, set once at the very start, and how memory
// that was freed goes back to the system.

namespace toolkit {

// Every thread allocates from the one heap of the main thread instead of an arena of its own.
// The program's threads (script workers, the network, the thread pool) allocate little and
// seldom at once, while each arena of their own keeps its pages and its holes for good: a few
// megabytes that no trim gives back. Call it first thing in `main`, before any thread starts
// (a thread that has allocated already keeps its arena).
void shareOneHeapBetweenThreads();

// The allocator keeps the pages of freed memory for later allocations, also where a few live
// blocks stay between them: what a closed chat, a long scroll or a session held stays resident.
// After such a release, this gives every whole free page back to the system, once the event loop
// has been quiet for a moment (a release often ends with deferred deletes), on a thread of the
// pool so that the UI thread does not walk the heap. Calls before then make one.
void giveBackFreedMemorySoon();

} // namespace toolkit
