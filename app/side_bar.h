#pragma once
// The icon strip at the left edge: tab buttons, the ABOUT popup and the exit
// button. main draws it first in every frame and dispatches on active_tab.
// UI thread only.
#include <cstdint>

class SideBar {
public:
    // Tabs selected by the buttons.
    enum Tab { kMarket = 0, kStrategies = 1, kSignals = 2, kPortfolio = 3, kWorld = 4, kSettings = 5 };

    // Draws the bar and the ABOUT popup. Sets active_tab on a tab click and
    // `exit_requested` on a click of the exit button (the caller resets it
    // before each call).
    void render(bool& exit_requested);

    // Texture ids set once by main; 0 = not loaded. All members start at 0 and
    // the global instance is constant-initialised (no constructor runs).
    uint32_t tex_logo = 0;
    uint32_t tex_portfolio = 0;
    uint32_t tex_charts = 0;
    uint32_t tex_feed = 0;
    uint32_t tex_schema = 0;
    uint32_t tex_prism = 0;
    uint32_t tex_ai = 0;
    uint32_t tex_globe = 0;
    uint32_t tex_settings = 0;
    uint32_t tex_exit = 0;
    uint32_t tex_logo_big = 0;
    int active_tab = 0;
    bool show_about = false; // the ABOUT popup is shown

private:
    void render_top_group(float centre_x, float top);
    void render_bottom_group(float centre_x, float bottom, bool& exit_requested);
    void render_about();
};
