#pragma once
// An ImGui context for timing frames without a window or GPU: 1920 x 1080, the
// font atlas built in memory, 16-bit index ranges split as the OpenGL3 backend
// allows, the mouse at `mouse`.
#include <imgui.h>

#include <cstdint>

struct HeadlessContext {
    ImGuiContext* ctx;
    explicit HeadlessContext(ImVec2 mouse = ImVec2(5, 5))
    {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID((ImTextureID)(intptr_t)1);
        io.MousePos = mouse;
    }
    ~HeadlessContext() { ImGui::DestroyContext(ctx); }
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;
};
