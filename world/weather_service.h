#pragma once
// The current weather of one place at a time, fetched on a worker thread that
// the service owns (started with the first request, joined by the destructor).
// A request made while another runs is not dropped: it waits, the running one's
// answer is thrown away, and the newest place is fetched next, so the answer
// shown always belongs to the place asked for last.
#include "world/https_fetch.h"
#include "world/weather.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

class WeatherService {
public:
    // What the panel shows, copied under the service's lock.
    struct Snapshot {
        bool busy = false;  // a request runs or waits
        bool valid = false; // `report` answers the last request
        WeatherReport report; // the last stored answer (kept until the next one)
    };

    WeatherService() = default;
    ~WeatherService(); // aborts a request in progress and joins the worker
    WeatherService(const WeatherService&) = delete;
    WeatherService& operator=(const WeatherService&) = delete;

    FetchEndpoint source{kWeatherHost}; // set before the first request

    // Asks for the weather at a point; returns at once (UI thread).
    void request(double lat, double lon);
    Snapshot snapshot() const;
    std::string last_error() const;

private:
    void run();

    HttpsFetcher fetcher_;           // the worker's
    std::thread worker_;             // started by the first request (UI thread), joined by the destructor
    mutable std::mutex mutex_;       // guards everything below
    std::condition_variable wake_;   // a request or the stop
    std::optional<std::pair<double, double>> pending_; // lat, lon not yet taken by the worker
    bool running_ = false;           // the worker is fetching
    bool stopping_ = false;
    bool valid_ = false;
    WeatherReport report_;
    std::string error_;
};
