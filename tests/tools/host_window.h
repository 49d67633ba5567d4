#pragma once
// The undecorated 1280x800 window of the host programs of the real-window tests,
// with a GL 3.3 core context and the ImGui GLFW and OpenGL3 backends.
//   GLFWwindow* w = HostWindow::open("Chart Host");   // nullptr on failure
//   while (HostWindow::running(w, max_seconds)) { HostWindow::begin_frame(); ...; HostWindow::end_frame(w, clear); }
//   HostWindow::close(w);                            // true when the window system closed it
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace HostWindow {

inline GLFWwindow* open(const char* title)
{
    if (!glfwInit())
        return nullptr;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(1280, 800, title, nullptr, nullptr);
    if (!window)
        return nullptr;
    glfwSetWindowPos(window, 0, 0);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glewExperimental = GL_TRUE;
    glewInit();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");
    return window;
}

inline bool running(GLFWwindow* window, double max_seconds)
{
    return !glfwWindowShouldClose(window) && glfwGetTime() < max_seconds;
}

inline void begin_frame()
{
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

inline void end_frame(GLFWwindow* window, const ImVec4& clear)
{
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

inline bool close(GLFWwindow* window)
{
    const bool closed = glfwWindowShouldClose(window);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwTerminate();
    return closed;
}

} // namespace HostWindow
