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

    TLoginWorker();
    ~TLoginWorker();
    TLoginWorker(const TLoginWorker&) = delete;
    TLoginWorker& operator=(const TLoginWorker&) = delete;

    // Runs the job on the worker; false, and the job dropped, when the queue
    // is full. The job hands its result back to its caller's thread itself.
    bool Submit(std::function<void()> job);

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    bool FStopping = false;
    std::thread FThread;
};
