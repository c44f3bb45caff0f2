#pragma once
// How the process's heap is shared between its threads, set once at the very start.

namespace toolkit {

// Every thread allocates from the one heap of the main thread instead of an arena of its own.
// The program's threads (script workers, the network, the thread pool) allocate little and
// seldom at once, while each arena of their own keeps its pages and its holes for good: a few
// megabytes that no trim gives back. Call it first thing in `main`, before any thread starts
// (a thread that has allocated already keeps its arena).
void shareOneHeapBetweenThreads();

} // namespace toolkit
