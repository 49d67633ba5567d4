#pragma once
// Holds a client's paper-file writer with a save of another file, so that what
// waits for the writer (a paper account's read, the saves queued after it) waits
// until the test lets it go.
#include "exchange/binance_client.h"
#include "exchange/paper_files.h"

#include <future>
#include <string>

// Queues the holding save (it writes "x" to `blocker_path`); the writer goes on
// once the returned promise is set.
inline std::promise<void> hold_writer(BinanceClient& client, const std::string& blocker_path)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    PaperSaveQueue::Job blocker;
    blocker.path = blocker_path;
    blocker.sequence = PaperFiles::next_save_sequence();
    blocker.text = [released] {
        released.wait();
        return std::string("x");
    };
    client.paper_saves.submit(std::move(blocker));
    return release;
}
