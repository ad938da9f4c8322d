// One thread of its own for the login's slow hashing, so the web face's
// thread keeps serving while a password is checked. Its queue is bounded: a
// flood of logins is turned away instead of piling up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TLoginWorker {
public:
    // Some 50 ms each: a full queue is a few seconds of work.
    static constexpr std::size_t QueueLimit = 32;

    // A job is called once: on the worker with false, or with true when the
    // worker stopped before it came to it. Either way it hands its answer
    // back to whoever waits for it.
    using TJob = std::function<void(bool cancelled)>;

    TLoginWorker();
    ~TLoginWorker();
    TLoginWorker(const TLoginWorker&) = delete;
    TLoginWorker& operator=(const TLoginWorker&) = delete;

    // False, and the job not taken, when the queue is full or the worker
    // has stopped.
    bool Submit(TJob job);
    // Waits for the job in hand, cancels the queued ones on the calling
    // thread; later jobs are refused.
    void Stop();

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TJob> FJobs;
    bool FStopping = false;
    std::thread FThread;
};
