/*
 * Limits glibc's malloc to one arena and trims it on request; with another C library both
 * functions do nothing.
 */
#include "toolkit/process_memory.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace toolkit {

void shareOneHeapBetweenThreads() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

void giveBackFreedMemorySoon() {
#if defined(__GLIBC__)
    static QTimer *soon = nullptr;
    // The timer belongs to the application object, so calls must come from that object's thread.
    // Each start() begins the second's wait anew.
    if (!soon) {
        if (!QCoreApplication::instance()) return;
        soon = new QTimer(QCoreApplication::instance());
        soon->setSingleShot(true);
        soon->setInterval(1000);
        QObject::connect(soon, &QTimer::timeout, [] { QThreadPool::globalInstance()->start([] { malloc_trim(0); }); });
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { soon = nullptr; });
    }
    soon->start();
#endif
}

} // namespace toolkit
