#pragma once
// The end of every frame: the ImGui frame drawn over the window's background
// colour, then shown.
#include <imgui.h>

#include <optional>

struct GLFWwindow;

// backdrop: the colour to clear to instead of the page's, when a window leaves its
// own fill to the clear.
void present_frame(GLFWwindow* window, std::optional<ImVec4> backdrop = std::nullopt);
