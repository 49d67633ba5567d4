#pragma once
// Downloads and reads the map data once, on a thread of its own, and publishes it
// through `loaded()`: before it the lists are the loader's, after it they never
// change again and any thread may read them without a lock.
#include "world/https_fetch.h"
#include "world/map_data.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MapSource {
    FetchEndpoint server{"raw.githubusercontent.com"}; // the raw-file host of the data set's repository
    std::string countries_target = "/nvkelso/natural-earth-vector/master/geojson/ne_110m_admin_0_countries.geojson";
    std::string cities_target = "/nvkelso/natural-earth-vector/master/geojson/ne_110m_populated_places.geojson";
};

class MapLoader {
public:
    MapLoader() = default;
    ~MapLoader(); // aborts a download in progress and joins the thread
    MapLoader(const MapLoader&) = delete;
    MapLoader& operator=(const MapLoader&) = delete;

    MapSource source; // set before start()

    // Starts the loader thread: both files are fetched and read, each on its own
    // (a failed one leaves its list empty), then loaded() becomes true whatever
    // the outcome. There is no retry. Later calls do nothing.
    void start();
    // Reads the two texts on the calling thread and publishes them (tests and
    // benchmarks); does nothing once started.
    void load_from_text(std::string_view countries_text, std::string_view cities_text);

    bool loaded() const { return loaded_.load(std::memory_order_acquire); }
    // The lists; empty until loaded(), unchanging after.
    const std::vector<CountryData>& countries() const { return map_.countries; }
    const std::vector<MapArc>& arcs() const { return map_.arcs; }
    const std::vector<MapPoint>& cities() const { return cities_; }
    // Text of the last failed download ("" when none failed).
    std::string last_error() const;

private:
    void run();
    void note_error(const std::string& text);

    HttpsFetcher fetcher_;     // the loader thread's
    std::thread thread_;       // UI thread starts and joins it
    bool started_ = false;     // UI thread only
    CountryMap map_;           // written by the loader before loaded_, read-only after
    std::vector<MapPoint> cities_; // likewise
    std::atomic<bool> loaded_{false};
    mutable std::mutex error_mutex_;
    std::string error_;        // guarded by error_mutex_
};
