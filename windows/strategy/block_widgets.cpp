#include "windows/strategy/block_widgets.h"

#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/strategy/editor_logic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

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
    // An index outside the list (a variable that is gone) shows "--" in red, like none chosen.
    const bool bad = invalid || *value < 0 || *value >= count;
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

bool InputDouble8(const char* id, double* value, float width, const NumberRange& range)
{
    if (width > 0.0f) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(width);
    }
    if (!CheckedNumberField(id, value, range))
        return false;
    *value = EditorLogic::round8(*value);
    return true;
}

namespace {

// The reasons of the fields whose shown text is refused, by item id; an entry lives
// only while its field is being edited. UI thread only.
std::unordered_map<ImGuiID, std::string>& refusals()
{
    static std::unordered_map<ImGuiID, std::string> map;
    return map;
}

// After the field's item: keeps or drops its refusal and draws the red outline and the
// reason. `edited` with `reason` "" means the text was stored.
void show_refusal(ImGuiID id, bool edited, const std::string& reason)
{
    auto& map = refusals();
    if (edited) {
        if (reason.empty())
            map.erase(id);
        else
            map[id] = reason;
    }
    if (!ImGui::IsItemActive() && !edited) {
        map.erase(id); // left: the field shows what is stored again
        return;
    }
    auto it = map.find(id);
    if (it == map.end())
        return;
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        ImGui::GetColorU32(EditorStyle::sell), ImGui::GetStyle().FrameRounding, 0,
                                        1.0f);
    EditorStyle::tooltip(it->second.c_str());
}

int allowed_filter(ImGuiInputTextCallbackData* data)
{
    const auto allowed = reinterpret_cast<bool (*)(char)>(data->UserData);
    return data->EventChar < 128 && allowed(static_cast<char>(data->EventChar)) ? 0 : 1;
}

bool typed_number(const char* id, double shown, const NumberRange& range, NumberEntry& entry)
{
    const ImGuiID item = ImGui::GetID(id);
    char buf[64];
    std::snprintf(buf, sizeof buf, range.whole ? "%.0f" : "%.15g", shown);
    const bool edited = ImGui::InputText(id, buf, sizeof buf, ImGuiInputTextFlags_CallbackCharFilter, allowed_filter,
                                         reinterpret_cast<void*>(&number_entry_character));
    if (edited)
        entry = read_number_entry(buf, range);
    show_refusal(item, edited, entry.reason);
    return edited && entry.ok;
}

} // namespace

bool number_entry_character(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

bool CheckedNumberField(const char* id, double* value, const NumberRange& range)
{
    NumberEntry entry;
    if (!typed_number(id, *value, range, entry) || entry.value == *value)
        return false;
    *value = entry.value;
    return true;
}

bool CheckedIntField(const char* id, int32_t* value, const NumberRange& range)
{
    NumberEntry entry;
    if (!typed_number(id, static_cast<double>(*value), range, entry) ||
        static_cast<int32_t>(entry.value) == *value)
        return false;
    *value = static_cast<int32_t>(entry.value);
    return true;
}

bool CheckedTextField(const char* id, char* buffer, size_t size, bool (*allowed)(char),
                      std::string (*refusal)(std::string_view))
{
    const ImGuiID item = ImGui::GetID(id);
    std::string shown(buffer, strnlen(buffer, size));
    shown.resize(std::max<size_t>(size, shown.size() + 1), '\0');
    const bool edited = ImGui::InputText(id, shown.data(), size, ImGuiInputTextFlags_CallbackCharFilter,
                                         allowed_filter, reinterpret_cast<void*>(allowed));
    const std::string text(shown.c_str());
    const std::string reason = edited ? refusal(text) : std::string();
    show_refusal(item, edited, reason);
    if (!edited || !reason.empty() || text == std::string_view(buffer, strnlen(buffer, size)))
        return false;
    copy_to_text_buffer(buffer, size, text);
    return true;
}

void EditorStyle::tooltip(const char* text)
{
    const float s = global_scale;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * s, 8.0f * s));
    ImGui::SetTooltip("%s", text);
    ImGui::PopStyleVar();
}
