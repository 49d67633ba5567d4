/*
 * Runs weather requests on a worker thread: request stores the newest point in pending_ and starts
 * the worker once, and run takes that point under the lock, fetches and parses without it, then
 * stores the report only if no newer point has arrived. Snapshot and last_error copy state under
 * the same lock. The destructor sets stopping_, wakes the worker and calls abort on the fetcher
 * before joining.
 */
#include "world/weather_service.h"

WeatherService::~WeatherService()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    fetcher_.abort();
    if (worker_.joinable())
        worker_.join();
}

void WeatherService::request(double lat, double lon)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = std::make_pair(lat, lon);
        // The old report_ stays in place; only its claim to answer the current request is cleared.
        valid_ = false;
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

WeatherService::Snapshot WeatherService::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Busy also counts a waiting point, and the worker clears pending_ and sets running_ under one
    // lock, so busy never falsely reads false in between.
    return Snapshot{running_ || pending_.has_value(), valid_, report_};
}

std::string WeatherService::last_error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void WeatherService::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
        if (stopping_)
            return;
        const auto [lat, lon] = *pending_;
        pending_.reset();
        running_ = true;
        const FetchEndpoint endpoint = source;
        // The fetch runs unlocked so request and snapshot do not wait on the network.
        lock.unlock();

        const FetchResult answer = fetcher_.get(endpoint, weather_target(lat, lon));
        const std::optional<WeatherReport> report = answer.ok ? parse_weather(answer.body) : std::nullopt;

        lock.lock();
        running_ = false;
        // error_ is only written on failure, so it keeps the last failure text after later
        // successes.
        if (!answer.ok)
            error_ = answer.error;
        // An answer overtaken by a newer request is not shown for the newer place.
        if (report && !pending_) {
            report_ = *report;
            valid_ = true;
        }
    }
}
