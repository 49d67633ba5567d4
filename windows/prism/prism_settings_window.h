#pragma once
// The "PRISM SETTINGS" window: an accordion with the GLOBAL row and one row per
// watch-list symbol, in which the signal-engine parameters are edited as text,
// stored with APPLY in the bound account's parameter file and cleared with RESET.
// The decisions live in PrismSettings::Model; this class draws. UI thread only.
#include "core/app_state.h"
#include "windows/prism/prism_settings_model.h"

#include <string>
#include <vector>

class PrismSettingsWindow {
public:
    // Binds to the account's file (account name, or "default" without an account)
    // and hands its saved values to the engine. data_dir empty: GetExeDirectory().
    void init(const std::string& account, const std::vector<std::string>& symbols);
    void reload_for_account(const std::string& account, const std::vector<std::string>& symbols);
    // Rows follow the watch list; cheap when the list is unchanged.
    void set_symbols(const std::vector<std::string>& symbols) { model.set_symbols(symbols); }

    void render(AppState& state);

    PrismSettings::Model model;
    std::string data_dir;
    float scale = 1.0f;

private:
    // Why the file was not read or a change not saved, in red above the rows.
    void render_problems();
    // Returns true when APPLY was pressed; sets reset_clicked when RESET was.
    bool render_params(PrismSettings::AccordionRowState& row, bool global, bool show_reset, bool& reset_clicked);
    // The clickable header bar of a row; toggles row.open.
    void render_row_header(PrismSettings::AccordionRowState& row, const char* id, const char* name, bool global,
                           bool custom);
    void render_field(PrismSettings::AccordionRowState& row, const PrismSettings::ParamInfo& param);
};
