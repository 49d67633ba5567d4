/*
 * Runs a Dear ImGui context with no window or GPU. The constructor builds the font atlas in memory
 * and tags it with kFontTexture. Input setters write io fields or queue input that frame() applies
 * just before NewFrame. Gestures such as click and press_key are sequences of frames with input
 * changes between them. Read-back methods look at the last frame's draw data or the context's
 * internal windows and popups. Each method that touches ImGui first makes this context current, so
 * several instances can share one thread.
 */
#include "tests/support/headless_imgui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

HeadlessImGui::HeadlessImGui() : HeadlessImGui(Options{}) {}

HeadlessImGui::HeadlessImGui(const Options& options)
{
    context_ = ImGui::CreateContext();
    // GetIO reads the current context, and CreateContext only sets it when none is current.
    make_current();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // tests leave no imgui.ini behind
    io.LogFilename = nullptr;
    io.DisplaySize = options.display_size;
    // As the OpenGL3 backend does: large draw lists split into 16-bit index ranges.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.DeltaTime = options.delta_time;
    // An identity KeyMap lets key() index KeysDown by the ImGuiKey itself.
    for (int k = 0; k < ImGuiKey_COUNT; ++k)
        io.KeyMap[k] = k;

    if (options.add_fonts)
        options.add_fonts(io.Fonts);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Building the atlas here gives NewFrame a built atlas without uploading any texture.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height); // builds the atlas, no GPU
    io.Fonts->SetTexID(kFontTexture);
}

HeadlessImGui::~HeadlessImGui()
{
    ImGui::DestroyContext(context_);
}

void HeadlessImGui::make_current() const
{
    ImGui::SetCurrentContext(context_);
}

ImGuiIO& HeadlessImGui::io()
{
    make_current();
    return ImGui::GetIO();
}

void HeadlessImGui::frame(const std::function<void()>& draw)
{
    make_current();
    ImGuiIO& io = ImGui::GetIO();
    // The wheel is consumed by one frame and then zeroed, so a scroll is not repeated on later
    // frames.
    io.MouseWheel = wheel_;
    wheel_ = 0.0f;
    // Queued characters are handed over once and cleared, so text typed before several frames
    // arrives only in the first.
    if (!pending_text_.empty()) {
        io.AddInputCharactersUTF8(pending_text_.c_str());
        pending_text_.clear();
    }
    ImGui::NewFrame();
    if (draw)
        draw();
    ImGui::Render();
}

void HeadlessImGui::frames(int count, const std::function<void()>& draw)
{
    for (int i = 0; i < count; ++i)
        frame(draw);
}

void HeadlessImGui::mouse_move(ImVec2 pos)
{
    io().MousePos = pos;
}

void HeadlessImGui::mouse_button(int button, bool down)
{
    io().MouseDown[button] = down;
}

void HeadlessImGui::key(ImGuiKey k, bool down)
{
    io().KeysDown[io().KeyMap[k]] = down;
}

void HeadlessImGui::modifiers(bool ctrl, bool shift, bool alt)
{
    ImGuiIO& io = this->io();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
}

void HeadlessImGui::type_text(const char* utf8)
{
    pending_text_ += utf8;
}

void HeadlessImGui::wheel(float vertical)
{
    wheel_ = vertical;
}

// The item is hovered for a frame before the press, then pressed and released on later frames.
void HeadlessImGui::click(ImVec2 pos, const std::function<void()>& draw, int button)
{
    mouse_move(pos);
    frame(draw);
    mouse_button(button, true);
    frame(draw);
    mouse_button(button, false);
    frame(draw);
}

void HeadlessImGui::press_key(ImGuiKey k, const std::function<void()>& draw)
{
    key(k, true);
    frame(draw);
    key(k, false);
    frame(draw);
}

// With top 0, bottom 10 and step 2, y takes the values 0, 2, 4, 6 and 8 (10 is not tried), with
// one frame drawn at each.
ImVec2 HeadlessImGui::find_by_hover(ImGuiID id, float x, float top, float bottom, const std::function<void()>& draw,
                                    float step)
{
    for (float y = top; y < bottom; y += step) {
        mouse_move(ImVec2(x, y));
        frame(draw);
        if (context_->HoveredId == id)
            return ImVec2(x, y);
    }
    return ImVec2(0.0f, 0.0f);
}

void HeadlessImGui::paste(const char* utf8, const std::function<void()>& draw)
{
    make_current();
    ImGui::SetClipboardText(utf8);
    // Ctrl stays down through both frames of press_key, so the key-down frame sees Ctrl+V.
    modifiers(true, false, false);
    press_key(ImGuiKey_V, draw);
    modifiers(false, false, false);
}

ImDrawData* HeadlessImGui::draw_data() const
{
    make_current();
    return ImGui::GetDrawData();
}

std::vector<HeadlessImGui::DrawnImage> HeadlessImGui::images() const
{
    std::vector<DrawnImage> out;
    const ImDrawData* data = draw_data();
    if (!data || !data->Valid)
        return out;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // Callbacks, font-texture commands (text) and empty commands are not images.
            if (cmd.UserCallback || cmd.TextureId == kFontTexture || cmd.ElemCount == 0)
                continue;
            // Images are quads of 6 indices; consecutive ones with the same texture share a command.
            for (unsigned int q = 0; q + 6 <= cmd.ElemCount; q += 6) {
                ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
                ImU32 colour = 0;
                for (unsigned int i = 0; i < 6; ++i) {
                    // Indices are relative to the command's VtxOffset, as RendererHasVtxOffset
                    // allows.
                    const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + q + i]];
                    lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
                    hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
                    if (i == 0)
                        colour = v.col;
                }
                // Each entry has the quad's bounding box, with its tint from the first vertex.
                out.push_back({cmd.TextureId, lo, hi, ImGui::ColorConvertU32ToFloat4(colour)});
            }
        }
    }
    return out;
}

ImGuiWindow* HeadlessImGui::find_window(const char* name) const
{
    make_current();
    return ImGui::FindWindowByName(name);
}

bool HeadlessImGui::window_active(const char* name) const
{
    const ImGuiWindow* window = find_window(name);
    return window && window->Active;
}

bool HeadlessImGui::popup_open(const char* window_name) const
{
    make_current();
    const ImGuiContext& g = *context_;
    // A popup is matched by its window's name, and entries with no window are skipped.
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
        if (popup.Window && std::strcmp(popup.Window->Name, window_name) == 0)
            return true;
    return false;
}

bool HeadlessImGui::tooltip_visible() const
{
    make_current();
    const ImGuiContext& g = *context_;
    // A tooltip counts only when its window was active in the last frame.
    for (const ImGuiWindow* window : g.Windows)
        if ((window->Flags & ImGuiWindowFlags_Tooltip) && window->Active)
            return true;
    return false;
}

ImGuiMouseCursor HeadlessImGui::mouse_cursor() const
{
    make_current();
    return ImGui::GetMouseCursor();
}
