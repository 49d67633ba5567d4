// ctest-libs: windows advice test_support
// The AI advice panel drawn headless: shown only with a model file in the data
// folder, placed clear of the chart and the desk, the interval combo, and the
// "Ask AI Advice" button driving a real tiny model to a streamed answer.
#include "advice/advice_text.h"
#include "tests/support/disabled_look.h"
#include "tests/support/headless_imgui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_llama_model.h"
#include "windows/market/ai_panel.h"
#include "windows/market/market_tab_layout.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

constexpr float kW = 1920.0f, kH = 1080.0f;
using Status = AdviceModel::Status;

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

struct Rect {
    float x, y, w, h;
    bool overlaps(const Rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
    bool inside(const Rect& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
};

// The two windows' rectangles for a placement (the controls box with its padding).
std::pair<Rect, Rect> panel_rects(const AIPanelLayout::Placement& p, float s)
{
    return {Rect{p.controls_pos.x, p.controls_pos.y, p.controls_width + 10 * s, 70 * s},
            Rect{p.assistant_pos.x, p.assistant_pos.y, p.assistant_size.x, p.assistant_size.y}};
}

// Where the panel may not go: the side bar, the ticker bar, the chart's first-use
// rectangle and a desk of its first-use size to the chart's right or below it.
TEST(AIPanelLayout, ClearOfTheBarsTheChartAndADeskBesideOrBelowIt)
{
    struct Case {
        ImVec2 display;
        float scale;
    };
    for (const Case& c : {Case{{1920, 1080}, 1.0f}, Case{{2560, 1440}, 1.0f}, Case{{2880, 1620}, 1.5f},
                          Case{{3840, 2160}, 2.0f}, Case{{1680, 1050}, 1.0f}}) {
        const float s = c.scale;
        const auto [controls, assistant] = panel_rects(AIPanelLayout::place(ImVec2(0, 0), c.display, s), s);
        const Rect main_area{38 * s, 50 * s, c.display.x - 38 * s, c.display.y - 50 * s};
        const Rect forbidden[] = {
            {48 * s, 60 * s, 1000 * s, 600 * s},   // the chart
            {1058 * s, 60 * s, 320 * s, 600 * s},  // a desk to its right, as tall as the chart
            {48 * s, 670 * s, 1000 * s, 430 * s},  // a desk below it, as wide as the chart
        };
        for (const Rect& r : {controls, assistant}) {
            EXPECT_TRUE(r.inside(main_area)) << c.display.x << "x" << c.display.y;
            for (const Rect& f : forbidden)
                EXPECT_FALSE(r.overlaps(f)) << c.display.x << "x" << c.display.y << " at " << r.x << "," << r.y;
        }
        EXPECT_FALSE(controls.overlaps(assistant));
        EXPECT_GE(assistant.h, 140 * s);
    }

    // 1920 x 1080: the corner below and right of the chart, the assistant filling it.
    const auto p = AIPanelLayout::place(ImVec2(0, 0), ImVec2(kW, kH), 1.0f);
    expect_vec(p.controls_pos, ImVec2(1058, 670));
    expect_vec(p.assistant_pos, ImVec2(1058, 740));
    expect_vec(p.assistant_size, ImVec2(852, 330));
    // The viewport's own corner moves everything with it.
    expect_vec(AIPanelLayout::place(ImVec2(100, 20), ImVec2(kW, kH), 1.0f).controls_pos, ImVec2(1158, 690));
}

// Screens without room in that corner: the panel goes below a desk beside the
// (narrowed) chart, as wide as the desk's column, still clear of both first-use places.
TEST(AIPanelLayout, OnSmallerScreensBelowTheDeskBesideTheChart)
{
    for (const ImVec2 display : {ImVec2(1280, 720), ImVec2(1280, 800), ImVec2(1366, 768)}) {
        for (const float desk_w : {320.0f, 485.0f, 516.0f}) {
            SCOPED_TRACE(testing::Message() << display.x << "x" << display.y << ", desk " << desk_w);
            const auto p = AIPanelLayout::place(ImVec2(0, 0), display, 1.0f, desk_w);
            const auto first = MarketTabLayout::first_use(display.x, display.y, 1.0f, desk_w);
            const auto [controls, assistant] = panel_rects(p, 1.0f);
            const Rect main_area{38, 50, display.x - 38, display.y - 50};
            for (const Rect& r : {controls, assistant}) {
                EXPECT_TRUE(r.inside(main_area)) << r.x << "," << r.y << " " << r.w << "x" << r.h;
                for (const auto& f : {first.market, first.desk})
                    EXPECT_FALSE(r.overlaps(Rect{f.x, f.y, f.w, f.h})) << r.x << "," << r.y;
            }
            EXPECT_FLOAT_EQ(controls.x, first.desk.x);
            EXPECT_GE(assistant.h, 140.0f);
        }
    }
}

// A display too small for both: the panel moves up and left as far as it must and no
// further, never over the bars, with the assistant at its smallest.
TEST(AIPanelLayout, OnATinyDisplayThePanelStaysInsideTheMainArea)
{
    const auto p = AIPanelLayout::place(ImVec2(0, 0), ImVec2(800, 600), 1.0f);
    const auto [controls, assistant] = panel_rects(p, 1.0f);
    EXPECT_GE(controls.x, 48.0f);
    EXPECT_GE(controls.y, 60.0f);
    EXPECT_GE(assistant.w, 510.0f);
    EXPECT_GE(assistant.h, 140.0f);
    expect_vec(p.controls_pos, ImVec2(280, 380));
}

TEST(AIPanelStatusLine, SaysLoadingOrWhyTheModelFailedInOneLine)
{
    EXPECT_EQ(ControlPanel::status_line(Status::Loading, ""), ControlPanel::kLoadingText);
    EXPECT_EQ(ControlPanel::status_line(Status::Failed, "failed to read magic\nand more"),
              std::string(ControlPanel::kFailedPrefix) + "failed to read magic and more");
    EXPECT_EQ(ControlPanel::status_line(Status::Ready, ""), "");
}

class AIPanelTest : public testing::Test {
protected:
    AIPanelTest() : ui(options()) { ui.mouse_move(ImVec2(600, 400)); }
    ~AIPanelTest() override { model.bridge().stop(); }

    static HeadlessImGui::Options options()
    {
        HeadlessImGui::Options o;
        o.display_size = ImVec2(kW, kH);
        return o;
    }
    std::function<void()> draw()
    {
        return [this] {
            panel.render(42.5f, "4h", [this](const std::string& i) { picked.push_back(i); }, model, chart, false);
        };
    }
    // Puts a tiny model favouring `token` in the data folder and loads it as at start-up.
    void start_with_model_favouring(const char* token)
    {
        TinyLlamaModel::Options o;
        o.favoured_token = TinyLlamaModel::token_id(token, o);
        ASSERT_TRUE(TinyLlamaModel::write(dir.file(AdviceModel::kFileName), o));
        start_and_settle();
    }
    void start_and_settle()
    {
        model.start(dir.file(""), TinyLlamaModel::kThreads);
        for (int i = 0; i < 6000 && model.status() == Status::Loading; ++i) {
            ui.frame(draw()); // the frame goes on while the model loads
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ui.frame(draw());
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
    void set_advice(const std::string& text)
    {
        std::lock_guard lock(ai_advice_mtx);
        ai_advice = text;
    }

    HeadlessImGui ui;
    TempDir dir;
    AdviceModel model;
    ControlPanel panel;
    std::vector<Candle> chart;
    std::vector<std::string> picked;
};

TEST_F(AIPanelTest, WithoutAModelFileThePanelIsNotDrawn)
{
    start_and_settle();
    ui.frames(2, draw());
    EXPECT_FALSE(ui.window_active("Controls"));
    EXPECT_FALSE(ui.window_active("AI Assistant"));
}

TEST_F(AIPanelTest, WithAModelFileTheWindowsArePlacedAndSizedEveryFrame)
{
    start_with_model_favouring("B");
    ASSERT_EQ(model.status(), Status::Ready);
    ui.frames(2, draw());
    ASSERT_TRUE(ui.window_active("Controls") && ui.window_active("AI Assistant"));
    const auto place = AIPanelLayout::place(ImVec2(0, 0), ImVec2(kW, kH), 1.0f);
    expect_vec(ui.find_window("Controls")->Pos, place.controls_pos);
    expect_vec(ui.find_window("AI Assistant")->Pos, place.assistant_pos);
    expect_vec(ui.find_window("AI Assistant")->Size, place.assistant_size);
}

TEST_F(AIPanelTest, ADamagedModelFileShowsWhyAndTheButtonAsksNothing)
{
    dir.write(AdviceModel::kFileName, "GGUF but nothing else");
    start_and_settle();
    ASSERT_EQ(model.status(), Status::Failed);
    ASSERT_TRUE(ui.window_active("AI Assistant"));
    const std::string line = ControlPanel::status_line(model.status(), model.failure());
    EXPECT_EQ(line.rfind(ControlPanel::kFailedPrefix, 0), 0u) << line;
    EXPECT_GT(line.size(), std::string(ControlPanel::kFailedPrefix).size());

    set_advice("before");
    chart = candles(11);
    ui.click(ask_button(), draw());
    EXPECT_FALSE(ai_is_thinking.load());
    EXPECT_EQ(advice(), "before");
    // Drawn with the kit's one disabled look; the status line below it and its tooltip say why.
    EXPECT_TRUE(drawn_within(ui.draw_data(), disabled_face(), ui.find_window("AI Assistant")->Rect()));
    EXPECT_TRUE(ui.tooltip_visible());
}

TEST_F(AIPanelTest, TheIntervalComboStartsAtOneHourAndReportsAPick)
{
    start_with_model_favouring("B");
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

// Until it can ask, the button is drawn disabled and its tooltip says why.
TEST_F(AIPanelTest, TheButtonAsksOnlyWithMoreThanTenCandlesAndWhileIdle)
{
    start_with_model_favouring("B");
    set_advice("before");
    const auto expect_refused = [&] {
        EXPECT_EQ(advice(), "before");
        EXPECT_TRUE(ui.tooltip_visible());
        EXPECT_TRUE(drawn_within(ui.draw_data(), disabled_face(), ui.find_window("AI Assistant")->Rect()));
    };
    chart = candles(10);
    ui.frame(draw());
    ui.click(ask_button(), draw());
    expect_refused();
    EXPECT_FALSE(ai_is_thinking.load());

    ai_is_thinking = true; // an answer is streaming
    chart = candles(11);
    ui.click(ask_button(), draw());
    expect_refused();
    ai_is_thinking = false;
    ui.frame(draw());
    EXPECT_FALSE(drawn_within(ui.draw_data(), disabled_face(), ui.find_window("AI Assistant")->Rect()));

    chart = candles(80);
    ui.click(ask_button(), draw());
    ASSERT_TRUE(frames_until_answered());
    const std::string text = advice();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of('B'), std::string::npos) << text;
}

} // namespace
