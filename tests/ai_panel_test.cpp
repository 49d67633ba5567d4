// ctest-libs: windows advice test_support
// The AI advice panel drawn headless: shown only with a model file in the data
// folder, opened clear of the chart and the desk where they are, kept reachable and
// on screen, its place kept across a restart; the strip naming the chart's symbol
// and interval; the "Ask AI Advice" button driving a real tiny model to an answer.
#include "advice/advice_text.h"
#include "tests/support/disabled_look.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_llama_model.h"
#include "windows/market/ai_panel.h"
#include "windows/market/market_colors.h"
#include "windows/market/market_tab_layout.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

namespace WinUI {
std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << r.x << "," << r.y << " " << r.w << "x" << r.h;
}
} // namespace WinUI

namespace {

using Status = AdviceModel::Status;
using MarketTabLayout::Rect;

std::vector<Candle> candles(int n)
{
    std::vector<Candle> list;
    for (int i = 0; i < n; ++i)
        list.push_back(Candle{int64_t(i) * 60000, 1.0, 1.0, 1.0, 1.0, 1.0});
    return list;
}

std::string advice()
{
    std::lock_guard lock(ai_advice_mtx);
    return ai_advice;
}

void set_advice(const std::string& text)
{
    std::lock_guard lock(ai_advice_mtx);
    ai_advice = text;
}

bool inside(const Rect& inner, const Rect& outer) { return MarketTabLayout::covers(outer, inner); }

// The main area: right of the side bar, below the ticker bar.
Rect main_area(ImVec2 display, float s) { return {38 * s, 50 * s, display.x - 38 * s, display.y - 50 * s}; }

struct PlaceCase {
    const char* what;
    ImVec2 display;
    float scale;
    Rect chart, desk;
};

// First-use layouts and layouts the user made: the panel opens in the main area,
// clear of both windows, at least 320 x 210 (the strip and a 140-pixel assistant).
TEST(AIPanelFirstPlace, ClearOfTheChartAndTheDeskWhereTheyAreNow)
{
    std::vector<PlaceCase> cases;
    for (const auto& [w, h, s] : {std::tuple{1920.0f, 1080.0f, 1.0f}, {2560, 1440, 1}, {2880, 1620, 1.5f},
                                  {1680, 1050, 1}, {1600, 900, 1}, {1366, 768, 1}, {1280, 720, 1}, {1280, 800, 1}}) {
        const auto first = MarketTabLayout::first_use(w, h, s, 485 * s);
        cases.push_back({"first use", ImVec2(w, h), s, first.market, first.desk});
    }
    const Rect desk_first{1058, 60, 485, 430};
    cases.push_back({"enlarged chart over the desk", {1600, 900}, 1, {48, 60, 1200, 780}, desk_first});
    cases.push_back({"enlarged chart on full HD", {1920, 1080}, 1, {50, 60, 1400, 1000}, desk_first});
    cases.push_back({"desk wholly on the chart", {1920, 1080}, 1, {48, 60, 1000, 600}, {100, 100, 485, 430}});
    cases.push_back({"chart right, desk left", {1920, 1080}, 1, {700, 60, 1200, 700}, {48, 60, 485, 430}});
    cases.push_back({"desk below the chart", {1200, 1200}, 1, {48, 60, 1000, 600}, {48, 670, 485, 430}});
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " " << c.display.x << "x" << c.display.y << " chart " << c.chart
                                        << " desk " << c.desk);
        const Rect panel = AIPanelLayout::first_place(c.display, c.scale, c.chart, c.desk);
        EXPECT_TRUE(inside(panel, main_area(c.display, c.scale))) << panel;
        EXPECT_FALSE(MarketTabLayout::overlap(panel, c.chart)) << panel;
        EXPECT_FALSE(MarketTabLayout::overlap(panel, c.desk)) << panel;
        EXPECT_GE(panel.w, 320 * c.scale);
        EXPECT_GE(panel.h, 210 * c.scale);
    }

    // Full HD at first use: the corner below and right of the chart, filled.
    const auto first = MarketTabLayout::first_use(1920, 1080, 1.0f, 485);
    const Rect panel = AIPanelLayout::first_place(ImVec2(1920, 1080), 1.0f, first.market, first.desk);
    EXPECT_EQ(std::make_tuple(panel.x, panel.y, panel.w, panel.h), std::make_tuple(1058.0f, 670.0f, 852.0f, 400.0f));
    // Under the enlarged chart of 1600 x 900: right of it, below the desk.
    const Rect beside = AIPanelLayout::first_place(ImVec2(1600, 900), 1.0f, {48, 60, 1200, 780}, desk_first);
    EXPECT_EQ(std::make_tuple(beside.x, beside.y), std::make_tuple(1258.0f, 500.0f));
}

// With no room left (a chart filling the main area, or a tiny display) the panel
// takes the main area's bottom-right corner, over the other windows.
TEST(AIPanelFirstPlace, WithNoRoomLeftTheMainAreasBottomRightCorner)
{
    const Rect full = AIPanelLayout::first_place(ImVec2(1600, 900), 1.0f, {40, 52, 1558, 846}, {1058, 60, 485, 430});
    EXPECT_EQ(std::make_tuple(full.x, full.y, full.w, full.h), std::make_tuple(1080.0f, 680.0f, 510.0f, 210.0f));

    const auto first = MarketTabLayout::first_use(800, 600, 1.0f);
    const Rect tiny = AIPanelLayout::first_place(ImVec2(800, 600), 1.0f, first.market, first.desk);
    EXPECT_TRUE(inside(tiny, main_area(ImVec2(800, 600), 1.0f))) << tiny;
    EXPECT_EQ(std::make_tuple(tiny.x + tiny.w, tiny.y + tiny.h), std::make_tuple(790.0f, 590.0f));
}

TEST(AIPanelStatusLine, SaysLoadingOrWhyTheModelFailed)
{
    EXPECT_EQ(ControlPanel::status_line(Status::Loading, ""), ControlPanel::kLoadingText);
    EXPECT_EQ(ControlPanel::status_line(Status::Failed, "failed to read magic\nand more"),
              std::string(ControlPanel::kFailedPrefix) + "failed to read magic and more");
    EXPECT_EQ(ControlPanel::status_line(Status::Ready, ""), "");
}

// The market tab as main draws it: stand-ins for the chart and the desk at their
// stored rectangles (each counting the clicks on a button at its centre), then the
// panel, then the rules that keep the windows reachable.
class AIPanelTest : public testing::Test {
protected:
    AIPanelTest() { restart(ImVec2(1920, 1080)); }
    ~AIPanelTest() override { model.bridge().stop(); }

    // A new ImGui context (as at a start of the program) on a display of `size`.
    void restart(ImVec2 size)
    {
        HeadlessImGui::Options o;
        o.display_size = size;
        ui.reset(); // one context at a time
        ui = std::make_unique<HeadlessImGui>(o);
        ui->mouse_move(ImVec2(5, size.y - 5));
    }

    std::function<void()> draw()
    {
        return [this] {
            if (with_tab_windows) {
                tab_window("Market Chart", state.market_rect, chart_clicks);
                tab_window("TRADING DESK", state.desk_rect, desk_clicks);
            }
            panel.render(PanelChart{symbol, interval, price, chart, syncing, price_decimals, price_stale},
                         [this](const std::string& i) { picked.push_back(i); }, model, state);
            if (with_tab_windows) {
                MarketTabLayout::keep_uncovered({"Market Chart", "TRADING DESK", ControlPanel::kAssistantWindow});
                if (keep_in_front)
                    ControlPanel::keep_in_front({"Market Chart", "TRADING DESK"});
            }
        };
    }
    static void tab_window(const char* name, const WindowRect& r, int& clicks)
    {
        ImGui::SetNextWindowPos(ImVec2(r[0], r[1]), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(r[2], r[3]), ImGuiCond_FirstUseEver);
        ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        ImGui::SetCursorPos(ImVec2(r[2] / 2 - 50, r[3] / 2 - 20));
        if (ImGui::Button("press", ImVec2(100, 40)))
            ++clicks;
        ImGui::End();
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
        // A generous deadline: on a loaded machine the model may take many seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (model.status() == Status::Loading && std::chrono::steady_clock::now() < deadline) {
            ui->frame(draw()); // the frame goes on while the model loads
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ui->frames(2, draw());
    }
    ImGuiWindow* window(const char* name) const { return ui->find_window(name); }
    Rect rect_of(const char* name) const
    {
        const ImGuiWindow* w = window(name);
        return {w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
    }
    int display_index(const char* name) const { return ImGui::FindWindowDisplayIndex(window(name)); }
    ImVec2 ask_button() const
    {
        const ImGuiWindow* w = window(ControlPanel::kAssistantWindow);
        return ImVec2(w->DC.CursorStartPos.x + 10, w->DC.CursorStartPos.y + 8);
    }
    ImVec2 centre_of(const WindowRect& r) const { return ImVec2(r[0] + r[2] / 2, r[1] + r[3] / 2); }
    // Draws frames until the answer has ended (as the application keeps drawing).
    bool frames_until_answered()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (ai_is_thinking.load() && std::chrono::steady_clock::now() < deadline) {
            ui->frame(draw());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ui->frame(draw());
        return !ai_is_thinking.load();
    }
    // Clicks "Ask AI Advice"; true when that asked (the answer then ended).
    bool ask()
    {
        set_advice("before");
        ui->click(ask_button(), draw());
        const bool asked = advice() != "before";
        return frames_until_answered() && asked;
    }

    std::unique_ptr<HeadlessImGui> ui;
    TempDir dir;
    AdviceModel model;
    ControlPanel panel;
    AppState state;
    std::string symbol = "BTCUSDT";
    std::string interval = "4h";
    double price = 42.5;
    int price_decimals = -1;
    bool price_stale = false;
    std::vector<Candle> chart;
    bool syncing = false;
    std::vector<std::string> picked;
    bool with_tab_windows = false;
    bool keep_in_front = true;
    int chart_clicks = 0, desk_clicks = 0;
};

TEST_F(AIPanelTest, WithoutAModelFileThePanelIsNotDrawnAndNothingIsStored)
{
    start_and_settle();
    EXPECT_FALSE(ui->window_active(ControlPanel::kControlsWindow));
    EXPECT_FALSE(ui->window_active(ControlPanel::kAssistantWindow));
    EXPECT_EQ(state.spare_rect, kUnsetRect);
}

// Chart windows the user enlarged earlier: the panel opens clear of the chart and
// the desk as they are, and after a click on the chart its button still asks.
TEST_F(AIPanelTest, BesideAnEnlargedChartAClickOnTheChartLeavesTheButtonWorking)
{
    struct Case {
        ImVec2 display;
        WindowRect chart_rect;
    };
    for (const Case& c : {Case{{1600, 900}, {48, 60, 1200, 780}}, Case{{1920, 1080}, {50, 60, 1400, 1000}}}) {
        SCOPED_TRACE(c.display.x);
        with_tab_windows = true;
        restart(c.display);
        state = AppState();
        state.market_rect = c.chart_rect;
        state.desk_rect = {1058, 60, 485, 430};
        chart = candles(11);
        if (model.status() == Status::Absent)
            start_with_model_favouring("B");
        ui->frames(3, draw());
        const Rect assistant = rect_of(ControlPanel::kAssistantWindow);
        const Rect controls = rect_of(ControlPanel::kControlsWindow);
        for (const Rect& r : {assistant, controls}) {
            EXPECT_FALSE(MarketTabLayout::overlap(r, rect_of("Market Chart"))) << r;
            EXPECT_FALSE(MarketTabLayout::overlap(r, rect_of("TRADING DESK"))) << r;
            EXPECT_TRUE(inside(r, main_area(c.display, 1.0f))) << r;
        }
        EXPECT_FLOAT_EQ(controls.x, assistant.x); // the strip sits on the assistant
        EXPECT_FLOAT_EQ(controls.y + 70, assistant.y);
        EXPECT_EQ(state.spare_rect, kUnsetRect); // a place the user did not give is not stored

        const int before = chart_clicks;
        ui->click(centre_of(state.market_rect), draw());
        EXPECT_EQ(chart_clicks, before + 1);
        EXPECT_TRUE(ask());
    }
}

// A chart that leaves no room: the panel opens over it, in the bottom-right corner,
// and stays in front of it whatever is clicked; without that rule one click on the
// chart would hide the button for good.
TEST_F(AIPanelTest, WithNoRoomLeftThePanelStaysInFrontOfTheChart)
{
    with_tab_windows = true;
    restart(ImVec2(1600, 900));
    state.market_rect = {40, 52, 1520, 846}; // the panel's place sticks out on the right
    state.desk_rect = {1058, 60, 485, 430};
    chart = candles(11);
    start_with_model_favouring("B");
    EXPECT_EQ(rect_of(ControlPanel::kControlsWindow), (Rect{1080, 680, 510, 70}));

    ui->click(ImVec2(400, 400), draw()); // on the chart, away from the panel
    ui->frames(2, draw());
    EXPECT_EQ(window("Market Chart"), GImGui->NavWindow); // the chart keeps the focus it was given
    EXPECT_GT(display_index(ControlPanel::kAssistantWindow), display_index("Market Chart"));
    EXPECT_GT(display_index(ControlPanel::kControlsWindow), display_index("Market Chart"));
    EXPECT_TRUE(ask());
    EXPECT_EQ(chart_clicks, 0);

    keep_in_front = false; // shows what the rule mends
    ui->click(ImVec2(400, 400), draw());
    EXPECT_FALSE(ask());
}

// Dragged by its title bar the panel moves with its strip; its place is stored, and
// the next start opens it there, shown whole on a smaller display, which leaves the
// stored place as it was.
TEST_F(AIPanelTest, ThePlaceTheUserGaveItSurvivesARestart)
{
    start_with_model_favouring("B");
    const Rect opened = rect_of(ControlPanel::kAssistantWindow);
    ui->mouse_move(ImVec2(opened.x + 100, opened.y + 5)); // the title bar
    ui->frame(draw());
    ui->mouse_button(0, true);
    ui->frame(draw());
    for (int step = 1; step <= 4; ++step) {
        ui->mouse_move(ImVec2(opened.x + 100 - 100 * step, opened.y + 5 - 50 * step));
        ui->frame(draw());
    }
    ui->mouse_button(0, false);
    ui->frames(2, draw());
    const WindowRect moved = {opened.x - 400, opened.y - 200 - 70, opened.w, opened.h + 70};
    EXPECT_EQ(state.spare_rect, moved);
    EXPECT_FLOAT_EQ(rect_of(ControlPanel::kControlsWindow).y, moved[1]);

    restart(ImVec2(1920, 1080));
    ui->frames(2, draw());
    EXPECT_EQ(rect_of(ControlPanel::kAssistantWindow).x, moved[0]);
    EXPECT_EQ(rect_of(ControlPanel::kAssistantWindow).y, moved[1] + 70);
    EXPECT_EQ(state.spare_rect, moved);

    restart(ImVec2(1280, 720)); // stored on a larger display: shown whole, stored as it was
    ui->frames(2, draw());
    EXPECT_TRUE(inside(rect_of(ControlPanel::kAssistantWindow), main_area(ImVec2(1280, 720), 1.0f)));
    EXPECT_TRUE(inside(rect_of(ControlPanel::kControlsWindow), main_area(ImVec2(1280, 720), 1.0f)));
    EXPECT_EQ(state.spare_rect, moved);

    // The program window shrunk to a corner of the screen and grown again: the panel
    // is squeezed in meanwhile, then back where the user put it.
    for (const ImVec2 size : {ImVec2(380, 280), ImVec2(1920, 1080)}) {
        ui->io().DisplaySize = size;
        ui->frames(2, draw());
        EXPECT_TRUE(inside(rect_of(ControlPanel::kAssistantWindow), main_area(size, 1.0f))) << size.x;
        EXPECT_EQ(state.spare_rect, moved) << size.x;
    }
    EXPECT_EQ(rect_of(ControlPanel::kAssistantWindow).x, moved[0]);
    EXPECT_EQ(rect_of(ControlPanel::kAssistantWindow).h, moved[3] - 70);
}

TEST_F(AIPanelTest, ADamagedModelShowsWhyInWrappedLinesAndTheButtonAsksNothing)
{
    TinyLlamaModel::Options o;
    o.left_out_tensor = "blk.1.ffn_up.weight";
    ASSERT_TRUE(TinyLlamaModel::write(dir.file(AdviceModel::kFileName), o));
    state.spare_rect = {600, 400, 320, 300}; // narrow: the reason takes more than one line
    start_and_settle();
    ASSERT_EQ(model.status(), Status::Failed);
    const std::string line = ControlPanel::status_line(model.status(), model.failure());
    EXPECT_EQ(line, std::string(ControlPanel::kFailedPrefix) + "tensor 'blk.1.ffn_up.weight' not found");
    const ImGuiWindow* assistant = window(ControlPanel::kAssistantWindow);
    EXPECT_LE(assistant->ContentSize.x, assistant->Size.x); // wrapped, not cut at the edge
    EXPECT_GT(assistant->ContentSize.y, 3 * ImGui::GetTextLineHeightWithSpacing()); // the button and two lines or more

    set_advice("before");
    chart = candles(11);
    ui->click(ask_button(), draw());
    EXPECT_FALSE(ai_is_thinking.load());
    EXPECT_EQ(advice(), "before");
    // Drawn with the kit's one disabled look, the status line below it saying why.
    EXPECT_TRUE(drawn_within(ui->draw_data(), disabled_face(), assistant->Rect()));
    EXPECT_TRUE(ui->tooltip_visible());
}

// The strip names the chart's symbol with its price as the chart writes it, the combo
// shows the chart's interval (and follows it), a pick is reported, and an answer is
// headed by the symbol and interval it was asked about.
TEST_F(AIPanelTest, TheStripAndTheAnswerNameTheChartsSymbolAndInterval)
{
    symbol = "ETHUSDT";
    interval = "15m";
    price = 2.2612;
    price_decimals = 4; // the symbol's tick: 0.0001
    start_with_model_favouring("B");
    const auto strip = [&] { return drawn_text(window(ControlPanel::kControlsWindow)); };
    EXPECT_EQ(strip(), "15mTF|ETH:2.2612"); // blanks draw nothing; the price at the symbol's precision
    interval = "1d"; // changed on the chart
    price = 2.26;
    ui->frame(draw());
    EXPECT_EQ(strip(), "1dTF|ETH:2.2600");

    // While the stream is down the price is dimmed, like the ticker's.
    const ImU32 live = ImGui::ColorConvertFloat4ToU32(ImVec4(0, 1, 0, 1));
    const ImVec4 dim(0, 1, 0, MarketColors::kStaleAlpha);
    EXPECT_FALSE(vertices_of(ui->draw_data(), live).IsInverted());
    price_stale = true;
    ui->frame(draw());
    EXPECT_TRUE(vertices_of(ui->draw_data(), live).IsInverted());
    EXPECT_FALSE(vertices_of(ui->draw_data(), ImGui::ColorConvertFloat4ToU32(dim)).IsInverted());
    price_stale = false;

    const ImGuiWindow* inner = nullptr;
    for (const ImGuiWindow* w : ui->context()->Windows)
        if (std::string(w->Name).rfind("Controls/ControlInner", 0) == 0)
            inner = w;
    ASSERT_NE(inner, nullptr);
    ui->click(ImVec2(inner->Pos.x + 40, inner->Pos.y + 15 + 8), draw());
    ui->frame(draw()); // the list settles where it is drawn
    ASSERT_TRUE(ui->popup_open("##Combo_00"));
    const ImGuiWindow* list = ui->find_window("##Combo_00");
    const float row = ImGui::GetFontSize() + ui->context()->Style.ItemSpacing.y;
    ui->click(ImVec2(list->DC.CursorStartPos.x + 10, list->DC.CursorStartPos.y + 5 * row + row / 2), draw());
    EXPECT_EQ(picked, std::vector<std::string>{"4h"});

    chart = candles(11);
    ASSERT_TRUE(ask());
    symbol = "BTCUSDT"; // the chart moves on; the answer still says what it is about
    ui->frame(draw());
    const std::string shown = drawn_text(window(ControlPanel::kAssistantWindow));
    EXPECT_EQ(shown.rfind("AIAssistantAskAIAdviceETH/USDT(1d)BBB", 0), 0u) << shown;
}

// Until it can ask, the button is drawn disabled and its tooltip says why.
TEST_F(AIPanelTest, TheButtonAsksOnlyWithMoreThanTenCandlesWhileIdleAndNotWhileSwitching)
{
    start_with_model_favouring("B");
    const auto expect_refused = [&](const char* why) {
        EXPECT_EQ(advice(), "before") << why;
        EXPECT_TRUE(ui->tooltip_visible()) << why;
        EXPECT_TRUE(drawn_within(ui->draw_data(), disabled_face(), window(ControlPanel::kAssistantWindow)->Rect()));
    };
    set_advice("before");
    chart = candles(10);
    ui->click(ask_button(), draw());
    expect_refused("10 candles");
    EXPECT_FALSE(ai_is_thinking.load());

    chart = candles(11);
    ai_is_thinking = true; // an answer is streaming
    ui->click(ask_button(), draw());
    expect_refused("answering");
    ai_is_thinking = false;

    syncing = true; // the candles may still be the previous symbol's
    ui->click(ask_button(), draw());
    expect_refused("switching");
    syncing = false;
    ui->frame(draw());
    EXPECT_FALSE(drawn_within(ui->draw_data(), disabled_face(), window(ControlPanel::kAssistantWindow)->Rect()));

    chart = candles(80);
    ASSERT_TRUE(ask());
    const std::string text = advice();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of('B'), std::string::npos) << text;
}

} // namespace
