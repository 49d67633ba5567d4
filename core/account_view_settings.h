#pragma once
// The view settings each account keeps for itself. The active account's copy lives
// in AppState while it is active and goes back to the Account when another one
// becomes active, so both hold them through this one record: a setting added here
// travels both ways without another line of copying.
#include <map>
#include <string>
#include <vector>

struct AccountViewSettings {
    std::string symbol = "BTCUSDT";
    std::string interval = "15m";
    std::vector<std::string> watch_list = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"};
    bool barman_view = false;
    int prism_log_level = 1; // 0 INF, 1 DBG, 2 TRC
    bool dont_ask_run = false;
    bool dont_ask_stop = false;
    bool dont_ask_cancel = false;
    std::map<std::string, double> grouping_steps;
    std::string prism_asset_filter;
    int prism_tf_filter = 0;
    int prism_dir_filter = 0;
    int prism_status_filter = 0;
    std::string barman_asset_filter;
    int barman_tf_filter = 0;
    int barman_dir_filter = 0;

    bool operator==(const AccountViewSettings&) const = default;
};
