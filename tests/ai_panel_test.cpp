// ctest-libs: windows advice test_support
// The AI advice panel drawn headless: where its two windows sit, the interval combo,
// and the "Ask AI Advice" button driving a real tiny model to a streamed answer.
#include "advice/advice_text.h"
#include "tests/support/headless_imgui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_llama_model.h"
#include "windows/market/ai_panel.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

constexpr float kW = 1280.0f, kH = 800.0f;

std::vector<Candle> candles(int n)
{
    std::vector<Candle> list;
    for (int i = 0; i < n; ++i)
        list.push_back(Candle{int64_t(i) * 60000, 1.0, 1.0, 1.0, 1.0, 1.0});
    return list;
}

void expect_vec(ImVec2 actual, ImVec2 expected)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
}

std::string advice()
{
    std::lock_guard lock(ai_advice_mtx);
    return ai_advice;
}

class AIPanelTest : public testing::Test {
protected:
    AIPanelTest() : ui(options()) { ui.mouse_move(ImVec2(600, 400)); }
    ~AIPanelTest() override { ai.stop(); }

    static HeadlessImGui::Options options()
    {
        HeadlessImGui::Options o;
        o.display_size = ImVec2(kW, kH);
        return o;
    }
    std::function<void()> draw()
    {
        return [this] {
            panel.render(42.5f, "4h", [this](const std::string& i) { picked.push_back(i); }, ai, chart, false);
        };
    }
    void load_model_favouring(const char* token)
    {
        TinyLlamaModel::Options o;
        o.favoured_token = TinyLlamaModel::token_id(token, o);
        ASSERT_TRUE(TinyLlamaModel::write(dir.file("m.gguf"), o));
        ASSERT_TRUE(ai.init(dir.file("m.gguf"), TinyLlamaModel::kThreads));
    }
    ImVec2 ask_button() const
    {
        const ImGuiWindow* w = ui.find_window("AI Assistant");
        return ImVec2(w->DC.CursorStartPos.x + 10, w->DC.CursorStartPos.y + 8);
    }
    // Draws frames until the answer has ended (as the application keeps drawing).
    bool frames_until_answered()
    {
        for (int i = 0; i < 6000 && ai_is_thinking.load(); ++i) {
            ui.frame(draw());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ui.frame(draw());
        return !ai_is_thinking.load();
    }

    HeadlessImGui ui;
    TempDir dir;
    AIBridge ai;
    ControlPanel panel;
    std::vector<Candle> chart;
    std::vector<std::string> picked;
};

TEST_F(AIPanelTest, WindowsArePlacedAndSizedEveryFrame)
{
    ui.frames(2, draw());
    const ImGuiWindow* controls = ui.find_window("Controls");
    const ImGuiWindow* assistant = ui.find_window("AI Assistant");
    ASSERT_TRUE(controls && assistant);
    expect_vec(controls->Pos, ImVec2(10, 10));
    expect_vec(assistant->Pos, ImVec2(10, kH - 150));
    expect_vec(assistant->Size, ImVec2(kW - 20, 140));
}

TEST_F(AIPanelTest, TheIntervalComboStartsAtOneHourAndReportsAPick)
{
    ui.frame(draw());
    const ImGuiWindow* inner = nullptr;
    for (const ImGuiWindow* w : ui.context()->Windows)
        if (std::string(w->Name).rfind("Controls/ControlInner", 0) == 0)
            inner = w;
    ASSERT_NE(inner, nullptr);
    expect_vec(inner->Size, ImVec2(500, 60));
    ui.click(ImVec2(inner->Pos.x + 40, inner->Pos.y + 15 + 8), draw());
    ui.frame(draw()); // the list settles where it is drawn
    ASSERT_TRUE(ui.popup_open("##Combo_00"));
    const ImGuiWindow* list = ui.find_window("##Combo_00");
    const float row = ImGui::GetFontSize() + ui.context()->Style.ItemSpacing.y;
    ui.click(ImVec2(list->DC.CursorStartPos.x + 10, list->DC.CursorStartPos.y + 5 * row + row / 2), draw());
    EXPECT_EQ(picked, std::vector<std::string>{"4h"});
}

TEST_F(AIPanelTest, TheButtonAsksOnlyWithMoreThanTenCandlesAndWhileIdle)
{
    load_model_favouring("B");
    {
        std::lock_guard lock(ai_advice_mtx);
        ai_advice = "before";
    }
    chart = candles(10);
    ui.frame(draw());
    ui.click(ask_button(), draw());
    EXPECT_EQ(advice(), "before");
    EXPECT_FALSE(ai_is_thinking.load());

    ai_is_thinking = true; // an answer is streaming
    chart = candles(11);
    ui.click(ask_button(), draw());
    EXPECT_EQ(advice(), "before");
    ai_is_thinking = false;

    ui.click(ask_button(), draw());
    ASSERT_TRUE(frames_until_answered());
    const std::string text = advice();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of('B'), std::string::npos) << text;
}

TEST_F(AIPanelTest, WithoutAModelThePanelShowsAnErrorAndIsReadyAgain)
{
    chart = candles(11);
    ui.frame(draw());
    ui.click(ask_button(), draw());
    ASSERT_TRUE(frames_until_answered());
    EXPECT_EQ(advice(), AIBridge::kErrorNotReady);
}

} // namespace
