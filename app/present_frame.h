#pragma once
// The end of every frame: the ImGui frame drawn over the window's background
// colour, then shown.
struct GLFWwindow;

void present_frame(GLFWwindow* window);
