#include "login_worker.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

TLoginWorker::TLoginWorker() : FThread([this] { Run(); }) {
#if defined(__GLIBC__)
    // Each hashing takes 16 MiB at once. Once such a block is freed, glibc
    // raises its mmap threshold above it and keeps the next ones in the
    // worker's heap: 40 logins at once left the process 36 MiB larger. A
    // fixed threshold gives every such block back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

TLoginWorker::~TLoginWorker() {
    Stop();
}

bool TLoginWorker::Submit(TJob job) {
    {
        std::lock_guard lock(FLock);
        if (FStopping || FJobs.size() >= QueueLimit)
            return false;
        FJobs.push_back(std::move(job));
    }
    FWake.notify_one();
    return true;
}

void TLoginWorker::Stop() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
    // No lock needed: the worker has ended and Submit takes nothing more.
    for (TJob& job : FJobs)
        job(true);
    FJobs.clear();
}

void TLoginWorker::Run() {
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStopping || !FJobs.empty(); });
        if (FStopping)
            return;
        TJob job = std::move(FJobs.front());
        FJobs.pop_front();
        lock.unlock();
        job(false);
        job = nullptr;
        lock.lock();
    }
}
