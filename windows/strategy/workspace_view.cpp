// The workspace window of the Strategies tab: one tab per strategy, the "+" tab, the
// tab order, and the two columns of the selected strategy.
#include "strategy/script_generator.h"
#include "strategy/strategy_checks.h"
#include "strategy/strategy_files.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/strategy/block_widgets.h"
#include "windows/strategy/node_chain_editor_view.h"

#include <algorithm>
#include <cmath>

namespace {

// How long a refusal stays above the tabs, in seconds.
constexpr double kNoticeSeconds = 8.0;
// The widest a tab's title is drawn (at scale 1).
constexpr float kTabTitleWidth = 240.0f;

std::string first_symbol(const std::vector<std::string>& watch_list)
{
    return watch_list.empty() ? std::string("BTCUSDT") : watch_list.front();
}

bool title_in_use(const std::vector<AlgoWindow>& list, const std::string& title)
{
    return std::any_of(list.begin(), list.end(), [&](const AlgoWindow& w) { return w.title == title; });
}

// "STRATEGY <n>" from n = `from` on, the first that no strategy of either list carries,
// so that a new strategy never shares its title (and so its run log) with another.
std::string free_title(const std::vector<AlgoWindow>& list, const std::vector<AlgoWindow>& more, size_t from)
{
    for (size_t n = from;; ++n) {
        std::string title = "STRATEGY " + std::to_string(n);
        if (!title_in_use(list, title) && !title_in_use(more, title))
            return title;
    }
}

} // namespace

NodeChainEditorView node_chain_editor_view(node_chain_editor, {});

NodeChainEditorView::NodeChainEditorView(NodeChainEditor& editor, EditorActions actions)
    : editor_(editor), actions_(std::move(actions))
{
    if (!actions_.rename_log)
        actions_.rename_log = [](const std::string& a, const std::string& o, const std::string& n) {
            return StrategyFiles::global().move_log(a, o, n).refusal;
        };
    if (!actions_.delete_log)
        actions_.delete_log = [](const std::string& a, const std::string& t) { DeleteStrategyLog(a, t); };
}

void NodeChainEditorView::set_actions(EditorActions actions)
{
    auto rename = actions_.rename_log;
    auto remove = actions_.delete_log;
    actions_ = std::move(actions);
    if (!actions_.rename_log)
        actions_.rename_log = rename;
    if (!actions_.delete_log)
        actions_.delete_log = remove;
}

void NodeChainEditorView::set_textures(uint32_t signal, uint32_t wait, uint32_t cmd, uint32_t if_, uint32_t copy,
                                       uint32_t duplicate, uint32_t lock, uint32_t del, uint32_t in, uint32_t out,
                                       uint32_t settings, uint32_t code, uint32_t var)
{
    NodeChainEditor& e = editor_;
    e.tex_signal = signal, e.tex_wait = wait, e.tex_cmd = cmd, e.tex_if = if_, e.tex_copy = copy;
    e.tex_duplicate = duplicate, e.tex_lock = lock, e.tex_del = del, e.tex_in = in, e.tex_out = out;
    e.tex_settings = settings, e.tex_code = code, e.tex_var = var;
}

AlgoWindow* NodeChainEditorView::find(int64_t id)
{
    for (AlgoWindow& w : editor_.strategies) {
        if (w.id == id)
            return &w;
    }
    return nullptr;
}

void NodeChainEditorView::add_strategy(const std::vector<std::string>& watch_list)
{
    AlgoWindow w;
    w.title = free_title(editor_.strategies, {}, editor_.strategies.size() + 1);
    w.ticker = first_symbol(watch_list);
    w.side = 0;
    w.strategy_id = generate_strategy_id();
    editor_.mark_if_not_stored_locked(w);
    editor_.strategies.push_back(std::move(w));
}

void NodeChainEditorView::apply_list_requests(const std::vector<std::string>& watch_list)
{
    std::vector<AlgoWindow>& list = editor_.strategies;
    bool changed = false;

    std::vector<AlgoWindow> copies;
    for (AlgoWindow& w : list) {
        if (!w.duplicate_requested)
            continue;
        w.duplicate_requested = false;
        AlgoWindow copy = EditorLogic::duplicate_of(w, 0);
        copy.title = free_title(list, copies, list.size() + copies.size() + 1);
        copies.push_back(std::move(copy));
    }
    changed = !copies.empty();
    for (AlgoWindow& c : copies)
        list.push_back(std::move(c));

    bool removed = false;
    for (AlgoWindow& w : list) {
        if (!w.delete_requested)
            continue;
        if (w.locked) { // locked after the question was asked: it stays
            w.delete_requested = false;
            continue;
        }
        if (w.running) { // stop it properly (END line, script state) before it goes
            w.running = false;
            if (actions_.run_toggled)
                actions_.run_toggled(w, false);
        }
        // Another strategy with the same title would lose its log with this one.
        const bool shared = std::count_if(list.begin(), list.end(), [&](const AlgoWindow& o) {
                                return o.title == w.title && !o.delete_requested;
                            }) > 0;
        // While the strategies file is not written it keeps the strategy: its log stays.
        if (!shared && w.store_problem.empty() && actions_.delete_log)
            actions_.delete_log(editor_.account, w.title);
        script_cache_.erase(w.id);
        log_titles_.erase(w.id);
        removed = true;
    }
    if (removed) {
        std::vector<std::string> gone;
        for (const AlgoWindow& w : list) {
            if (w.delete_requested)
                gone.push_back(w.title);
        }
        std::erase_if(list, [](const AlgoWindow& w) { return w.delete_requested; });
        // What named a deleted strategy stays missing, whatever strategy takes its title
        // later, until the trader chooses again.
        for (const std::string& title : gone)
            mark_references_gone(list, title);
    }
    if (list.empty()) {
        add_strategy(watch_list);
        removed = true;
    }
    if (changed || removed)
        save();
}

void NodeChainEditorView::flush_save()
{
    if (!save_pending_ || in_frame_)
        return;
    save_pending_ = false;
    editor_.save();
}

void NodeChainEditorView::render(BinanceClient* client, AppState& state)
{
    if (actions_.ensure_loaded && client != nullptr)
        actions_.ensure_loaded(client->account_name(), state.watch_list);
    in_frame_ = true;
    {
        auto lock = editor_.lock_strategies();
        render_locked(client, state);
    }
    in_frame_ = false;
    flush_save();
}

void NodeChainEditorView::render_locked(BinanceClient* client, AppState& state)
{
    const float s = global_scale;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 offset(WinUI::kSideBarWidth * s, WinUI::kTickerBarHeight * s);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + offset.x, vp->Pos.y + offset.y));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x - offset.x, vp->Size.y - offset.y));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.106f, 0.114f, 0.137f, 1));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.086f, 0.094f, 0.114f, 1));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.259f, 0.263f, 0.31f, 1));
    ImGui::PushStyleColor(ImGuiCol_Tab, UIStyle::global.button);
    ImGui::PushStyleColor(ImGuiCol_TabUnfocused, UIStyle::global.button);
    ImGui::PushStyleColor(ImGuiCol_TabHovered, UIStyle::global.button_active);
    ImGui::PushStyleColor(ImGuiCol_TabActive, UIStyle::global.button_active);
    ImGui::PushStyleColor(ImGuiCol_TabUnfocusedActive, UIStyle::global.button_active);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10 * s, ImGui::GetStyle().FramePadding.y + 2 * s));
    // The window paints its own background only above the tab body (below, the body's
    // fill covers it): a software renderer pays for every layer of every pixel.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground;
    if (ImGui::Begin("##NC_Workspace", nullptr, flags)) {
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        body_top_ = pos.y + size.y;
        backdrop_.reset();
        editor_.collect_file_notices_locked();
        render_messages();
        render_tabs(client, state);
        // Under everything drawn this frame, whatever the messages and the tab bar took.
        // With a body, the frame is cleared to the body's colour: the page's colour then
        // goes from the screen's top (between the bars too) down to the body.
        const float top = backdrop_ ? vp->Pos.y : pos.y;
        if (body_top_ > top)
            ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(pos.x, top), ImVec2(pos.x + size.x, body_top_),
                                                          ImGui::GetColorU32(ImGuiCol_WindowBg));
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(8);
    apply_list_requests(state.watch_list);
}

void NodeChainEditorView::notify(std::string text)
{
    notice_ = std::move(text);
    notice_until_ = (ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0) + kNoticeSeconds;
}

void NodeChainEditorView::render_messages()
{
    // Not dismissed: it holds as long as the file is not written.
    if (const std::string problem = editor_.file_problem(); !problem.empty())
        message_line(EditorStyle::sell, problem);
    render_load_message();
    const std::string problem = editor_.save_problem();
    if (!problem.empty())
        message_line(EditorStyle::sell, "The strategies could not be saved (" + problem +
                                            "); the latest changes are not stored yet. The next change tries again.");
    if (!notice_.empty() && ImGui::GetTime() < notice_until_)
        message_line(EditorStyle::warning, notice_);
}

void NodeChainEditorView::message_line(const ImVec4& colour, const std::string& text)
{
    const float s = global_scale;
    ImGui::SetCursorPos(ImVec2(8 * s, ImGui::GetCursorPosY() + 4 * s)); // the window has no padding
    std::string line = text; // a title's line breaks stay out of it
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 8 * s); // wraps inside the window, never cut
    ImGui::TextColored(colour, "%s", line.c_str());
    ImGui::PopTextWrapPos();
}

void NodeChainEditorView::render_load_message()
{
    std::vector<std::string>& notices = editor_.load_notices;
    if (notices.empty())
        return;
    const float s = global_scale;
    const auto one_line = [](std::string text) { // whatever a title in it holds
        std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        return text;
    };
    const auto notice_line = [](const std::string& line) {
        ImGui::TextColored(EditorStyle::warning, "%s", line.c_str());
        if (ImGui::IsItemHovered()) // the line may be cut at the window's edge
            EditorStyle::tooltip(line.c_str());
    };
    ImGui::SetCursorPos(ImVec2(8 * s, ImGui::GetCursorPosY() + 4 * s)); // the window has no padding
    if (ImGui::SmallButton("x##load_message")) {
        notices.clear();
        return;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SameLine();
    if (notices.size() == 1) {
        notice_line(one_line(notices.front()));
        return;
    }
    // Every notice is listed, the first ones in view and the rest a scroll away.
    notice_line(std::to_string(notices.size()) + " things were found when the strategies were loaded:");
    constexpr size_t kShownLines = 5;
    const float line_h = ImGui::GetTextLineHeightWithSpacing();
    ImGui::SetCursorPosX(8 * s);
    WinUI::push_scrollbar_style(s);
    ImGui::BeginChild("##load_notices", ImVec2(ImGui::GetWindowWidth() - 16 * s,
                                                float(std::min(notices.size(), kShownLines)) * line_h + 2 * s));
    // Only the lines in view are drawn: a damaged file can leave a notice per strategy.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(notices.size()), line_h);
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
            notice_line(one_line(notices[static_cast<size_t>(i)]));
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

void NodeChainEditorView::render_tabs(BinanceClient* client, AppState& state)
{
    const float s = global_scale;
    tab_records_.clear();
    if (!ImGui::BeginTabBar("##NC_StrategiesTabs", ImGuiTabBarFlags_Reorderable | ImGuiTabBarFlags_AutoSelectNewTabs))
        return;
    const float blank = std::max(1.0f, ImGui::CalcTextSize(" ").x);
    const float pad_x = ImGui::GetStyle().FramePadding.x;
    int64_t body_id = 0;
    // The selected title names a strategy of the account: the list of no account (or the
    // stand-in of a file not read) neither takes it up nor changes it.
    const bool account_list = !editor_.shows_stand_in_locked();
    for (size_t i = 0; i < editor_.strategies.size(); ++i) {
        AlgoWindow& w = editor_.strategies[i];
        // A long title ends with "..." (the tooltip has it whole); a running one keeps
        // room for its dot after the text.
        std::string label = EditorLogic::ellipsized(w.title, kTabTitleWidth * s, [](std::string_view t) {
            return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
        });
        const bool dot = shows_running(w); // also between the restarts another strategy makes
        if (dot)
            label.append(static_cast<size_t>(std::max(1.0f, std::ceil((8 * s + pad_x) / blank))), ' ');
        label += "###tab_id_" + std::to_string(w.id);
        const ImGuiTabItemFlags tab_flags =
            account_list && editor_.select_tab && w.title == state.selected_strategy ? ImGuiTabItemFlags_SetSelected
                                                                                     : 0;
        const bool open = ImGui::BeginTabItem(label.c_str(), nullptr, tab_flags);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        tab_records_.push_back({i, min.x, w.id, max.x > min.x});
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 8 * s));
            ImGui::BeginTooltip();
            ImGui::TextColored(w.side == 1 ? EditorStyle::buy : EditorStyle::sell, "%s", side_label(w.side));
            ImGui::SameLine(0, 0);
            ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "/");
            ImGui::SameLine(0, 0);
            ImGui::TextColored(UIStyle::global.accent, "%s", EditorLogic::display_symbol(w.ticker).c_str());
            ImGui::TextUnformatted(w.title.c_str());
            if (waits_for_price(w))
                ImGui::TextUnformatted(price_wait_text(w));
            ImGui::EndTooltip();
            ImGui::PopStyleVar();
        }
        if (dot) {
            // At the tab's right end, inside it even when a crowded bar shrinks the tab;
            // amber, not green, while it cannot run for want of a price.
            const float x = std::max(min.x + 4 * s, max.x - pad_x / 2 - 4 * s);
            const ImU32 colour = waits_for_price(w) ? IM_COL32(241, 196, 15, 255) : IM_COL32(46, 204, 113, 255);
            ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(x, (min.y + max.y) / 2), 4 * s, colour);
        }
        if (open) {
            if (account_list)
                state.selected_strategy = w.title;
            body_id = w.id;
            ImGui::EndTabItem();
        }
    }
    if (ImGui::TabItemButton("+", ImGuiTabItemFlags_Trailing | ImGuiTabItemFlags_NoTooltip)) {
        add_strategy(state.watch_list);
        save();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::EndTabBar();
    if (account_list)
        editor_.select_tab = false;

    // The body is drawn after the tab bar so that the tab records are complete.
    if (AlgoWindow* w = find(body_id))
        render_tab_body(*w, client, state);

    // The dragged tab order becomes the stored order once the drag has ended.
    if (!ImGui::IsAnyItemActive()) {
        std::vector<int64_t> ids;
        for (const AlgoWindow& w : editor_.strategies)
            ids.push_back(w.id);
        if (auto order = EditorLogic::reordered_tabs(tab_records_, ids)) {
            std::vector<AlgoWindow> reordered;
            reordered.reserve(order->size());
            for (size_t index : *order)
                reordered.push_back(std::move(editor_.strategies[index]));
            editor_.strategies = std::move(reordered);
            save();
        }
    }
}

void NodeChainEditorView::render_tab_body(AlgoWindow& w, BinanceClient* client, AppState& state)
{
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
    // The body reaches the screen's bottom right; its fill is the frame's clear (backdrop).
    backdrop_ = ImGui::GetStyleColorVec4(ImGuiCol_ChildBg);
    ImGui::BeginChild("##TabBody", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    body_top_ = ImGui::GetWindowPos().y;
    // The body's one fill is the background of all it holds: the panels and sections
    // inside are of its colour and paint none of their own.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, EditorStyle::on_body);
    const float window_w = ImGui::GetWindowWidth();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, 0));
    if (ImGui::BeginTable("###NC_StrategyLayoutShared", 2,
                          ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV, ImVec2(0, 0))) {
        const float col_w = editor_.shared_col_w > 0 ? editor_.shared_col_w : 0.6f * window_w;
        ImGui::TableSetupColumn("Canvas", ImGuiTableColumnFlags_WidthFixed, col_w);
        ImGui::TableSetupColumn("Log", ImGuiTableColumnFlags_WidthStretch,
                                editor_.shared_col_w > 0 ? window_w - editor_.shared_col_w : 0.4f * window_w);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        editor_.shared_col_w = ImGui::GetContentRegionAvail().x;
        const size_t before = count_blocks_recursive(w.blocks);
        render_panel(w, client, state);
        if (count_blocks_recursive(w.blocks) != before) {
            script_changed(w);
            save();
        }
        ImGui::TableSetColumnIndex(1);
        render_run_log_section(w, ImGui::GetContentRegionAvail().y, client);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::EndChild();
}

void NodeChainEditorView::render_panel(AlgoWindow& w, BinanceClient* client, AppState& state)
{
    const float s = global_scale;
    WinUI::push_window_style();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, EditorStyle::on_body);
    ImGui::PushStyleColor(ImGuiCol_DragDropTarget, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_NavHighlight, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("##NC_panel_root", ImVec2(-1, -1), false, ImGuiWindowFlags_NoScrollbar);

    ImGui::BeginChild("##NC_header", ImVec2(-1, UIStyle::global.header_height * s), false, ImGuiWindowFlags_NoScrollbar);
    render_toolbar(w, client, state);
    ImGui::EndChild();
    ImGui::PushStyleColor(ImGuiCol_Separator, ImVec4(0.259f, 0.263f, 0.31f, 1));
    ImGui::Separator();
    ImGui::PopStyleColor();

    float space = ImGui::GetContentRegionAvail().y;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float bar = 32 * s, thick = 4 * s;
    if (w.show_set) {
        const float max = space - bar - (w.show_s ? w.script_h : 0.0f) - 100 * s;
        w.set_h = EditorLogic::clamp_pane(w.set_h, 80 * s, max);
        ImGui::BeginChild("##settings_part", ImVec2(-1, w.set_h), false, ImGuiWindowFlags_NoScrollbar);
        render_settings_section(w, client, &state.watch_list);
        ImGui::EndChild();
        splitter("##h_splitter_settings", &w.set_h, 1.0f, 80 * s, std::max(80 * s, max));
        space -= w.set_h + thick + spacing;
    }
    space -= bar + 8 * s;
    if (w.show_s) {
        const float canvas_h = EditorLogic::canvas_height_with_script(space, w.script_h, thick, spacing, s);
        ImGui::BeginChild("##canvas_part", ImVec2(-1, canvas_h), false, 0);
        render_canvas(w);
        ImGui::EndChild();
        splitter("##h_splitter_script", &w.script_h, -1.0f, 50 * s, std::max(50 * s, space - 100 * s));
        render_script_section(w, w.script_h);
    } else {
        ImGui::BeginChild("##canvas_part", ImVec2(-1, std::max(1.0f, space)), false, 0);
        render_canvas(w);
        ImGui::EndChild();
    }
    ImGui::SetCursorPosY(ImGui::GetWindowHeight() - bar - 4 * s);
    ImGui::PushStyleColor(ImGuiCol_Separator, ImVec4(0.259f, 0.263f, 0.31f, 1));
    ImGui::Separator();
    ImGui::PopStyleColor();
    render_action_bar(w);
    ImGui::EndChild();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}
