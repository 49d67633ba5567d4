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

// The number and time fields of the editor keep what is typed or pasted as it stands
// (no character filter). A field stores only an entry it takes: a refused text stays
// in the field as typed, also after the field is left, outlined red with the reason,
// and is kept in `refused` under `key` (the file key of the value) while the stored
// value stays; the run gate refuses the strategy meanwhile. An accepted entry drops
// it. A stored value the field would refuse (from a file) shows red with its reason.

// A number field that stores only a plain decimal inside `range`; true when a new
// value was stored. With width > 0 InputDouble8 continues the current line, and rounds
// a stored value to 8 decimals.
bool CheckedNumberField(const char* id, double* value, const NumberRange& range, RefusedTexts& refused,
                        const char* key);
bool CheckedIntField(const char* id, int32_t* value, const NumberRange& range, RefusedTexts& refused,
                     const char* key);
bool InputDouble8(const char* id, double* value, float width, RefusedTexts& refused, const char* key,
                  const NumberRange& range = kValueRange);

// A text field on a fixed buffer that stores only a text `refusal` answers with "" for.
// `stored_refusal`: why the stored text keeps the strategy from starting ("" when it
// does not); the field shows it red like a refused entry.
bool CheckedTextField(const char* id, char* buffer, size_t size, std::string (*refusal)(std::string_view),
                      RefusedTexts& refused, const char* key, const std::string& stored_refusal = {});

// Colours and the tooltip shared by the editor's sections.
namespace EditorStyle {
inline const ImVec4 sell(0.93f, 0.30f, 0.37f, 1.0f); // SELL texts, errors, red outlines
inline const ImVec4 buy(0.07f, 0.72f, 0.53f, 1.0f);  // BUY texts, gains
inline const ImVec4 warning(0.96f, 0.72f, 0.23f, 1.0f); // what the user should know (a damaged file)
// The background of a region inside a strategy's tab body: none of its own, the body's
// fill shows (it is of the same colour, and each layer costs a software renderer).
inline const ImVec4 on_body(0.0f, 0.0f, 0.0f, 0.0f);
// A tooltip for the last item with the editor's window padding (10 s, 8 s).
void tooltip(const char* text);
} // namespace EditorStyle
