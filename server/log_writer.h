// TLogWriter: writes the communication log in order on a thread of its own,
// so that a slow or failing file never delays a push cycle. Lines queued
// while it writes go into the next batch; each batch opens, appends to and
// closes the file once. A failed batch loses its lines silently, and the next
// batch tries again.
#pragma once

#include "server/local_time.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TLogWriter {
public:
    // Sees every line of a batch at once, each with its stamp and a line feed,
    // on the writer's thread.
    using TEcho = std::function<void(const std::string& lines)>;

    TLogWriter(std::string fileName, std::string timeSeparator, TEcho echo = nullptr);
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    // Any thread; lines keep the order of the calls. A line not for the file
    // reaches only the echo, and with no echo it is dropped at once.
    void Add(const TLocalTime& time, std::string message, bool toFile);
    // Waits until every line added before the call has been handled.
    void Flush();
    // Handles everything added so far, then ends the writer's thread.
    void Stop();

    const std::string& FileName() const { return FFileName; }

private:
    struct TEntry {
        TLocalTime Time;
        std::string Message;
        bool ToFile = false;
    };

    void Run();
    void WriteBatch(const std::vector<TEntry>& batch);

    const std::string FFileName;
    const std::string FTimeSeparator;
    const TEcho FEcho;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TEntry> FQueue;
    std::uint64_t FAdded = 0;
    std::uint64_t FHandled = 0;
    bool FStopping = false;
    // The thread has ended; lines added after that are never handled.
    bool FEnded = false;
    // Last: started when everything above is ready.
    std::thread FThread;
};
