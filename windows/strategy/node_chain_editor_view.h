#pragma once
// The "Strategies" tab: the drawing of the global strategy editor. One tab per
// strategy; the selected one shows its block toolbar, settings, block canvas, script
// and action bar on the left and its run log on the right. The data and the decisions
// live in NodeChainEditor (strategy/) and EditorLogic (editor_logic.h); this class
// reads them, draws, and applies the user's edits, saving each at once. UI thread only.
//
// Locking: render() holds the editor's strategy list guard for the frame's drawing
// (the execution thread takes it per pass) and copies the client's orders under one
// short account lock. Confirmation actions run after the windows and take the guard
// themselves; they find their strategy again by runtime id.
#include "core/app_state.h"
#include "exchange/binance_client.h"
#include "strategy/node_chain_editor.h"
#include "ui/press_latch.h"
#include "windows/strategy/editor_logic.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the editor calls out to; main wires them. Unset ones are skipped.
struct EditorActions {
    // The execution thread's bookkeeping of a start or stop (guard held, flag flipped).
    std::function<void(AlgoWindow&, bool)> run_toggled;
    // The user's STOP of a strategy stopped meanwhile by a script or its schedule (guard held).
    std::function<void(AlgoWindow&)> stop_held;
    // Makes sure the editor holds the account's strategies (account name, watch list).
    std::function<void(const std::string&, const std::vector<std::string>&)> ensure_loaded;
    // The run-log file operations (account, titles); StrategyFiles by default. A rename
    // (account, the old title's log or "" for none, the new title) returns why the new
    // title cannot be taken, or "" when it can.
    std::function<std::string(const std::string&, const std::string&, const std::string&)> rename_log;
    std::function<void(const std::string&, const std::string&)> delete_log;
    // Puts text on the clipboard; ImGui's clipboard by default.
    std::function<void(const std::string&)> copy_text;
    // Makes a running strategy's script again from its blocks (guard held).
    std::function<void(AlgoWindow&)> recompile;
};

class NodeChainEditorView {
public:
    NodeChainEditorView(NodeChainEditor& editor, EditorActions actions);

    // main wires the actions after start-up; unset file operations keep their defaults.
    void set_actions(EditorActions actions);

    // One frame of the workspace window for the client's account.
    void render(BinanceClient* client, AppState& state);
    // The colour the frame should be cleared to when the tab body was drawn this frame:
    // the body reaches the screen's bottom and right edges and leaves its fill to the
    // clear, which costs a software renderer far less than a fill over the whole screen.
    std::optional<ImVec4> backdrop() const { return backdrop_; }

    // Icon textures, in the editor's order.
    void set_textures(uint32_t signal, uint32_t wait, uint32_t cmd, uint32_t if_, uint32_t copy, uint32_t duplicate,
                      uint32_t lock, uint32_t del, uint32_t in, uint32_t out, uint32_t settings, uint32_t code,
                      uint32_t var);

    // Confirmation actions (also driven by tests). Each finds its strategy by runtime id.
    // `stopping`: the Run/Stop button showed Stop when it was pressed.
    void confirm_run_toggle(int64_t id, bool stopping);
    void confirm_delete_block(int64_t id, const BlockPath& path);
    void confirm_delete_strategy(int64_t id);
    void confirm_delete_variable(int64_t id, size_t index);

    // List operations of the end of a frame: duplicates, deletions, the replacement of an
    // empty list. Guard held by the caller.
    void apply_list_requests(const std::vector<std::string>& watch_list);
    // What the NAME field does on every change: the title, its run-log file (never onto
    // or from another strategy's title) and the client's orders follow. A title whose
    // log name is taken by a log already there is refused (said above the tabs): the
    // strategy keeps its title. Guard held.
    void rename_strategy(AlgoWindow& w, const std::string& new_title, BinanceClient* client);
    // "+": a new strategy at the end of the list. Guard held by the caller.
    void add_strategy(const std::vector<std::string>& watch_list);

private:
    // Workspace and panel column.
    void render_locked(BinanceClient* client, AppState& state);
    // The message lines above the tabs: the editor's load_message until its "x"
    // dismisses it, a failed save while the saves fail, and the last refusal for a while.
    void render_messages();
    void render_load_message();
    void message_line(const ImVec4& colour, const std::string& text);
    void render_tabs(BinanceClient* client, AppState& state);
    void render_tab_body(AlgoWindow& w, BinanceClient* client, AppState& state);
    void render_panel(AlgoWindow& w, BinanceClient* client, AppState& state);
    void splitter(const char* id, float* value, float sign, float min, float max);

    // Toolbar and canvas.
    void render_toolbar(AlgoWindow& w, BinanceClient* client, AppState& state);
    // What the strategy answers the moment it starts (answered_at_start_note; "" without a client).
    static std::string answers_at_start(const AlgoWindow& w, BinanceClient* client);
    // What the RUN confirmation says: the schedule and WAIT notes, then `answers`.
    static std::string run_note(const AlgoWindow& w, const std::string& answers);
    // `why_not`: the tooltip while the button is disabled.
    bool toolbar_drag_button(const char* label, uint32_t texture, const char* id, ImVec4 colour, BlockType type,
                             bool enabled, const char* why_not, float scale);
    bool render_canvas(AlgoWindow& w);
    float render_block(AlgoBlock& block, ImDrawList* draw, ImVec2 origin, float y, float width, int depth,
                       bool& changed, bool disabled, AlgoWindow& w, const BlockPath& path, bool in_prism,
                       bool in_barman);
    void block_controls(AlgoBlock& b, AlgoWindow& w, float row_x, float label_x, float row_y, bool& changed,
                        bool in_prism, bool in_barman);
    void delete_button(AlgoWindow& w, const BlockPath& path, ImDrawList* draw, ImVec2 origin, float top,
                       float width);

    // Settings, script, action bar, run log.
    void render_settings_section(AlgoWindow& w, BinanceClient* client, const std::vector<std::string>* watch_list);
    void settings_variables(AlgoWindow& w);
    void render_script_section(AlgoWindow& w, float height);
    void render_action_bar(AlgoWindow& w);
    void render_run_log_section(AlgoWindow& w, float height, BinanceClient* client);
    void run_log_header(AlgoWindow& w);
    void run_log_orders(AlgoWindow& w, float height);
    void run_log_text(AlgoWindow& w, float height);
    void run_log_statistics(AlgoWindow& w);

    // Says `text` above the tabs for a few seconds.
    void notify(std::string text);

    ImTextureID tex(uint32_t id) const { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id)); }
    // Every change is saved, once per frame: render() hands the save to the editor's
    // writer at its end; a confirmation action that runs after the windows saves at once.
    void save() { save_pending_ = true; }
    void flush_save();
    bool in_frame_ = false;
    bool save_pending_ = false;
    AlgoWindow* find(int64_t id);

    NodeChainEditor& editor_;
    EditorActions actions_;
    WinUI::PressLatch<bool> run_press_; // the Run/Stop buttons, by strategy id: true is Stop
    int64_t pending_delete_id_ = 0; // the strategy of editor_.pending_delete_path
    // The block whose delete button the mouse shows this frame, if any.
    std::optional<BlockPath> delete_row_;

    // An action that was refused, said above the tabs until notice_until_ (ImGui time).
    std::string notice_;
    double notice_until_ = 0.0;
    // The strategy whose script was copied last, and until when the action bar says so.
    int64_t copied_id_ = 0;
    double copied_until_ = 0.0;

    // Per-frame copies of the client's orders for the shown symbol, and the statistics.
    std::vector<Order> order_rows_;
    std::vector<Order> symbol_orders_;
    EditorLogic::RunStats stats_;
    bool have_client_ = false;

    // The coloured script lines, remade only when a strategy's blocks or variables
    // changed (script_changed) or its script text was replaced.
    struct ScriptCache {
        std::string script;
        std::vector<std::pair<std::string, BlockType>> lines;
        bool stale = true;
    };
    // After an edit of the blocks or variables. The stored and the running scripts are
    // made from the blocks (on the writer thread, and at each start), so the frame
    // only remakes the lines it shows, never the whole script with its METADATA line.
    void script_changed(const AlgoWindow& w) { script_cache_[w.id].stale = true; }
    std::map<int64_t, ScriptCache> script_cache_;

    // The title each strategy's run-log file is under (it differs while a title collides).
    std::map<int64_t, std::string> log_titles_;
    std::vector<EditorLogic::TabRecord> tab_records_;
    std::vector<const char*> items_; // scratch list for the combos
    // Screen y where this frame's tab body begins (its fill covers the workspace below).
    float body_top_ = 0.0f;
    std::optional<ImVec4> backdrop_; // this frame's body colour, when a body was drawn
};

// The workspace of the global editor, as main draws it for tab 1.
extern NodeChainEditorView node_chain_editor_view;
