// Composition root: the process-wide objects in their order, start-up, the frame
// loop and the ordered shutdown. Everything here runs on the UI thread.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "shell/accounts.h"
#include "shell/active_account.h"
#include "shell/app_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// ---- Process-wide objects, in construction order --------------------------------
// One translation unit defines them, so they are constructed top to bottom before
// main runs. The accounts cache (shell/accounts.cpp) is constant-initialised and so
// usable before any of them.
AppState app_state;

// Process-wide UI state owned by main.
bool reset_view = true;               // the chart must fit its view again
std::atomic<bool> is_syncing{false};  // a symbol or interval change is being handed to the client

namespace {

// Copies an account's per-account settings into AppState (the first step of applying it).
void apply_account_settings(const Account& account) { CopyAccountSettingsToAppState(account, app_state); }

// Start-up: makes the account the active one everywhere.
void apply_account(const Account& account) { apply_account_settings(account); }

// Copies AppState's per-account settings back into accounts[index] and saves the list.
void store_account(std::vector<Account>& accounts, int index)
{
    if (index < 0 || index >= static_cast<int>(accounts.size()))
        return;
    CopyAppStateSettingsToAccount(app_state, accounts[index]);
    SaveAccountsEncrypted(accounts);
}

bool valid_account_index(const std::vector<Account>& accounts, int index)
{
    return index >= 0 && index < static_cast<int>(accounts.size());
}

void apply_start_style()
{
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 4.0f;
    style.ChildRounding = 4.0f;
    style.FrameRounding = 3.0f;
    style.WindowPadding = ImVec2(5.0f, 5.0f);
    const ImVec4 bg(0.106f, 0.114f, 0.137f, 1.0f);
    style.Colors[ImGuiCol_WindowBg] = bg;
    style.Colors[ImGuiCol_TitleBg] = bg;
    style.Colors[ImGuiCol_TitleBgActive] = bg;
    style.Colors[ImGuiCol_TitleBgCollapsed] = bg;
    style.Colors[ImGuiCol_Border] = ImVec4(0.15f, 0.15f, 0.18f, 1.0f);
    style.Colors[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_ResizeGripHovered] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_ResizeGripActive] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_SeparatorHovered] = ImVec4(0.275f, 0.298f, 0.325f, 1.0f);
    style.Colors[ImGuiCol_SeparatorActive] = ImVec4(0.275f, 0.298f, 0.325f, 1.0f);
}

[[noreturn]] void end_process()
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace

int main()
{
    // 1-3: restore the UI state and make sure the accounts cache is filled.
    LoadAppState(app_state);
    LoadAccountsEncrypted();
    int active_tab = app_state.active_tab;

    // 4-6: the window.
    if (!glfwInit())
        return -1;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    global_scale = 1.0f;
    AdjustAppStateToScale(app_state, 1.0f);
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return -1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window =
        glfwCreateWindow(mode->width, mode->height, "Zelkmar - Intelligent Varnolux", monitor, nullptr);
    if (!window)
        return -1;
    glfwMakeContextCurrent(window);
    glfwMaximizeWindow(window);
    glfwSwapInterval(1);

    // 7: GLEW; a failure is not reported.
    glewExperimental = GL_TRUE;
    glewInit();

    // 8-12: the GUI library, the resource pack, the font, the style and the backends.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->AddFontDefault();
    io.FontGlobalScale = 1.0f;
    ImGui::GetStyle().ScaleAllSizes(global_scale);
    apply_start_style();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");

    // 14: apply the active account.
    {
        std::vector<Account> accounts = LoadAccountsEncrypted();
        if (valid_account_index(accounts, app_state.active_account))
            apply_account(accounts[app_state.active_account]);
    }

    // 19: loop state.
    bool exit_requested = false;
    double last_autosave = glfwGetTime();
    ActiveAccountTracker account_seen_last;
    account_seen_last.remember(LoadAccountsEncrypted(), app_state.active_account);
    int tab_seen_last = active_tab;
    (void)exit_requested;

    while (!glfwWindowShouldClose(window)) {
        // 1: events and a new frame.
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();

        // 2: the side bar.
        exit_requested = false;

        // 3: tab change.
        if (active_tab != tab_seen_last)
            tab_seen_last = active_tab;

        // 4: account switch.
        if (app_state.active_account != account_seen_last.index()) {
            std::vector<Account> accounts = LoadAccountsEncrypted();
            const int previous = account_seen_last.locate(accounts);
            if (previous >= 0)
                store_account(accounts, previous);
            account_seen_last.remember(accounts, app_state.active_account);
            if (valid_account_index(accounts, app_state.active_account))
                apply_account_settings(accounts[app_state.active_account]);
        }

        // 7: the selected tab.
        switch (active_tab) {
        default:
            break;
        }

        // 8: autosave every 5 seconds.
        const double now = glfwGetTime();
        if (now - last_autosave >= 5.0) {
            app_state.active_tab = active_tab;
            SaveAppState(app_state);
            std::vector<Account> accounts = LoadAccountsEncrypted();
            if (valid_account_index(accounts, app_state.active_account))
                store_account(accounts, app_state.active_account);
            last_autosave = now;
        }

        // 10: render and present.
        ImGui::Render();
        int fb_w = 0, fb_h = 0;
        glfwGetFramebufferSize(window, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(0.106f, 0.114f, 0.137f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }

    // Shutdown, in order.
    // 2: the GUI backends and contexts.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    // 4: the window library.
    glfwTerminate();
    // 6: the UI state, and the active account's settings (changes of the last
    // seconds before exit would otherwise be lost).
    app_state.active_tab = active_tab;
    SaveAppState(app_state);
    {
        std::vector<Account> accounts = LoadAccountsEncrypted();
        const int active = account_seen_last.locate(accounts);
        if (active >= 0 && active == app_state.active_account)
            store_account(accounts, active);
    }
    // 8: end at once, without running the destructors of the process-wide objects.
    end_process();
}
