#pragma once
// Downloads and reads the map data on a thread of its own. Each list (the countries
// with their arcs, the cities) is published once, when a download of it was read:
// before that its accessor gives an empty list and only the loader touches it,
// after that it never changes again and any thread may read it without a lock. A
// part that failed is asked again by retry(), which the window calls on its
// back-off while it is shown.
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

    // Starts the first attempt: both files are fetched and read, each on its own
    // (a failed one leaves its list empty), then loaded() becomes true whatever
    // the outcome. Later calls do nothing.
    void start();
    // UI thread: after a finished attempt that left a part missing, starts another
    // for the missing parts; false (nothing started) otherwise.
    bool retry();
    // Reads the two texts on the calling thread and publishes them (tests and
    // benchmarks); does nothing once started.
    void load_from_text(std::string_view countries_text, std::string_view cities_text);

    bool loaded() const { return loaded_.load(std::memory_order_acquire); }
    // Both lists were read.
    bool complete() const { return countries_ready_.load(std::memory_order_acquire) && cities_ready_.load(std::memory_order_acquire); }
    // An attempt is running.
    bool attempting() const { return attempting_.load(std::memory_order_acquire); }
    // Attempts finished so far (a window keeps what it derived from the lists until this changes).
    int attempts() const { return attempts_.load(std::memory_order_acquire); }
    // The lists; empty until their download was read, unchanging after.
    const std::vector<CountryData>& countries() const;
    const std::vector<MapArc>& arcs() const;
    const std::vector<MapPoint>& cities() const;
    // Why the last attempt left a part missing ("" when none failed): the fetch's
    // error, or what was wrong with a body that was fetched but could not be read.
    std::string last_error() const;

private:
    void run(bool want_countries, bool want_cities);
    void note_error(const std::string& text);

    HttpsFetcher fetcher_;     // the thread of the running attempt's
    std::thread thread_;       // UI thread starts and joins it
    bool started_ = false;     // UI thread only
    CountryMap map_;           // written by an attempt before countries_ready_, read-only after
    std::vector<MapPoint> cities_; // likewise, before cities_ready_
    std::atomic<bool> countries_ready_{false};
    std::atomic<bool> cities_ready_{false};
    std::atomic<bool> loaded_{false};
    std::atomic<bool> attempting_{false};
    std::atomic<int> attempts_{0};
    mutable std::mutex error_mutex_;
    std::string error_;        // guarded by error_mutex_
};
