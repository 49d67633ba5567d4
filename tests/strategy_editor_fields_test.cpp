// ctest-libs: windows test_support
// The editor's typed entries: numbers and times that cannot be kept are refused where
// they are typed (red, the reason beside them, the stored value kept) and stay in the
// field as typed, and nothing else ever reaches a strategy.
#include "tests/support/headless_imgui.h"
#include "windows/strategy/block_widgets.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

TEST(NumberEntry, ReadsOnlyWhatTheFieldCanKeep)
{
    const struct {
        const char* text;
        NumberRange range;
        bool ok;
        double value;
        const char* reason; // "" when ok
    } cases[] = {
        {"1.5", kValueRange, true, 1.5, ""},
        {"-0", kValueRange, true, 0.0, ""},
        {"1000000000000000", kValueRange, true, 1e15, ""},
        {"10000000000000000", kValueRange, false, 0, "Allowed: from -1e+15 to 1e+15."},
        {"", kValueRange, false, 0, "Allowed: from -1e+15 to 1e+15."},
        // Only a plain decimal is a number: no exponent, sign, blank or separator.
        {" +2e3 ", kValueRange, false, 0, "Not a plain number:  +2e3 "},
        {"1e15", kValueRange, false, 0, "Not a plain number: 1e15"},
        {"1e400", kValueRange, false, 0, "Not a plain number: 1e400"},
        {"1,5", kValueRange, false, 0, "Not a plain number: 1,5"},
        {"-", kValueRange, false, 0, "Not a plain number: -"},
        {"1..5", kValueRange, false, 0, "Not a plain number: 1..5"},
        {"1.5x", kValueRange, false, 0, "Not a plain number: 1.5x"},
        {"-5", kBudgetRange, false, 0, "Allowed: from 0 to 1e+15."},
        {"2147483647", kWaitMsRange, true, 2147483647.0, ""},
        {"99999999999", kWaitMsRange, false, 0, "Allowed: a whole number from 0 to 2147483647."},
        {"-1", kWaitMsRange, false, 0, "Allowed: a whole number from 0 to 2147483647."},
        {"1.5", kWaitMsRange, false, 0, "Allowed: a whole number from 0 to 2147483647."},
        {"0", kBarmanRunRange, false, 0, "Allowed: a whole number from 1 to 10."},
        {"10", kBarmanRunRange, true, 10.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const NumberEntry entry = read_number_entry(c.text, c.range);
        EXPECT_EQ(entry.ok, c.ok);
        EXPECT_EQ(entry.reason, c.reason);
        if (c.ok) {
            EXPECT_EQ(entry.value, c.value);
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
            stored_ms |= CheckedIntField("##ms", &ms, kWaitMsRange, refused, "w_t");
            field(ms_at);
            ImGui::SetNextItemWidth(150);
            stored_price |= InputDouble8("##price", &price, 0.0f, refused, "s_p_v");
            field(price_at);
            ImGui::SetNextItemWidth(150);
            stored_time |= CheckedTextField("##time", time, sizeof time, time_entry_refusal, refused, "start_at");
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
    RefusedTexts refused;
    bool stored_ms = false, stored_price = false, stored_time = false;
    ImVec2 ms_at, price_at, time_at;

    void SetUp() override { draw(); }
};

TEST_F(FieldsTest, ARefusedEntryStaysAsTypedRedWithItsReasonAndTheStoredValueStays)
{
    const struct {
        const char* text;
        bool ms_field; // else the price field
        const char* key;
    } refused_entries[] = {{"99999999999", true, "w_t"}, {"-1", true, "w_t"},      {"1.5", true, "w_t"},
                           {"1e400", false, "s_p_v"},    {"1e-5", false, "s_p_v"}, {"1,5", false, "s_p_v"},
                           {"+5", false, "s_p_v"}};
    for (const auto& r : refused_entries) {
        SCOPED_TRACE(r.text);
        const ImVec2 at = r.ms_field ? ms_at : price_at;
        enter(at, r.text);
        EXPECT_EQ(shown(), r.text); // the entry stays where it was typed...
        EXPECT_TRUE(ui.tooltip_visible()); // ...with the reason beside it
        leave();
        EXPECT_FALSE(ui.tooltip_visible());
        ASSERT_EQ(refused.count(r.key), 1u); // still refused once left: the run gate sees it
        EXPECT_EQ(refused.at(r.key).text, r.text);
        ui.mouse_move(at);
        draw();
        EXPECT_TRUE(ui.tooltip_visible()); // the reason, on hovering
        ui.click(at, [this] { content(); });
        EXPECT_EQ(shown(), r.text); // and the field still holds the text as typed
        leave();
    }
    EXPECT_EQ(refused.at("s_p_v").reason.rfind("Not a plain number: +5", 0), 0u);
    EXPECT_EQ(ms, 500);
    EXPECT_EQ(price, 95000.0);
    EXPECT_FALSE(stored_ms || stored_price);

    // An entry the field takes replaces the refused text.
    enter(ms_at, "86400000");
    EXPECT_FALSE(ui.tooltip_visible());
    enter(price_at, "1.123456789");
    leave();
    EXPECT_EQ(ms, 86400000);
    EXPECT_EQ(price, 1.12345679); // eight decimals, as before
    EXPECT_TRUE(refused.empty());
}

// Every change of the text is stored at once, so typing "1,5" stores "1" on the way;
// the refused entry puts back the value from before the edit.
TEST_F(FieldsTest, ARefusedEntryTypedKeyByKeyKeepsTheValueFromBeforeTheEdit)
{
    const auto type_keys = [this](ImVec2 at, std::initializer_list<const char*> keys) {
        ui.click(at, [this] { content(); });
        ui.modifiers(true, false, false);
        ui.press_key(ImGuiKey_A, [this] { content(); });
        ui.modifiers(false, false, false);
        for (const char* key : keys) {
            ui.type_text(key);
            draw();
        }
    };
    type_keys(price_at, {"1", ",", "5"});
    EXPECT_EQ(shown(), "1,5");
    leave();
    EXPECT_EQ(price, 95000.0);
    type_keys(time_at, {"0", "7", ":", "0", "5", "x"});
    leave();
    EXPECT_STREQ(time, "09:30");
    EXPECT_EQ(refused.size(), 2u);
}

TEST_F(FieldsTest, AStoredValueTheFieldRefusesShowsRedWithItsReason)
{
    price = std::numeric_limits<double>::quiet_NaN(); // null in a file
    ms = -5;
    draw();
    for (ImVec2 at : {price_at, ms_at}) {
        ui.mouse_move(at);
        draw();
        EXPECT_TRUE(ui.tooltip_visible());
    }
    ui.click(ms_at, [this] { content(); });
    EXPECT_EQ(shown(), "-5"); // as stored
    leave();
    enter(ms_at, "250");
    leave();
    EXPECT_EQ(ms, 250);
    ui.mouse_move(ms_at);
    draw();
    EXPECT_FALSE(ui.tooltip_visible());
}

TEST_F(FieldsTest, TimeFieldsKeepWhatIsTypedAndRefuseImpossibleTimes)
{
    enter(time_at, "2a5:0b0");
    EXPECT_EQ(shown(), "2a5:0b0"); // nothing dropped: "25:00" is not what was typed
    EXPECT_TRUE(ui.tooltip_visible());
    leave();
    EXPECT_STREQ(time, "09:30"); // kept, not emptied
    EXPECT_EQ(refused.at("start_at").text, "2a5:0b0");
    enter(time_at, "7:05");
    leave();
    EXPECT_STREQ(time, "7:05");
    EXPECT_TRUE(stored_time);
    EXPECT_TRUE(refused.empty());
}

} // namespace
