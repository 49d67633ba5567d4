#pragma once
// The ticker strip along the top of the screen, drawn every frame whatever the
// tab: one cell per watched symbol with its last price and 24-hour change (the
// chart symbol highlighted, cells reordered by dragging, arrows when they do not
// fit), the active account with its USDT amount on the right, and "+" that opens
// the "SELECT ASSETS" picker over all USDT pairs of the exchange and every watched
// symbol (also one the exchange does not list, so it can be removed). It keeps the
// client's watch list equal to AppState's. One instance, the global `ticker_bar`;
// UI thread only, except the picker's loader (see `assets`).
#include "core/app_state.h"
#include "exchange/binance_client.h"
#include "ui/spinner.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class TickerBar {
public:
    using SelectSymbol = std::function<void(const std::string&)>;

    // Draws the strip, then the picker while it is open. `on_select` switches the chart.
    void render(BinanceClient& client, AppState& app_state, const SelectSymbol& on_select);
    void render_ticker_picker(BinanceClient& client, AppState& app_state, const SelectSymbol& on_select);

    // Called with the client's new watch list when symbols were added or removed
    // (main: the signal engine's set_watchlist). Unset: skipped.
    std::function<void(const std::vector<std::string>&)> on_watchlist_changed;

    bool picker_open = false;
    char search[64] = {};
    // The picker's list of all USDT pairs. Written by the loader thread while
    // `loading` is set; the UI thread reads and sorts it only while `loading` is clear.
    std::vector<FullTickerData> assets;
    std::atomic<bool> loaded{false};  // `assets` was fetched since the picker last opened or closed
    std::atomic<bool> loading{false}; // the loader thread runs
    int scroll_offset = 0;            // first watch-list symbol shown in the strip
    int filter = 0;                   // picker: 0 "ALL", 1 "CURRENT"
    WinUI::SpinnerStrip loading_strip; // "loading.png", set once by main

private:
    // The loader's body: the client's cached all-pairs list, checked, into `assets`.
    void ticker_picker_loader(BinanceClient& client);
    void sync_watch_list(BinanceClient& client, const AppState& app_state);
    float account_width(const std::string& name, const std::string& balance) const;
    void draw_cell(BinanceClient& client, AppState& app_state, const std::string& symbol, size_t index,
                   const std::string& chart_symbol, const SelectSymbol& on_select);
    // `problem`: the tooltip of a balance replaced by a file's problem ("" for none).
    void draw_account(const std::string& name, const std::string& balance, const std::string& problem) const;
    void close_picker_popup();
    void draw_picker_header() const;
    void draw_picker_controls();
    void draw_assets_table(BinanceClient& client, AppState& app_state, const SelectSymbol& on_select);

    std::vector<int> shown_rows_; // reused each frame: indexes of `assets` that pass the filters
    std::vector<std::string> missing_rows_; // reused each frame: watched symbols `assets` lacks, shown first
    bool stale_ = false;          // this frame: the stream is not live, prices are the last received
};
