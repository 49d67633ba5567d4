#pragma once
// Reads back the laid-out columns of a table drawn in the last frame, so tests can
// check that each column's cell holds its widest text and is not cut by the window.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <vector>

namespace TableColumns {

// The table whose outer window's name contains `window_part` (nullptr when none).
inline ImGuiTable* find(const char* window_part)
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int n = 0; n < g.Tables.GetMapSize(); ++n) {
        ImGuiTable* t = g.Tables.TryGetMapData(n);
        if (t && t->OuterWindow && std::strstr(t->OuterWindow->Name, window_part))
            return t;
    }
    return nullptr;
}

struct Cell {
    float width = 0.0f;  // the content width of the column's cells
    bool visible = false; // the whole cell lies inside the table's visible area
};

inline std::vector<Cell> cells(const ImGuiTable& table)
{
    std::vector<Cell> out;
    for (int i = 0; i < table.ColumnsCount; ++i) {
        const ImGuiTableColumn& c = table.Columns[i];
        out.push_back({c.WorkMaxX - c.WorkMinX, c.MaxX <= table.InnerClipRect.Max.x + 0.5f});
    }
    return out;
}

} // namespace TableColumns
