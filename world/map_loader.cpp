#include "world/map_loader.h"

MapLoader::~MapLoader()
{
    fetcher_.abort();
    if (thread_.joinable())
        thread_.join();
}

void MapLoader::start()
{
    if (started_)
        return;
    started_ = true;
    thread_ = std::thread([this] { run(); });
}

void MapLoader::load_from_text(std::string_view countries_text, std::string_view cities_text)
{
    if (started_)
        return;
    started_ = true;
    map_ = parse_countries(countries_text);
    cities_ = parse_cities(cities_text);
    loaded_.store(true, std::memory_order_release);
}

void MapLoader::run()
{
    const FetchEndpoint& endpoint = source.server;
    FetchResult countries = fetcher_.get(endpoint, source.countries_target);
    if (countries.ok)
        map_ = parse_countries(countries.body);
    else
        note_error(countries.error);
    countries = FetchResult{}; // the text is not needed any more
    const FetchResult cities = fetcher_.get(endpoint, source.cities_target);
    if (cities.ok)
        cities_ = parse_cities(cities.body);
    else
        note_error(cities.error);
    loaded_.store(true, std::memory_order_release);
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
