#pragma once
// app_state.txt as the program wrote it up to version 13 (values by their place,
// one a line), for the tests and benchmarks of reading the files users have.
#include "core/app_state.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

inline std::string AppStateV13Text(const AppState& s, float scale)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    auto rect = [&out](const WindowRect& r) { out << r[0] << ' ' << r[1] << ' ' << r[2] << ' ' << r[3] << '\n'; };
    out << "13\n"
        << s.chart_span << '\n'
        << s.ob_width << '\n'
        << s.pane_ratios[0] << '\n'
        << s.pane_ratios[1] << '\n'
        << s.active_tab << '\n'
        << s.selected_strategy << '\n'
        << s.rect_list.size() << '\n';
    for (const WindowRect& r : s.rect_list)
        rect(r);
    rect(s.settings_rect);
    rect(s.desk_rect);
    out << s.desk_list_height << '\n';
    for (const WindowRect* r : {&s.market_rect, &s.portfolio_rect, &s.order_history_rect, &s.prism_rect,
                                &s.prism_settings_rect, &s.spare_rect})
        rect(*r);
    out << std::max(s.active_account, -1) << ' ' << scale << '\n';
    return out.str();
}
