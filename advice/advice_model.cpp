/*
 * Loads the model file on a loader thread through AIBridge::init and publishes Loading, then Ready
 * or Failed, in status_. The owner polls status() and reads failure() or bridge() after that. The
 * destructor raises cancel_, which the bridge polls while the file loads, and joins the loader.
 */
#include "advice/advice_model.h"

#include <filesystem>
#include <system_error>

AdviceModel::~AdviceModel()
{
    cancel_.store(true, std::memory_order_release);
    if (loader_.joinable())
        loader_.join();
}

void AdviceModel::start(const std::string& data_dir, int threads)
{
    // Runs once only: after any status change, or while a loader thread exists, later calls return
    // at once.
    if (status() != Status::Absent || loader_.joinable())
        return;
    const std::string path = data_dir + kFileName;
    std::error_code error;
    // A missing file or a filesystem error leaves the status Absent, with no failure text.
    if (!std::filesystem::exists(path, error))
        return;
    status_.store(Status::Loading, std::memory_order_release);
    try {
        loader_ = std::thread([this, path, threads] {
            const bool loaded = bridge_.init(path, threads, &cancel_);
            if (!loaded)
                failure_ = bridge_.load_error();
            // failure_ is written before this release store, so an owner that reads Failed through
            // status() also sees the reason.
            status_.store(loaded ? Status::Ready : Status::Failed, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // Constructing a std::thread throws std::system_error when no thread can be started.
        failure_ = "no thread could be started to load it";
        status_.store(Status::Failed, std::memory_order_release);
    }
}

std::string AdviceModel::failure() const
{
    return status() == Status::Failed ? failure_ : std::string();
}
