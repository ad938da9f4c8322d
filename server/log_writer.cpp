#include "server/log_writer.h"

#include "server/display_texts.h"
#include "server/log_file.h"

#include <utility>

TLogWriter::TLogWriter(std::string fileName, std::string timeSeparator, TEcho echo)
    : FFileName(std::move(fileName)), FTimeSeparator(std::move(timeSeparator)),
      FEcho(std::move(echo)), FThread([this] { Run(); }) {}

TLogWriter::~TLogWriter() {
    Stop();
}

void TLogWriter::Add(const TLocalTime& time, std::string message, bool toFile) {
    if (!toFile && !FEcho)
        return;
    {
        std::lock_guard lock(FLock);
        FQueue.push_back(TEntry{time, std::move(message), toFile});
        ++FAdded;
    }
    FChanged.notify_all();
}

void TLogWriter::Flush() {
    std::unique_lock lock(FLock);
    const std::uint64_t target = FAdded;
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
    std::vector<TEntry> batch;
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return !FQueue.empty() || FStopping; });
        if (FQueue.empty()) {
            // Stopping, and everything is handled.
            FEnded = true;
            FChanged.notify_all();
            return;
        }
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

void TLogWriter::WriteBatch(const std::vector<TEntry>& batch) {
    std::string fileText;
    std::string echoText;
    for (const TEntry& entry : batch) {
        const std::string line = FormatLogLine(entry.Time, FTimeSeparator, entry.Message);
        if (entry.ToFile) {
            fileText += line;
            fileText += "\r\n";
        }
        if (FEcho) {
            echoText += line;
            echoText += '\n';
        }
    }
    if (!fileText.empty())
        AppendToLogFile(FFileName, fileText);
    if (!echoText.empty()) {
        try {
            FEcho(echoText);
        } catch (...) {
            // Like the file, the echo never fails outwards.
        }
    }
}
