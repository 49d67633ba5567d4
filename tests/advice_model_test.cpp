// ctest-libs: advice core
// ctest-labels: tsan asan
// The data folder's advice model: loaded on its own thread only when the file is
// there, with the reason kept when it does not load.
#include "advice/advice_model.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_llama_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Status = AdviceModel::Status;

// Polls until the model has left the loading state (the test fails after a generous time-out).
Status settled(const AdviceModel& model)
{
    for (int i = 0; i < 6000 && model.status() == Status::Loading; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return model.status();
}

std::string data_dir(const TempDir& dir) { return dir.file(""); }

TEST(AdviceModel, WithoutTheFileNothingIsLoaded)
{
    TempDir dir;
    AdviceModel model;
    model.start(data_dir(dir), TinyLlamaModel::kThreads);
    EXPECT_EQ(model.status(), Status::Absent);
    EXPECT_EQ(model.failure(), "");
    EXPECT_FALSE(model.bridge().is_ready());
}

TEST(AdviceModel, TheFileLoadsOffTheCallingThreadAndThenAnswers)
{
    TempDir dir;
    TinyLlamaModel::Options options;
    options.favoured_token = TinyLlamaModel::token_id("H", options);
    ASSERT_TRUE(TinyLlamaModel::write(dir.file(AdviceModel::kFileName), options));
    AdviceModel model;
    model.start(data_dir(dir), TinyLlamaModel::kThreads);
    EXPECT_NE(model.status(), Status::Absent);
    ASSERT_EQ(settled(model), Status::Ready);
    EXPECT_EQ(model.failure(), "");

    std::mutex mutex;
    std::condition_variable ended;
    std::string text;
    bool done = false;
    model.bridge().generate("Hello", [&](const std::string& piece) {
        std::lock_guard lock(mutex);
        text += piece;
        done = done || piece.empty();
        ended.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of('H'), std::string::npos) << text;
}

TEST(AdviceModel, ADamagedFileFailsWithItsReason)
{
    TempDir dir;
    dir.write(AdviceModel::kFileName, "not a model at all");
    AdviceModel model;
    model.start(data_dir(dir), TinyLlamaModel::kThreads);
    ASSERT_EQ(settled(model), Status::Failed);
    EXPECT_EQ(model.failure(), "invalid magic characters: 'not ', expected 'GGUF'");
    EXPECT_FALSE(model.bridge().is_ready());
}

TEST(AdviceModel, DestroyedWhileLoadingItEndsCleanly)
{
    TempDir dir;
    ASSERT_TRUE(TinyLlamaModel::write(dir.file(AdviceModel::kFileName)));
    for (int i = 0; i < 3; ++i) {
        auto model = std::make_unique<AdviceModel>();
        model->start(data_dir(dir), TinyLlamaModel::kThreads);
        model.reset(); // cancels or waits for the load; either way the loader is joined
    }
}

} // namespace
