/*
 * Draws the SIGNALS window, which has two tabs: PRISM, a log of signals that the engine's bus
 * delivers to on_signal, and BARMAN, runs drained from the BarmanEngine each frame. Each render
 * first takes in new runs and snapshots the signal log into signals_, then draws the header (the
 * shown tab's filters, the PRISM level buttons and the tab switch), then the shown tab's list.
 * Filters, level and tab live in AppState, with separate filters per tab, so each tab keeps its
 * own choice. Both lists use ImGuiListClipper, so only the lines on screen are formatted.
 */
#include "windows/prism/prism_window.h"

#include "ui/ui_style.h"
#include "ui/win_ui.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

using SignalsView::Level;

namespace {

constexpr const char* kSignalsWindowName = "SIGNALS";
constexpr float kControlHeight = 24.0f;
constexpr float kComboGap = 8.0f;
constexpr float kLevelButtonWidth = 40.0f;
constexpr float kTabButtonWidth = 70.0f;
constexpr float kButtonGap = 4.0f;
constexpr float kTabsAfterLevels = 12.0f;
constexpr float kRightMargin = 10.0f;
// Wide enough for the filters, the level buttons and the tabs side by side.
constexpr float kDefaultWidth = 820.0f;
constexpr float kLineIndent = 8.0f;
constexpr float kLogFontScale = 0.95f;
// The loading strip has one frame every 34 pixels: a 340-pixel-wide texture holds 10 frames, each
// drawn 34 * scale square.
constexpr float kLoadingFrame = 34.0f; // pixels per frame of "loading.png", and its drawn size x scale

const ImVec4 kDetailGrey(0.745f, 0.745f, 0.745f, 1.0f);
const ImVec4 kCheckRed = UIStyle::kProblemText;
const ImVec4 kRunUp(0.047f, 0.498f, 0.361f, 1.0f);
const ImVec4 kRunDown(0.71f, 0.23f, 0.28f, 1.0f);

// The colour of a combo item: direction and status words in the chart colours.
ImVec4 item_colour(const char* text)
{
    // "ANY" items get the plain text colour, LONG, SUCCESS and PASS the bullish chart colour,
    // SHORT and FAIL the bearish one, and every other item blue.
    const std::string_view t(text);
    if (t.find("ANY") != std::string_view::npos)
        return UIStyle::global.text;
    if (t == "LONG" || t == "SUCCESS" || t == "PASS")
        return UIStyle::chart.bull;
    if (t == "SHORT" || t == "FAIL")
        return UIStyle::chart.bear;
    return UIStyle::global.blue;
}

// The hand-drawn arrow of a combo without the library's arrow button.
void draw_combo_arrow(float s)
{
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // The arrow sits 10 * s from the combo's right edge, taking the place of the arrow button that
    // the combos turn off.
    const float cx = max.x - 10.0f * s;
    const float cy = (min.y + max.y) / 2.0f;
    const float h = 6.0f * s * UIStyle::global.arrow_size;
    ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(cx - h, cy - h / 2.0f), ImVec2(cx + h, cy - h / 2.0f),
                                                  ImVec2(cx, cy + h / 2.0f), ImGui::GetColorU32(UIStyle::global.arrow));
}

// A button of a selection group; returns whether it was pressed.
bool group_button(const char* label, bool selected, float width, float s)
{
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? UIStyle::global.button_active : UIStyle::global.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UIStyle::global.hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, UIStyle::global.button_active);
    ImGui::PushStyleColor(ImGuiCol_Text, selected ? ImVec4(1, 1, 1, 1) : ImVec4(0.6f, 0.6f, 0.6f, 1.0f));
    const bool pressed = ImGui::Button(label, ImVec2(width * s, kControlHeight * s));
    ImGui::PopStyleColor(4);
    WinUI::hand_cursor_on_hover();
    return pressed;
}

void centred_text(const char* text, const ImVec4& colour, float y)
{
    ImGui::SetCursorPos(ImVec2((ImGui::GetWindowWidth() - ImGui::CalcTextSize(text).x) / 2.0f, y));
    ImGui::TextColored(colour, "%s", text);
}

const char* direction_word(Prism::Direction d)
{
    // Every word is five characters wide, so the columns after it line up.
    return d == Prism::Direction::Long ? "LONG " : d == Prism::Direction::Short ? "SHORT" : "NONE ";
}

} // namespace

void PrismWindow::init(Prism::Engine* engine, Prism::BarmanEngine* barman)
{
    // The Barman engine is kept even when there is no signal engine, so the BARMAN tab still
    // fills.
    barman_ = barman;
    if (!engine)
        return;
    // The subscription is held in a member; each delivered signal goes through on_signal, which
    // stamps it with now().
    subscription = engine->bus().subscribe(Prism::SignalFilter{}, [this](const Prism::PrismSignal& s) { on_signal(s); });
}

int64_t PrismWindow::now() const
{
    // When now_s is set it replaces the system clock; otherwise the time is whole seconds since
    // the epoch.
    if (now_s)
        return now_s();
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void PrismWindow::on_signal(const Prism::PrismSignal& signal) { log.add(signal, now()); }

void PrismWindow::render(AppState& state)
{
    const float s = global_scale;
    WinUI::place_window(kSignalsWindowName, state.prism_rect, ImVec2(58.0f * s, 70.0f * s),
                        ImVec2(kDefaultWidth * s, 450.0f * s));

    // Runs found while another view was shown enter the log now, with this frame's time.
    if (barman_) {
        // Runs are stamped with the time of the frame that drains them, not with the time they
        // were found.
        const std::vector<Prism::BarmanSignal> found = barman_->drain_signals();
        if (!found.empty())
            runs.add(found, now());
    }
    // Copies the log into signals_, passing seen_version_, before any drawing uses signals_.
    log.snapshot(seen_version_, signals_);

    WinUI::push_window_style();
    WinUI::push_scrollbar_style(s);
    if (ImGui::Begin(kSignalsWindowName, nullptr, WinUI::kMovableWindowFlags)) {
        render_header(state);
        ImGui::Separator();
        ImGui::BeginChild("##prism_content", ImVec2(0.0f, 0.0f), false);
        if (state.barman_view)
            render_barman(state);
        else
            render_prism(state);
        ImGui::EndChild();

        WinUI::keep_clear_and_store(state.prism_rect, s);
    }
    ImGui::End();
    ImGui::PopStyleColor(4); // window and scrollbar styles
    ImGui::PopStyleVar(3);
}

bool PrismWindow::filter_combo(const char* id, const char* const* items, int count, int& index, float width)
{
    const float s = global_scale;
    // The corrected index is written back through the reference, so the stored filter is repaired
    // as well.
    if (index < 0 || index >= count)
        index = 0; // a damaged stored filter shows everything
    bool changed = false;
    ImGui::SetNextItemWidth(width * s);
    if (ImGui::BeginCombo(id, items[index], ImGuiComboFlags_NoArrowButton)) {
        for (int i = 0; i < count; ++i) {
            ImGui::PushStyleColor(ImGuiCol_Text, item_colour(items[i]));
            if (ImGui::Selectable(items[i], i == index)) {
                index = i;
                changed = true;
            }
            ImGui::PopStyleColor();
        }
        ImGui::EndCombo();
    }
    draw_combo_arrow(s);
    return changed;
}

bool PrismWindow::asset_combo(std::string& filter, float width)
{
    const float s = global_scale;
    bool changed = false;
    ImGui::SetNextItemWidth(width * s);
    // An empty asset filter means any asset, shown as "ANY ASSET".
    if (ImGui::BeginCombo("##filter_asset", filter.empty() ? "ANY ASSET" : filter.c_str(),
                          ImGuiComboFlags_NoArrowButton)) {
        ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::global.text);
        if (ImGui::Selectable("ANY ASSET", filter.empty())) {
            filter.clear();
            changed = true;
        }
        ImGui::PopStyleColor();
        ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::global.accent);
        // The choices are gathered from both the signal log and the runs, so an asset seen by
        // either tab is offered.
        for (const std::string& name : SignalsView::asset_names(signals_, runs.entries())) {
            if (ImGui::Selectable(name.c_str(), name == filter)) {
                filter = name;
                changed = true;
            }
        }
        ImGui::PopStyleColor();
        ImGui::EndCombo();
    }
    draw_combo_arrow(s);
    return changed;
}

void PrismWindow::render_header(AppState& state)
{
    const float s = global_scale;
    const auto& g = UIStyle::global;
    WinUI::begin_header("##prism_header", kSignalsWindowName, s);
    // Centres the 24-pixel controls in the header bar and moves them 2 pixels lower.
    const float y = ((g.header_height - kControlHeight) / 2.0f + 2.0f) * s;
    const bool barman = state.barman_view;

    // Filters of the tab shown.
    std::string& asset = barman ? state.barman_asset_filter : state.prism_asset_filter;
    int& tf = barman ? state.barman_tf_filter : state.prism_tf_filter;
    int& dir = barman ? state.barman_dir_filter : state.prism_dir_filter;
    // Vertical padding that centres the text in a 24-pixel control, in unscaled units; with s = 1
    // and a 13-pixel line it is 5.5.
    const float pad_y = (kControlHeight * s - ImGui::GetTextLineHeight()) / 2.0f / s;
    WinUI::push_dropdown_style(s, 10.0f, pad_y, 2.0f, 4.0f);
    // The filters start 40 * s after the title, whose width is its text width times the title font
    // scale plus its x offset.
    ImGui::SetCursorPos(ImVec2(ImGui::CalcTextSize(kSignalsWindowName).x * g.title_font_scale + g.title_x * s + 40.0f * s, y));
    asset_combo(asset, 100.0f);
    ImGui::SameLine(0.0f, kComboGap * s);
    // The counts passed are the number of items read from each array, here 8, 3 and 3.
    filter_combo("##filter_tf", SignalsView::kTfItems, 8, tf, 84.0f);
    ImGui::SameLine(0.0f, kComboGap * s);
    filter_combo("##filter_dir", SignalsView::kDirItems, 3, dir, 84.0f);
    if (!barman) {
        ImGui::SameLine(0.0f, kComboGap * s);
        filter_combo("##filter_stat", SignalsView::kStatusItems, 3, state.prism_status_filter, 105.0f);
    }
    // These pops match what push_dropdown_style pushed: 4 style variables and 11 colours.
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(11);
    // Right edge of the last combo (status on PRISM, direction on BARMAN) in window coordinates.
    const float combos_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;

    // Level buttons (PRISM only) and tab buttons, right-aligned.
    const float tabs_w = 2.0f * kTabButtonWidth + kButtonGap;
    const float levels_w = 3.0f * kLevelButtonWidth + 2.0f * kButtonGap;
    // On PRISM the group is 128 for the levels, 12 of gap and 144 for the tabs, 284 in all; on
    // BARMAN only the 144 of the tabs.
    const float group_w = barman ? tabs_w : levels_w + kTabsAfterLevels + tabs_w;
    // Right-aligned, but never over the filters of a narrow window.
    const float group_x =
        std::max(ImGui::GetWindowWidth() - (kRightMargin + group_w) * s, combos_end + kTabsAfterLevels * s);
    ImGui::SetCursorPos(ImVec2(group_x, y));
    if (!barman) {
        for (int level = 0; level < 3; ++level) {
            if (level > 0)
                ImGui::SameLine(0.0f, kButtonGap * s);
            // The pressed level becomes prism_log_level, from 0 to 2.
            if (group_button(SignalsView::kLevelNames[level], state.prism_log_level == level, kLevelButtonWidth, s))
                state.prism_log_level = level;
        }
        ImGui::SameLine(0.0f, kTabsAfterLevels * s);
    }
    if (group_button("PRISM", !barman, kTabButtonWidth, s))
        state.barman_view = false;
    ImGui::SameLine(0.0f, kButtonGap * s);
    if (group_button("BARMAN", barman, kTabButtonWidth, s))
        state.barman_view = true;
    // Closes the header child that begin_header opened.
    ImGui::EndChild();
}

void PrismWindow::render_prism(const AppState& state)
{
    const float s = global_scale;
    // With nothing logged yet, an idle message is shown, 40% of the way down the window.
    if (signals_.empty()) {
        const float line = ImGui::GetTextLineHeight();
        const float top = (ImGui::GetWindowHeight() - line) * 0.4f;
        centred_text("ENGINE ACTIVE. Synchronization complete.", ImVec4(0.4f, 0.8f, 0.4f, 1.0f), top);
        centred_text("Watching live market for new setups...", ImVec4(0.6f, 0.6f, 0.6f, 1.0f), top + 1.5f * line);
        return;
    }
    const SignalsView::Filters filters{state.prism_asset_filter, state.prism_tf_filter, state.prism_dir_filter,
                                       state.prism_status_filter};
    // A stored level outside 0..2 is clamped before it is cast to Level.
    const Level level = static_cast<Level>(std::clamp(state.prism_log_level, 0, 2));
    // shown holds indexes into signals_ of the entries that pass the filters and level, in drawing
    // order.
    const std::vector<int> shown = SignalsView::shown_signals(signals_, filters, level);

    // The list uses a 0.95 font scale, reset to 1 after the clipper is done.
    ImGui::SetWindowFontScale(kLogFontScale);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(shown.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const SignalsView::SignalLogEntry& e = *signals_[shown[row]];
            const Prism::PrismSignal& sig = e.signal;
            ImGui::SetCursorPosX(kLineIndent * s);
            ImGui::TextColored(kDetailGrey, "%s", SignalsView::time_text(e.received).c_str());
            ImGui::SameLine();
            // The ticker is padded to eight characters, so the timeframe column lines up.
            ImGui::TextColored(UIStyle::global.accent, "%-8s", UIStyle::format_ticker(sig.symbol));
            ImGui::SameLine();
            ImGui::TextColored(UIStyle::global.blue, "[%-3s]", Prism::tf_label(sig.tf));
            ImGui::SameLine();
            const ImVec4 dir_colour = sig.direction == Prism::Direction::Long    ? UIStyle::chart.bull
                                      : sig.direction == Prism::Direction::Short ? UIStyle::chart.bear
                                                                                 : ImVec4(0.7f, 0.7f, 0.7f, 1.0f);
            ImGui::TextColored(dir_colour, "%s", direction_word(sig.direction));
            ImGui::SameLine();
            // PASS or FAIL comes from sig.valid alone.
            ImGui::TextColored(sig.valid ? UIStyle::chart.bull : UIStyle::chart.bear, "%s", sig.valid ? "PASS " : "FAIL ");
            // The detail text follows the status with no gap; its red part, when present, comes
            // straight after the grey part.
            const SignalsView::Detail detail = SignalsView::signal_detail(sig, level);
            ImGui::SameLine(0.0f, 0.0f);
            ImGui::TextColored(kDetailGrey, "%s", detail.grey.c_str());
            if (!detail.red.empty()) {
                ImGui::SameLine(0.0f, 0.0f);
                ImGui::TextColored(kCheckRed, "%s", detail.red.c_str());
            }
        }
    }
    clipper.End();
    ImGui::SetWindowFontScale(1.0f);
}

void PrismWindow::render_barman(const AppState& state)
{
    const float s = global_scale;
    const auto& entries = runs.entries();
    if (entries.empty()) {
        const float line = ImGui::GetTextLineHeight();
        const float top = (ImGui::GetWindowHeight() - (kLoadingFrame * s + line + 12.0f * s)) * 0.4f;
        centred_text("BARMAN ENGINE ACTIVE", UIStyle::chart.bull, top);
        // The animation is drawn only when a texture is loaded and it is at least one frame wide.
        if (loading_tex != 0 && loading_tex_w >= static_cast<int>(kLoadingFrame)) {
            const int frames = loading_tex_w / static_cast<int>(kLoadingFrame);
            const double t = ImGui::GetTime();
            // The animation cycles every 0.8 s; with 10 frames at t = 1.0, fmod gives 0.2, 0.25 of
            // the cycle, so frame 2. The min keeps rounding from going past the last frame.
            const int frame = std::min(static_cast<int>(std::fmod(t, 0.8) / 0.8 * frames), frames - 1);
            const float side = kLoadingFrame * s;
            ImGui::SetCursorPos(ImVec2((ImGui::GetWindowWidth() - side) / 2.0f, top + line + 12.0f * s));
            // The UVs select frame's slice of the strip: from frame/frames to (frame+1)/frames
            // across.
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(loading_tex)), ImVec2(side, side),
                         ImVec2(float(frame) / frames, 0.0f), ImVec2(float(frame + 1) / frames, 1.0f));
        }
        return;
    }
    // BARMAN has no status filter, so 0 is passed in its place.
    const SignalsView::Filters filters{state.barman_asset_filter, state.barman_tf_filter, state.barman_dir_filter, 0};
    const std::vector<int> shown = SignalsView::shown_runs(entries, filters);

    ImGui::SetWindowFontScale(kLogFontScale);
    const float side = ImGui::GetFontSize() * 0.65f;
    const float gap = 2.0f * s;
    const ImU32 grey = ImGui::GetColorU32(kDetailGrey);
    const float open_w = ImGui::CalcTextSize("[").x;
    const float close_w = ImGui::CalcTextSize("]").x;
    // Width taken by the squares: both brackets plus ten squares with their gaps, reserved by the
    // Dummy below.
    const float squares_w = open_w + close_w + 10.0f * (side + gap);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(shown.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const Prism::BarmanSignal& run = entries[shown[row]].run;
            ImGui::SetCursorPosX(kLineIndent * s);
            ImGui::TextColored(kDetailGrey, "%s", SignalsView::time_text(entries[shown[row]].received).c_str());
            ImGui::SameLine();
            ImGui::TextColored(UIStyle::global.accent, "%-8s", UIStyle::format_ticker(run.symbol));
            ImGui::SameLine();
            ImGui::TextColored(UIStyle::global.blue, "[%-3s]", Prism::tf_label(run.tf));
            ImGui::SameLine();
            const bool up = run.direction == Prism::Direction::Long;
            ImGui::TextColored(up ? UIStyle::chart.bull : UIStyle::chart.bear, "%s", up ? "LONG " : "SHORT");
            ImGui::SameLine(0.0f, 0.0f);
            ImGui::TextUnformatted("  ");
            ImGui::SameLine(0.0f, 0.0f);

            // Ten squares, oldest first, the run between brackets.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float line_h = ImGui::GetTextLineHeight();
            const float top = at.y + (line_h - side) / 2.0f;
            // start is the index of the first square inside the brackets, derived from run.length.
            const int start = SignalsView::run_bracket_start(run.length);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            float x = at.x;
            for (int i = 0; i < 10; ++i) {
                // The opening bracket is drawn before square start and pushes the later squares
                // right by its width.
                if (i == start) {
                    dl->AddText(ImVec2(x, at.y), grey, "[");
                    x += open_w;
                }
                dl->AddRectFilled(ImVec2(x, top), ImVec2(x + side, top + side),
                                  ImGui::GetColorU32(run.pattern[i] == 1 ? kRunUp : kRunDown));
                x += side + gap;
            }
            // The closing bracket always follows the tenth square, so the bracketed run ends at
            // the newest square.
            dl->AddText(ImVec2(x, at.y), grey, "]");
            // The squares were drawn on the draw list without moving the cursor; the Dummy
            // reserves their width so the figures that follow come after them.
            ImGui::Dummy(ImVec2(squares_w, line_h));
            ImGui::SameLine(0.0f, 0.0f);
            // Move and volatility percentages are shown with one decimal.
            ImGui::TextColored(kDetailGrey, "  M: %.1f%% | V: %.1f%%", run.move_pct, run.volatility_pct);
        }
    }
    clipper.End();
    ImGui::SetWindowFontScale(1.0f);
}
