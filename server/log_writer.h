// TLogWriter: writes the communication log in order on a thread of its own,
// so that a slow or failing file never delays a push cycle. Lines come in
// bursts (a cycle's four, a busy network's thousands), so the writer gathers
// them for a moment and then opens, appends to and closes the file once for
// all of them. A failed batch loses its lines silently; the next batch tries
// again. Between batches (never inside one) the file is rotated so that the
// log keeps to a bounded size on disk.
#pragma once

#include "server/local_time.h"
#include "server/log_entry.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How big the log may grow: when a batch would take the file past MaxBytes,
// the file becomes VelkoPushServer.1.log (the older ones move up by one, the
// oldest beyond Keep is dropped) and the batch starts a fresh file. One place
// for the defaults every face uses.
struct TLogRotation {
    static constexpr std::uint64_t DefaultMaxBytes = 64ull * 1024 * 1024;
    static constexpr int DefaultKeep = 4;

    std::uint64_t MaxBytes = DefaultMaxBytes;
    // Old files kept beside the current one; 0 keeps none.
    int Keep = DefaultKeep;
};

// The name of the n-th old file: "VelkoPushServer.log" -> "VelkoPushServer.2.log".
std::string RotatedLogFileName(const std::string& fileName, int n);

class TLogWriter {
public:
    // Sees every line of a batch at once, each with its stamp and a line feed,
    // on the writer's thread.
    using TEcho = std::function<void(const std::string& lines)>;

    // How long the writer gathers lines after the first of a batch arrives.
    static constexpr std::chrono::milliseconds GatherTime{10};

    TLogWriter(std::string fileName, std::string timeSeparator, TEcho echo = nullptr,
               TLogRotation rotation = {});
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    // Any thread; lines keep the order of the calls. A line not for the file
    // reaches only the echo, and with no echo it is dropped at once.
    // Takes the entries and leaves the vector empty, its room kept for the
    // caller's next lines: no allocation per step of the cycle.
    void Add(std::vector<TLogEntry>& entries);
    void Add(const TLocalTime& time, std::string message, bool toFile);
    bool HasEcho() const { return static_cast<bool>(FEcho); }
    // Waits until every line added before the call has been handled.
    void Flush();
    // Handles everything added so far, then ends the writer's thread.
    void Stop();

    const std::string& FileName() const { return FFileName; }

private:
    void Run();
    void WriteBatch(const std::vector<TLogEntry>& batch);
    void RotateBefore(std::size_t batchBytes);

    const std::string FFileName;
    const std::string FTimeSeparator;
    const TEcho FEcho;
    const TLogRotation FRotation;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TLogEntry> FQueue;
    std::uint64_t FAdded = 0;
    std::uint64_t FHandled = 0;
    // Lines up to here are wanted now: Flush ends the gathering early.
    std::uint64_t FWanted = 0;
    // The writer sleeps until a line comes; only then does a line wake it.
    bool FIdle = false;
    bool FStopping = false;
    // The thread has ended; lines added after that are never handled.
    bool FEnded = false;
    // Last: started when everything above is ready.
    std::thread FThread;
};
