#include "windows/market/ai_panel.h"

#include "advice/advice_text.h"
#include "ui/ui_style.h"

#include <imgui.h>

#include <iterator>
#include <mutex>

void ControlPanel::render(float price, const std::string& interval,
                          const std::function<void(const std::string&)>& on_interval, AIBridge& ai,
                          const std::vector<Candle>& candles, bool syncing)
{
    render_controls(price, on_interval, syncing);
    render_assistant(interval, ai, candles);
}

void ControlPanel::render_controls(float price, const std::function<void(const std::string&)>& on_interval,
                                   bool syncing)
{
    static int current_int = 4; // "1h"
    const float s = global_scale;
    ImGui::SetNextWindowPos(ImVec2(10 * s, 10 * s), ImGuiCond_Always);
    ImGui::Begin("Controls", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::BeginChild("ControlInner", ImVec2(500 * s, 60 * s), true);
    ImGui::SetCursorPosY(15 * s);
    ImGui::Indent(10.0f);
    ImGui::SetNextItemWidth(80 * s);
    if (ImGui::Combo("TF", &current_int, kIntervals, int(std::size(kIntervals))) && on_interval)
        on_interval(kIntervals[current_int]);
    ImGui::SameLine();
    ImGui::Text(" | %s: ", UIStyle::format_ticker("BTCUSDT")); // the panel names one fixed symbol
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(0, 1, 0, 1), "%.2f", price);
    if (syncing) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(1, 0.5f, 0, 1), " (Syncing...)");
    }
    ImGui::Unindent(10.0f);
    ImGui::EndChild();
    ImGui::End();
}

void ControlPanel::render_assistant(const std::string& interval, AIBridge& ai, const std::vector<Candle>& candles)
{
    const float s = global_scale;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(10 * s, display.y - 150 * s), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(display.x - 20 * s, 140 * s), ImGuiCond_Always);
    ImGui::Begin("AI Assistant", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
    if (ImGui::Button("Ask AI Advice"))
        ask_ai_advice(ai, interval, candles);
    ImGui::Separator();
    std::string text;
    {
        std::lock_guard lock(ai_advice_mtx); // copied, so the worker never waits on drawing
        text = ai_advice;
    }
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::End();
}
