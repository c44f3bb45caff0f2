#pragma once
// A Windows job object that holds a child process and everything it starts, so
// that the whole tree can be ended at once. Plain Win32: no Qt here.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

class ProcessJob {
public:
    // With endOnClose, the processes still in the job end when it goes.
    explicit ProcessJob(bool endOnClose);
    ~ProcessJob();
    ProcessJob(const ProcessJob &) = delete;
    ProcessJob &operator=(const ProcessJob &) = delete;

    // Rewrites the arguments of a CreateProcess call so that the new process
    // starts inside the job, before it can start anything itself. The new
    // startup information lives in this object. False when that is not possible.
    bool prepare(STARTUPINFOW **startupInfo, DWORD *flags);
    bool prepared() const { return prepared_; }

    // Puts an already running process into the job (when prepare was not possible).
    bool assign(DWORD pid);

    // Ends every process in the job.
    void terminate();

private:
    void releaseAttributes();

    HANDLE job_ = nullptr;
    STARTUPINFOEXW info_{};
    std::vector<unsigned char> attributes_;
    bool attributesReady_ = false;
    bool prepared_ = false;
};
