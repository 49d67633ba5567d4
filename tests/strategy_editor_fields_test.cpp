// ctest-libs: windows test_support
// The editor's typed entries: numbers and times that cannot be kept are refused where
// they are typed (red, the allowed range as the reason, the stored value kept), and
// nothing else ever reaches a strategy.
#include "tests/support/headless_imgui.h"
#include "windows/strategy/block_widgets.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

namespace {

TEST(NumberEntry, ReadsOnlyWhatTheFieldCanKeep)
{
    const struct {
        const char* text;
        NumberRange range;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", kValueRange, true, 1.5},
        {" +2e3 ", kValueRange, true, 2000.0},
        {"-0", kValueRange, true, 0.0},
        {"1e15", kValueRange, true, 1e15},
        {"1e400", kValueRange, false, 0},  // "inf" once, null in the file, 0 after a restart
        {"1e16", kValueRange, false, 0},
        {"-1e16", kValueRange, false, 0},
        {"", kValueRange, false, 0},
        {"-", kValueRange, false, 0},
        {"1..5", kValueRange, false, 0},
        {"1.5x", kValueRange, false, 0},
        {"-5", kBudgetRange, false, 0},
        {"2147483647", kWaitMsRange, true, 2147483647.0},
        {"99999999999", kWaitMsRange, false, 0}, // wrapped to 1215752191 once
        {"-1", kWaitMsRange, false, 0},
        {"1.5", kWaitMsRange, false, 0},
        {"0", kBarmanRunRange, false, 0},
        {"10", kBarmanRunRange, true, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const NumberEntry entry = read_number_entry(c.text, c.range);
        EXPECT_EQ(entry.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(entry.value, c.value);
            EXPECT_EQ(entry.reason, "");
        } else {
            EXPECT_EQ(entry.reason, "Allowed: " + range_text(c.range) + ".");
        }
    }
    EXPECT_EQ(range_text(kWaitMsRange), "a whole number from 0 to 2147483647");
    EXPECT_EQ(range_text(kValueRange), "from -1e+15 to 1e+15");
}

TEST(TimeEntry, OnlyARealTimeOfDayOrNothing)
{
    for (const char* ok : {"", "00:00", "9:5", "23:59", "07:05"})
        EXPECT_EQ(time_entry_refusal(ok), "") << ok;
    for (const char* bad : {"25:00", "12:60", "12", ":30", "12:", "1:2:3", "123:00"})
        EXPECT_NE(time_entry_refusal(bad), "") << bad;
}

// The fields as a user types into them.
class FieldsTest : public ::testing::Test {
protected:
    void draw() { ui.frame([this] { content(); }); }
    void content()
    {
        {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("fields", nullptr, ImGuiWindowFlags_NoDecoration);
            const auto field = [](ImVec2& centre) {
                centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                                (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
            };
            ImGui::SetNextItemWidth(150);
            stored_ms |= CheckedIntField("##ms", &ms, kWaitMsRange);
            field(ms_at);
            ImGui::SetNextItemWidth(150);
            stored_price |= InputDouble8("##price", &price, 0.0f);
            field(price_at);
            ImGui::SetNextItemWidth(150);
            stored_time |= CheckedTextField("##time", time, sizeof time, [](char c) { return c == ':' || (c >= '0' && c <= '9'); },
                                            time_entry_refusal);
            field(time_at);
            ImGui::End();
        }
    }
    // Click into the field, select all, type `text`.
    void enter(ImVec2 at, const char* text)
    {
        ui.click(at, [this] { content(); });
        ui.modifiers(true, false, false);
        ui.press_key(ImGuiKey_A, [this] { content(); });
        ui.modifiers(false, false, false);
        ui.type_text(text);
        draw();
        draw();
    }
    void leave()
    {
        ui.click(ImVec2(300, 280), [this] { content(); });
        draw();
    }
    // The text the active field shows.
    std::string shown()
    {
        ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetActiveID());
        return state ? std::string(state->TextA.Data) : std::string();
    }

    HeadlessImGui ui;
    int32_t ms = 500;
    double price = 95000.0;
    char time[16] = "09:30";
    bool stored_ms = false, stored_price = false, stored_time = false;
    ImVec2 ms_at, price_at, time_at;

    void SetUp() override { draw(); }
};

TEST_F(FieldsTest, ARefusedEntryIsRedWithItsReasonAndTheStoredValueStays)
{
    const struct {
        const char* text;
        bool ms_field; // else the price field
    } refused[] = {{"99999999999", true}, {"-1", true}, {"1.5", true}, {"1e400", false}, {"1e16", false}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        enter(r.ms_field ? ms_at : price_at, r.text);
        EXPECT_EQ(shown(), r.text); // the entry stays where it was typed...
        EXPECT_TRUE(ui.tooltip_visible()); // ...with the reason beside it
        leave();
        EXPECT_FALSE(ui.tooltip_visible());
    }
    EXPECT_EQ(ms, 500);
    EXPECT_EQ(price, 95000.0);
    EXPECT_FALSE(stored_ms || stored_price);

    enter(ms_at, "86400000");
    EXPECT_FALSE(ui.tooltip_visible());
    enter(price_at, "1.123456789");
    leave();
    EXPECT_EQ(ms, 86400000);
    EXPECT_EQ(price, 1.12345679); // eight decimals, as before
}

TEST_F(FieldsTest, TimeFieldsTakeOnlyDigitsAndColonsAndRefuseImpossibleTimes)
{
    enter(time_at, "2a5:0b0");
    EXPECT_EQ(shown(), "25:00"); // letters never reach the field
    EXPECT_TRUE(ui.tooltip_visible());
    leave();
    EXPECT_STREQ(time, "09:30"); // kept, not emptied
    enter(time_at, "7:05");
    leave();
    EXPECT_STREQ(time, "7:05");
    EXPECT_TRUE(stored_time);
}

} // namespace
