#include "app/present_frame.h"

// The window library's header brings the core GL calls used here (GLEW's, when
// it came first in this unit).
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

void present_frame(GLFWwindow* window, std::optional<ImVec4> backdrop)
{
    const ImVec4 clear = backdrop.value_or(ImVec4(0.106f, 0.114f, 0.137f, 1.0f));
    ImGui::Render();
    int fb_w = 0, fb_h = 0;
    glfwGetFramebufferSize(window, &fb_w, &fb_h);
    glViewport(0, 0, fb_w, fb_h);
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}
