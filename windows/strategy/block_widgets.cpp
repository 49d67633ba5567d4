#include "windows/strategy/block_widgets.h"

#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/strategy/editor_logic.h"

#include <string>

namespace {

const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
constexpr ImU32 kInvalidOutline = IM_COL32(237, 77, 94, 255); // (0.93, 0.30, 0.37)

struct Entry {
    std::string text;
    ImVec4 colour;
};

Entry entry_of(const char* const* items, int count, int index, bool coloured, const ImVec4* colour)
{
    if (index < 0 || index >= count)
        return {"--", kWhite};
    if (coloured) {
        const EditorLogic::LabelStyle style = EditorLogic::label_style(items[index]);
        if (style.coded)
            return {std::string("\xE2\x97\x8F ") + items[index], ImVec4(style.colour.r, style.colour.g, style.colour.b, 1.0f)};
        return {items[index], kWhite};
    }
    return {items[index], colour ? *colour : kWhite};
}

bool is_white(const ImVec4& c)
{
    return c.x == 1.0f && c.y == 1.0f && c.z == 1.0f && c.w == 1.0f;
}

} // namespace

bool SmallArrowCombo(ImDrawList* draw, float scale, const char* id, int* value, const char* const* items, int count,
                     float width, bool invalid, bool coloured, bool padded, const ImVec4* colour)
{
    bool chosen = false;
    const bool wide = coloured || padded;
    ImGui::SetNextItemWidth(width);
    WinUI::push_dropdown_style(scale, UIStyle::nodechain.combo_pad_x + (wide ? 4.0f : 0.0f),
                               UIStyle::nodechain.combo_pad_y, 2.0f, wide ? 8.0f : 4.0f);
    const bool bad = invalid || *value == -1 || count == 0;
    const Entry current = entry_of(items, count, *value, coloured, colour);
    const ImVec2 frame_min = ImGui::GetCursorScreenPos();
    const float frame_h = ImGui::GetFrameHeight();

    ImGui::PushStyleColor(ImGuiCol_Text, bad ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : current.colour);
    const bool open = ImGui::BeginCombo(id, current.text.c_str(), ImGuiComboFlags_NoArrowButton);
    ImGui::PopStyleColor();
    if (bad) {
        draw->AddRect(frame_min, ImVec2(frame_min.x + width, frame_min.y + frame_h), kInvalidOutline,
                      ImGui::GetStyle().FrameRounding, 0, 1.0f);
    }
    if (open) {
        for (int i = 0; i < count; ++i) {
            const Entry e = entry_of(items, count, i, coloured, colour);
            const bool selected = i == *value;
            const bool tinted = !is_white(e.colour);
            if (tinted)
                ImGui::PushStyleColor(ImGuiCol_Text, e.colour);
            ImGui::PushID(i);
            if (ImGui::Selectable(e.text.c_str(), selected)) {
                *value = i;
                chosen = true;
            }
            ImGui::PopID();
            if (tinted)
                ImGui::PopStyleColor();
            if (selected)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(4);

    const float a = 6.0f * scale * UIStyle::global.arrow_size;
    const float cx = frame_min.x + width - 10.0f * scale;
    const float cy = frame_min.y + frame_h / 2.0f;
    ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(cx - a, cy - a / 2.0f), ImVec2(cx + a, cy - a / 2.0f),
                                                  ImVec2(cx, cy + a / 2.0f),
                                                  ImGui::GetColorU32(UIStyle::global.arrow));
    return chosen;
}

bool InputDouble8(const char* id, double* value, float width)
{
    if (width > 0.0f) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(width);
    }
    if (!ImGui::InputDouble(id, value, 0.0, 0.0, "%.15g"))
        return false;
    *value = EditorLogic::round8(*value);
    return true;
}

void EditorStyle::tooltip(const char* text)
{
    const float s = global_scale;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * s, 8.0f * s));
    ImGui::SetTooltip("%s", text);
    ImGui::PopStyleVar();
}
