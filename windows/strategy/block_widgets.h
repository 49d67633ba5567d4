#pragma once
// The two small parameter widgets of the block editor and its settings section.
#include "strategy/strategy_model.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A compact drop-down list. `items` holds `count` labels; `value` is the current index
// (-1 = none). Invalid (red outline, "--") when `invalid` or when the value lies outside
// the list (none chosen, or a variable that is gone). `coloured` turns on the colour
// coding of labels, `padded` only widens the frame; `colour` (may be null) colours
// every entry when `coloured` is off. True when the user chose an entry, which is then
// in `value`.
bool SmallArrowCombo(ImDrawList* draw, float scale, const char* id, int* value, const char* const* items, int count,
                     float width, bool invalid, bool coloured, bool padded, const ImVec4* colour);

// A number field rounded to 8 decimals after an edit; true when edited. With width > 0
// it continues the current line. Stores only an entry inside `range`.
bool InputDouble8(const char* id, double* value, float width, const NumberRange& range = kValueRange);

// A number field that stores only an entry inside `range`: a refused entry stays in the
// field, outlined red with the reason in a tooltip, and the stored value is kept; when
// the field is left it shows the stored value again. True when a new value was stored.
bool CheckedNumberField(const char* id, double* value, const NumberRange& range);
bool CheckedIntField(const char* id, int32_t* value, const NumberRange& range);

// The characters a number entry may hold: digits, ".", signs and exponents.
bool number_entry_character(char c);

// A text field on a fixed buffer that takes only the characters `allowed` passes and
// stores only a text `refusal` answers with "" for; otherwise as CheckedNumberField.
bool CheckedTextField(const char* id, char* buffer, size_t size, bool (*allowed)(char),
                      std::string (*refusal)(std::string_view));

// Colours and the tooltip shared by the editor's sections.
namespace EditorStyle {
inline const ImVec4 sell(0.93f, 0.30f, 0.37f, 1.0f); // SELL texts, errors, red outlines
inline const ImVec4 buy(0.07f, 0.72f, 0.53f, 1.0f);  // BUY texts, gains
inline const ImVec4 warning(0.96f, 0.72f, 0.23f, 1.0f); // what the user should know (a damaged file)
// A tooltip for the last item with the editor's window padding (10 s, 8 s).
void tooltip(const char* text);
} // namespace EditorStyle
