#pragma once
// A Dear ImGui context without any window or GPU: the font atlas is built in
// memory, input is written to io before each NewFrame, and what was drawn is
// read back from the draw data. For widget tests and benchmarks.
//
//   HeadlessImGui ui;                       // 1280x800, default font
//   ui.click({100, 40}, [&] { bar.render(exit); });
//   ui.press_key(ImGuiKey_Enter, draw);
//   for (auto& img : ui.images()) ...       // textured quads of the last frame
//
// Keys: io.KeyMap maps every ImGuiKey_ to its own index, so widget code that
// asks GetKeyIndex(ImGuiKey_Enter) sees the keys set here.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ImGuiWindow;

class HeadlessImGui {
public:
    // Texture id given to the font atlas; every other id in the draw data is an image.
    static inline const ImTextureID kFontTexture = reinterpret_cast<ImTextureID>(intptr_t(0x7F0F0F0F));

    struct Options {
        ImVec2 display_size = ImVec2(1280.0f, 800.0f);
        float delta_time = 1.0f / 60.0f;
        // Adds the fonts to the atlas before it is built; the library's default
        // font when empty (for example: UIStyle::add_app_font with the pack's TTF).
        std::function<void(ImFontAtlas*)> add_fonts;
    };

    // A textured quad of the draw data (an ImGui::Image, AddImage, ...).
    struct DrawnImage {
        ImTextureID texture;
        ImVec2 min, max; // screen rectangle
        ImVec4 tint;     // colour of its first vertex
    };

    HeadlessImGui();
    explicit HeadlessImGui(const Options& options);
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    ImGuiContext* context() const { return context_; }
    ImGuiIO& io();

    // One frame: make this context current, NewFrame, draw, Render.
    void frame(const std::function<void()>& draw);
    void frames(int count, const std::function<void()>& draw);

    // Input for the following frames (it stays until changed).
    void mouse_move(ImVec2 pos);
    void mouse_button(int button, bool down);
    void key(ImGuiKey key, bool down);
    void modifiers(bool ctrl, bool shift, bool alt);
    void type_text(const char* utf8);  // queued characters for the next frame
    void wheel(float vertical);        // for the next frame only

    // Whole gestures, each a few frames.
    // Hover (1 frame), press (1 frame), release (1 frame): a click on `pos`.
    void click(ImVec2 pos, const std::function<void()>& draw, int button = 0);
    // Key down for one frame, then up for one frame.
    void press_key(ImGuiKey key, const std::function<void()>& draw);
    // Moves the mouse down the column `x` from `top` to `bottom`, a frame every `step`
    // pixels, until item `id` is hovered: that point, or (0, 0) when it never was.
    ImVec2 find_by_hover(ImGuiID id, float x, float top, float bottom, const std::function<void()>& draw,
                         float step = 2.0f);
    // `utf8` on ImGui's clipboard, then Ctrl+V: a paste into the active field.
    void paste(const char* utf8, const std::function<void()>& draw);

    // Read-back of the last frame.
    ImDrawData* draw_data() const;
    std::vector<DrawnImage> images() const;        // every textured quad except text
    ImGuiWindow* find_window(const char* name) const; // nullptr when unknown
    bool window_active(const char* name) const;     // drawn in the last frame
    bool popup_open(const char* window_name) const; // an open popup with this window name
    bool tooltip_visible() const;
    ImGuiMouseCursor mouse_cursor() const;

private:
    void make_current() const;

    ImGuiContext* context_ = nullptr;
    float wheel_ = 0.0f;
    std::string pending_text_;
};
