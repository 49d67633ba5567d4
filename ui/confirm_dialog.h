#pragma once
// The one modal confirmation dialog. Windows call show() during the frame;
// main draws it once per frame after all windows with render(). UI thread only.
#include <functional>
#include <string>
#include <vector>

struct AppState;

namespace WinUI {

class ConfirmDialog {
public:
    struct Params {
        std::string title;                // the question, large and centred
        std::string message;              // grey explanation; none when empty
        std::string confirm_label;
        std::string cancel_label = "CANCEL"; // empty: a notice with one button (Escape answers it too)
        bool show_dont_ask = false;       // show the "Don't ask anymore" checkbox
        bool* dont_ask = nullptr;         // the caller's flag that the checkbox edits
        std::function<void()> on_confirm; // run on confirmation; may be empty
    };

    static ConfirmDialog& instance();

    // Replaces any request not yet answered.
    void show(const Params& params);

    // Draws the dialog while a request is open; after every answer the state
    // is saved (so a ticked "Don't ask anymore" survives a restart).
    void render(AppState& state);

    // Whether a confirm label gets the red (destructive) button colours.
    static bool is_destructive_label(const std::string& label);

    // Breaks `text` into lines at blanks so that each fits `width` with the
    // current font (a single word wider than that stays whole on its line).
    static std::vector<std::string> wrap_lines(const std::string& text, float width);

    Params params;               // the current request
    bool open = false;           // a request is pending or shown
    bool open_requested = false; // the popup still has to be opened

    // How an answer saves the state; SaveAppState unless a test replaces it.
    std::function<void(const AppState&)> save_state;

private:
    ConfirmDialog();
    void answer(AppState& state, bool confirmed);
    void draw_centred_lines(const std::string& text, float width, float wrap_width);
};

} // namespace WinUI
