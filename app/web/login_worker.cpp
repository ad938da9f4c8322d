#include "login_worker.h"

TLoginWorker::TLoginWorker() : FThread([this] { Run(); }) {}

TLoginWorker::~TLoginWorker() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_one();
    FThread.join();
}

bool TLoginWorker::Submit(std::function<void()> job) {
    {
        std::lock_guard lock(FLock);
        if (FStopping || FJobs.size() >= QueueLimit)
            return false;
        FJobs.push_back(std::move(job));
    }
    FWake.notify_one();
    return true;
}

void TLoginWorker::Run() {
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStopping || !FJobs.empty(); });
        // Jobs still queued at the stop are dropped: their answers would
        // go to a server that no longer runs.
        if (FStopping)
            return;
        std::function<void()> job = std::move(FJobs.front());
        FJobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}
