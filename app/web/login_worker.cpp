#include "login_worker.h"

TLoginWorker::TLoginWorker() : FThread([this] { Run(); }) {}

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
