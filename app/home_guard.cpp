#include "app/home_guard.h"

#include "app/present_frame.h"
#include "core/data_directory.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kNoticeTitle = "Zelkmar - data folder in use";
constexpr int kNoticeWidth = 560;
constexpr int kNoticeHeight = 190;

bool key_pressed(ImGuiKey key)
{
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, false);
}

// A small window with the text and a CLOSE button, until it is closed. It runs
// while the process-wide objects are still being constructed, so it uses only
// the window and GUI libraries with their built-in font, and saves nothing (no
// settings file of the GUI library). Without a display it shows nothing.
void show_notice(const std::string& heading, const std::string& text)
{
    if (!glfwInit())
        return;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(kNoticeWidth, kNoticeHeight, kNoticeTitle, nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return;
    }
    // In the middle of the screen the running copy fills.
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
            glfwSetWindowPos(window, (mode->width - kNoticeWidth) / 2, (mode->height - kNoticeHeight) / 2);
    }
    glfwShowWindow(window);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");

    bool done = false;
    while (!done && !glfwWindowShouldClose(window)) {
        glfwWaitEventsTimeout(0.5);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->Pos);
        ImGui::SetNextWindowSize(viewport->Size);
        ImGui::Begin("##notice", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextColored(ImVec4(1.0f, 0.42f, 0.42f, 1.0f), "%s", heading.c_str());
        ImGui::Spacing();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopTextWrapPos();
        const float button_w = 90.0f;
        const float button_h = ImGui::GetFrameHeight();
        ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - button_w - 12.0f,
                                   ImGui::GetWindowHeight() - button_h - 12.0f));
        done = ImGui::Button("CLOSE", ImVec2(button_w, button_h)) || key_pressed(ImGuiKey_Enter) ||
               key_pressed(ImGuiKey_Escape);
        ImGui::End();
        present_frame(window);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwTerminate();
}

} // namespace

HomeLock take_home_or_exit()
{
    HomeLock lock = HomeLock::acquire(GetExeDirectory());
    if (lock.refuses_start()) {
        std::fprintf(stderr, "%s\n", lock.refusal_line().c_str());
        std::fflush(stderr);
        show_notice(lock.state() == HomeLock::State::InUse ? "DATA FOLDER IN USE" : "CANNOT START",
                    lock.refusal_text());
        // At once: the threads and files of the objects constructed so far (none
        // that write) are not this copy's to finish.
        std::_Exit(255);
    }
    if (const std::string warning = lock.warning_line(); !warning.empty())
        std::fprintf(stderr, "%s\n", warning.c_str());
    // From now on every save checks that the folder's path still leads here.
    DataFolderGuard::FolderId id;
    if (const auto locked = lock.locked_folder())
        DataFolderGuard::hold(GetExeDirectory(), *locked);
    else if (DataFolderGuard::identify(GetExeDirectory(), id))
        DataFolderGuard::hold(GetExeDirectory(), id);
    return lock;
}
