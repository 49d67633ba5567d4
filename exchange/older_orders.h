#pragma once
// The order history's older orders, read only when the user asks for them: the
// parts of the current account's file (OrderArchive), newest first, one part per
// request, on a background thread of the client. Their orders follow the
// account's own list, each order shown once (the list's copy, else the newest
// part's), so a part repeated by an interrupted split shows nothing twice.
#include "exchange/binance_client.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OlderOrders {
public:
    OlderOrders();

    // UI thread, each frame the history is drawn: follows the client's parts.
    // Another account or a changed set of parts starts over; what a read still
    // running brings is then dropped.
    void follow(BinanceClient& client);
    // Starts reading the next part; false when none is left or one is being read.
    bool read_next(BinanceClient& client);

    struct Status {
        size_t rows = 0;       // older orders read so far
        size_t parts_left = 0; // parts not read yet
        bool reading = false;
        std::string problem; // what could not be read ("" when everything could)
        std::vector<std::string> unreadable; // file names of the parts not read whole, in read order
    };
    // The problem line naming the parts not read whole: each of the first kNamedParts,
    // then how many more; "" for none.
    static constexpr size_t kNamedParts = 3;
    static std::string problem_text(const std::vector<std::string>& unreadable);
    Status status() const;
    // Appends rows [from, to) of the older orders read so far to `out`.
    void copy_rows(size_t from, size_t to, std::vector<Order>& out) const;

private:
    struct State;
    static void read_part(const std::shared_ptr<State>& state, const std::string& path, bool tags, uint64_t generation,
                          std::vector<std::pair<std::string, int64_t>> list_keys);

    std::shared_ptr<State> state_; // shared with the reading thread
    uint64_t parts_version_ = 0;   // UI thread: the client's parts last followed
};
