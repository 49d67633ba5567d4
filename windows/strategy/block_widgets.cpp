#include "windows/strategy/block_widgets.h"

#include "core/number_text.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/strategy/editor_logic.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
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

namespace {

// Outlines the field just drawn red and shows `reason` while it is edited or hovered.
void mark_refused(const std::string& reason)
{
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        ImGui::GetColorU32(EditorStyle::sell), ImGui::GetStyle().FrameRounding, 0,
                                        1.0f);
    if (ImGui::IsItemActive() || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        EditorStyle::tooltip(reason.c_str());
}

// Draws the field on its refused text when it holds one, else on `stored`; the text as
// the user left it when they changed it.
std::optional<std::string> field_text(const char* id, std::string_view stored, const RefusedTexts& refused,
                                      const char* key, size_t size)
{
    const auto it = refused.find(key);
    const std::string_view shown = it != refused.end() ? std::string_view(it->second.text) : stored;
    // Room for the whole shown text, even a stored value longer than a typed one may be.
    std::string buffer(shown);
    buffer.resize(std::max(size, shown.size() + 1), '\0');
    if (!WinUI::input_text_as_typed(id, nullptr, buffer.data(), buffer.size()))
        return std::nullopt;
    return std::string(buffer.c_str());
}

// Keeps a refused entry as typed, or drops the field's refusal once an entry is taken.
void keep_refusal(RefusedTexts& refused, const char* key, const std::string& text, const std::string& reason)
{
    if (reason.empty()) {
        refused.erase(key);
        return;
    }
    // A value the file held unreadable stays what the next save writes back until an
    // entry is taken.
    auto it = refused.find(key);
    std::optional<std::string> stored = it != refused.end() ? it->second.stored : std::nullopt;
    refused.insert_or_assign(key, RefusedText{text, reason, std::move(stored)});
}

// The red outline and reason of a field holding a refused text, or a stored value the
// field refuses; nothing for a field in order.
void show_refusal(const RefusedTexts& refused, const char* key, std::string_view stored_text,
                  const std::string& stored_refusal)
{
    if (auto it = refused.find(key); it != refused.end()) {
        const std::string kept = it->second.stored ? std::string() : "\nStill stored: " + std::string(stored_text) + ".";
        mark_refused(it->second.reason + kept +
                     "\nThe strategy does not start until this field holds an entry it takes.");
    } else if (!stored_refusal.empty()) {
        mark_refused(stored_refusal + "\nThe strategy does not start until this field is mended.");
    }
}

constexpr size_t kNumberField = 64;

// The stored value of the field being edited as it was when the edit began (one field
// is edited at a time). Each change of the text is stored at once, so typing "1,5"
// stores "1" on the way; a refused entry puts the value from before the edit back.
struct EditStart {
    ImGuiID id = 0;
    double number = 0.0;
    std::string text;
};
EditStart& edit_start()
{
    static EditStart start; // UI thread only
    return start;
}

// Records the edit's start when the field just drawn became active with `stored`.
const EditStart& note_edit_start(double number, std::string_view text)
{
    EditStart& start = edit_start();
    if (ImGui::IsItemActivated())
        start = {ImGui::GetItemID(), number, std::string(text)};
    return start;
}

bool same_number(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// A typed number checked against `range`; the value to store when it changed: the
// entry when taken, the value from before the edit when the entry is refused.
std::optional<double> typed_number(const char* id, double stored, const NumberRange& range, RefusedTexts& refused,
                                   const char* key)
{
    std::optional<double> taken;
    const std::optional<std::string> typed = field_text(id, NumberText::plain(stored), refused, key, kNumberField);
    const EditStart& start = note_edit_start(stored, {});
    if (typed) {
        const NumberEntry entry = read_number_entry(*typed, range);
        keep_refusal(refused, key, *typed, entry.reason);
        if (entry.ok)
            taken = entry.value;
        else if (start.id == ImGui::GetItemID() && !same_number(start.number, stored))
            taken = start.number;
    }
    const double kept = taken.value_or(stored);
    show_refusal(refused, key, NumberText::plain(kept), stored_value_refusal(kept, range));
    return taken;
}

} // namespace

bool CheckedNumberField(const char* id, double* value, const NumberRange& range, RefusedTexts& refused,
                        const char* key)
{
    const std::optional<double> taken = typed_number(id, *value, range, refused, key);
    if (!taken || *taken == *value)
        return false;
    *value = *taken;
    return true;
}

bool CheckedIntField(const char* id, int32_t* value, const NumberRange& range, RefusedTexts& refused,
                     const char* key)
{
    const std::optional<double> taken = typed_number(id, static_cast<double>(*value), range, refused, key);
    if (!taken || static_cast<int32_t>(*taken) == *value)
        return false;
    *value = static_cast<int32_t>(*taken);
    return true;
}

bool InputDouble8(const char* id, double* value, float width, RefusedTexts& refused, const char* key,
                  const NumberRange& range)
{
    if (width > 0.0f) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(width);
    }
    if (!CheckedNumberField(id, value, range, refused, key))
        return false;
    *value = EditorLogic::round8(*value);
    return true;
}

bool CheckedTextField(const char* id, char* buffer, size_t size, std::string (*refusal)(std::string_view),
                      RefusedTexts& refused, const char* key, const std::string& stored_refusal)
{
    const std::string stored(buffer, strnlen(buffer, size));
    std::optional<std::string> taken;
    const std::optional<std::string> typed = field_text(id, stored, refused, key, size);
    const EditStart& start = note_edit_start(0.0, stored);
    if (typed) {
        const std::string reason = refusal(*typed);
        keep_refusal(refused, key, *typed, reason);
        if (reason.empty())
            taken = *typed;
        else if (start.id == ImGui::GetItemID())
            taken = start.text;
    }
    show_refusal(refused, key, taken.value_or(stored), taken && *taken != stored ? std::string() : stored_refusal);
    if (!taken || *taken == stored)
        return false;
    copy_to_text_buffer(buffer, size, *taken);
    return true;
}

void EditorStyle::tooltip(const char* text)
{
    WinUI::tooltip(text);
}
