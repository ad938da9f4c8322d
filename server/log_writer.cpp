#include "server/log_writer.h"

#include "server/display_texts.h"
#include "server/log_file.h"

#include <algorithm>
#include <iterator>
#include <utility>

std::string RotatedLogFileName(const std::string& fileName, int n) {
    const std::size_t slash = fileName.find_last_of("/\\");
    const std::size_t dot = fileName.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::size_t at = hasExtension ? dot : fileName.size();
    return fileName.substr(0, at) + "." + std::to_string(n) + fileName.substr(at);
}

TLogWriter::TLogWriter(std::string fileName, std::string timeSeparator, TEcho echo,
                       TLogRotation rotation)
    : FFileName(std::move(fileName)), FTimeSeparator(std::move(timeSeparator)),
      FEcho(std::move(echo)), FRotation(rotation), FThread([this] { Run(); }) {}

TLogWriter::~TLogWriter() {
    Stop();
}

void TLogWriter::Add(std::vector<TLogEntry>& entries) {
    if (!FEcho)
        std::erase_if(entries, [](const TLogEntry& entry) { return !entry.ToFile; });
    if (entries.empty())
        return;
    bool wake = false;
    {
        std::lock_guard lock(FLock);
        FQueue.insert(FQueue.end(), std::make_move_iterator(entries.begin()),
                      std::make_move_iterator(entries.end()));
        FAdded += entries.size();
        // While it gathers, the writer needs no wake-up: no system call here.
        wake = FIdle;
        FIdle = false;
    }
    entries.clear();
    if (wake)
        FChanged.notify_all();
}

void TLogWriter::Add(const TLocalTime& time, std::string message, bool toFile) {
    std::vector<TLogEntry> entries;
    entries.push_back(TLogEntry{time, std::move(message), toFile});
    Add(entries);
}

void TLogWriter::Flush() {
    std::unique_lock lock(FLock);
    const std::uint64_t target = FAdded;
    FWanted = std::max(FWanted, target);
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FHandled >= target || FEnded; });
}

void TLogWriter::Stop() {
    {
        std::lock_guard lock(FLock);
        if (FStopping)
            return;
        FStopping = true;
    }
    FChanged.notify_all();
    FThread.join();
}

void TLogWriter::Run() {
    std::vector<TLogEntry> batch;
    std::unique_lock lock(FLock);
    for (;;) {
        FIdle = FQueue.empty();
        FChanged.wait(lock, [this] { return !FQueue.empty() || FStopping; });
        FIdle = false;
        if (FQueue.empty()) {
            // Stopping, and everything is handled.
            FEnded = true;
            FChanged.notify_all();
            return;
        }
        FChanged.wait_for(lock, GatherTime, [this] { return FStopping || FWanted > FHandled; });
        batch.swap(FQueue);
        lock.unlock();
        WriteBatch(batch);
        const std::size_t handled = batch.size();
        batch.clear();
        lock.lock();
        FHandled += handled;
        FChanged.notify_all();
    }
}

void TLogWriter::WriteBatch(const std::vector<TLogEntry>& batch) {
    // Each line is made once, in place, and copied to the echo from there:
    // no text of its own per line.
    constexpr std::size_t TypicalLine = 80;
    std::string fileText;
    std::string echoText;
    fileText.reserve(batch.size() * TypicalLine);
    if (FEcho)
        echoText.reserve(batch.size() * TypicalLine);
    for (const TLogEntry& entry : batch) {
        if (!entry.ToFile) {
            if (FEcho) {
                AppendLogLine(echoText, entry.Time, FTimeSeparator, entry.Message);
                echoText += '\n';
            }
            continue;
        }
        const std::size_t start = fileText.size();
        AppendLogLine(fileText, entry.Time, FTimeSeparator, entry.Message);
        if (FEcho) {
            echoText.append(fileText, start);
            echoText += '\n';
        }
        fileText += "\r\n";
    }
    if (!fileText.empty()) {
        RotateBefore(fileText.size());
        AppendToLogFile(FFileName, fileText);
    }
    if (!echoText.empty()) {
        try {
            FEcho(echoText);
        } catch (...) {
            // Like the file, the echo never fails outwards.
        }
    }
}

void TLogWriter::RotateBefore(std::size_t batchBytes) {
    const std::uint64_t size = LogFileSize(FFileName);
    // An empty file takes any batch whole, however big: lines are never split.
    if (size == 0 || size + batchBytes <= FRotation.MaxBytes)
        return;
    if (FRotation.Keep <= 0) {
        RemoveLogFile(FFileName);
        return;
    }
    // Move the old files up only as far as the first free name: after a
    // rename of the current file failed, the next try drops nothing more.
    int free = 1;
    while (free < FRotation.Keep && LogFileExists(RotatedLogFileName(FFileName, free)))
        ++free;
    for (int n = free; n > 1; --n)
        if (!RenameLogFile(RotatedLogFileName(FFileName, n - 1), RotatedLogFileName(FFileName, n)))
            return;
    // When this fails (the file open elsewhere on Windows, a read-only
    // folder), the batch goes to the current file and the next batch tries again.
    RenameLogFile(FFileName, RotatedLogFileName(FFileName, 1));
}
