/*
 * Downloads both map lists on a worker thread and publishes each one through its ready flag. run
 * stores a list before setting its flag with release order, so a reader that acquires the flag
 * sees the whole list. Until then the accessors return static empty lists. retry starts a new
 * worker only after the previous one has cleared attempting_, and joins it before reusing thread_.
 */
#include "world/map_loader.h"

namespace {

// Returned before publication, so the accessors can hand out references that stay valid at any
// time.
const CountryMap kNoMap;
const std::vector<MapPoint> kNoCities;

} // namespace

MapLoader::~MapLoader()
{
    // Aborting first lets a blocked fetch return promptly instead of the join waiting out its
    // time-outs.
    fetcher_.abort();
    if (thread_.joinable())
        thread_.join();
}

void MapLoader::start()
{
    if (started_)
        return;
    started_ = true;
    attempting_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { run(true, true); });
}

bool MapLoader::retry()
{
    if (!started_ || !loaded() || attempting() || complete())
        return false;
    if (thread_.joinable())
        thread_.join(); // finished: it cleared attempting_ as its last step
    // Only the parts not yet published are fetched again, so a published list is never written a
    // second time.
    const bool countries = !countries_ready_.load(std::memory_order_acquire);
    const bool cities = !cities_ready_.load(std::memory_order_acquire);
    attempting_.store(true, std::memory_order_release);
    thread_ = std::thread([this, countries, cities] { run(countries, cities); });
    return true;
}

void MapLoader::load_from_text(std::string_view countries_text, std::string_view cities_text)
{
    if (started_)
        return;
    started_ = true;
    map_ = parse_countries(countries_text);
    cities_ = parse_cities(cities_text);
    countries_ready_.store(true, std::memory_order_release);
    cities_ready_.store(true, std::memory_order_release);
    // Counts as an attempt, so anything that watches attempts() sees the published lists.
    attempts_.fetch_add(1, std::memory_order_acq_rel);
    loaded_.store(true, std::memory_order_release);
}

const std::vector<CountryData>& MapLoader::countries() const
{
    return countries_ready_.load(std::memory_order_acquire) ? map_.countries : kNoMap.countries;
}

const std::vector<MapArc>& MapLoader::arcs() const
{
    return countries_ready_.load(std::memory_order_acquire) ? map_.arcs : kNoMap.arcs;
}

const std::vector<MapPoint>& MapLoader::cities() const
{
    return cities_ready_.load(std::memory_order_acquire) ? cities_ : kNoCities;
}

void MapLoader::run(bool want_countries, bool want_cities)
{
    const FetchEndpoint& endpoint = source.server;
    std::string error;
    if (want_countries) {
        FetchResult countries = fetcher_.get(endpoint, source.countries_target);
        if (!countries.ok) {
            error = countries.error;
        } else {
            CountryMap map = parse_countries(countries.body);
            // A successful fetch that yields no country is treated as a failure, and
            // map_text_problem gives the reason.
            if (map.countries.empty()) {
                error = map_text_problem(countries.body);
            } else {
                map_ = std::move(map);
                countries_ready_.store(true, std::memory_order_release);
            }
        }
    }
    if (want_cities) {
        const FetchResult cities = fetcher_.get(endpoint, source.cities_target);
        if (!cities.ok) {
            // When both parts fail, the cities' error replaces the countries' error, so only the
            // later one is kept.
            error = cities.error;
        } else {
            std::vector<MapPoint> list = parse_cities(cities.body);
            if (list.empty()) {
                error = map_text_problem(cities.body);
            } else {
                cities_ = std::move(list);
                cities_ready_.store(true, std::memory_order_release);
            }
        }
    }
    // Stored even when empty, which clears the previous attempt's error.
    note_error(error);
    attempts_.fetch_add(1, std::memory_order_acq_rel);
    loaded_.store(true, std::memory_order_release);
    // Cleared last, after loaded_ and attempts_, so once retry reads false the worker has finished
    // all its writes.
    attempting_.store(false, std::memory_order_release);
}

void MapLoader::note_error(const std::string& text)
{
    std::lock_guard<std::mutex> lock(error_mutex_);
    error_ = text;
}

std::string MapLoader::last_error() const
{
    std::lock_guard<std::mutex> lock(error_mutex_);
    return error_;
}
