// The job object of a tool server or command. Plain Win32: no Qt here.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include "nembrix_ai/bridge/process_job_win.h"

ProcessJob::ProcessJob(bool endOnClose) : job_(CreateJobObjectW(nullptr, nullptr)) {
    if (!job_ || !endOnClose) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

ProcessJob::~ProcessJob() {
    releaseAttributes();
    if (job_) CloseHandle(job_);
}

void ProcessJob::releaseAttributes() {
    if (!attributesReady_) return;
    DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data()));
    attributesReady_ = false;
}

bool ProcessJob::prepare(STARTUPINFOW **startupInfo, DWORD *flags) {
    prepared_ = false;
    if (!job_ || !startupInfo || !*startupInfo || !flags) return false;
    const STARTUPINFOW original = **startupInfo;
    releaseAttributes();
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return false;
    attributes_.assign(size, 0);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    attributesReady_ = true;
    // The attribute keeps a pointer to the handle: the member outlives the call.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr, nullptr)) {
        releaseAttributes();
        return false;
    }
    info_ = STARTUPINFOEXW{};
    info_.StartupInfo = original;
    info_.StartupInfo.cb = sizeof info_;
    info_.lpAttributeList = list;
    *startupInfo = &info_.StartupInfo;
    *flags |= EXTENDED_STARTUPINFO_PRESENT;
    prepared_ = true;
    return true;
}

bool ProcessJob::assign(DWORD pid) {
    if (!job_ || pid == 0) return false;
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
    if (!process) return false;
    const BOOL ok = AssignProcessToJobObject(job_, process);
    CloseHandle(process);
    return ok != FALSE;
}

void ProcessJob::terminate() {
    if (job_) TerminateJobObject(job_, 1);
}
