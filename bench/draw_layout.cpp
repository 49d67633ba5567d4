// Prints where Dear ImGui keeps its frame count, its per-frame vertex and index
// counts and the last frame's draw data, so that bench/tab_frame_cost.sh can read
// them from the running application (the release build has no debug information,
// only the symbol GImGui). Built against the same ImGui headers as the application,
// so the offsets are the application's.
//
// Output, one "name value" pair a line (byte offsets unless said otherwise):
//   ctx_frame_count   ImGuiContext::FrameCount (int)
//   ctx_io            ImGuiContext::IO
//   io_vertices       ImGuiIO::MetricsRenderVertices (int)
//   io_indices        ImGuiIO::MetricsRenderIndices (int)
//   ctx_viewports     ImGuiContext::Viewports (ImVector<ImGuiViewportP*>)
//   vp_draw_data      ImGuiViewportP::DrawDataP (ImDrawData)
//   dd_valid          ImDrawData::Valid (bool)
//   dd_count          ImDrawData::CmdListsCount (int)
//   dd_lists          ImDrawData::CmdLists (ImDrawList**)
//   dl_cmds, dl_idx, dl_vtx   ImDrawList's CmdBuffer, IdxBuffer, VtxBuffer (ImVector)
//   dl_owner          ImDrawList::_OwnerName (const char*)
//   vec_size, vec_data        ImVector's Size (int) and Data (pointer)
//   cmd_size          sizeof(ImDrawCmd)
//   cmd_clip          ImDrawCmd::ClipRect (four floats)
//   cmd_vtx_offset, cmd_idx_offset, cmd_elems   ImDrawCmd's VtxOffset, IdxOffset, ElemCount (unsigned)
//   cmd_callback      ImDrawCmd::UserCallback (pointer)
//   vtx_size          sizeof(ImDrawVert) (pos: two floats at 0)
//   idx_size          sizeof(ImDrawIdx)
#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <cstdio>

int main()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    std::printf("ctx_frame_count %ld\n", (long)offsetof(ImGuiContext, FrameCount));
    std::printf("ctx_io %ld\n", (long)offsetof(ImGuiContext, IO));
    std::printf("io_vertices %ld\n", (long)offsetof(ImGuiIO, MetricsRenderVertices));
    std::printf("io_indices %ld\n", (long)offsetof(ImGuiIO, MetricsRenderIndices));
    std::printf("ctx_viewports %ld\n", (long)offsetof(ImGuiContext, Viewports));
    std::printf("vp_draw_data %ld\n", (long)offsetof(ImGuiViewportP, DrawDataP));
    std::printf("dd_valid %ld\n", (long)offsetof(ImDrawData, Valid));
    std::printf("dd_count %ld\n", (long)offsetof(ImDrawData, CmdListsCount));
    std::printf("dd_lists %ld\n", (long)offsetof(ImDrawData, CmdLists));
    std::printf("dl_cmds %ld\n", (long)offsetof(ImDrawList, CmdBuffer));
    std::printf("dl_idx %ld\n", (long)offsetof(ImDrawList, IdxBuffer));
    std::printf("dl_vtx %ld\n", (long)offsetof(ImDrawList, VtxBuffer));
    std::printf("dl_owner %ld\n", (long)offsetof(ImDrawList, _OwnerName));
    std::printf("vec_size %ld\n", (long)offsetof(ImVector<int>, Size));
    std::printf("vec_data %ld\n", (long)offsetof(ImVector<int>, Data));
    std::printf("cmd_size %ld\n", (long)sizeof(ImDrawCmd));
    std::printf("cmd_clip %ld\n", (long)offsetof(ImDrawCmd, ClipRect));
    std::printf("cmd_vtx_offset %ld\n", (long)offsetof(ImDrawCmd, VtxOffset));
    std::printf("cmd_idx_offset %ld\n", (long)offsetof(ImDrawCmd, IdxOffset));
    std::printf("cmd_elems %ld\n", (long)offsetof(ImDrawCmd, ElemCount));
    std::printf("cmd_callback %ld\n", (long)offsetof(ImDrawCmd, UserCallback));
    std::printf("vtx_size %ld\n", (long)sizeof(ImDrawVert));
    std::printf("idx_size %ld\n", (long)sizeof(ImDrawIdx));
#pragma GCC diagnostic pop
    static_assert(offsetof(ImDrawVert, pos) == 0, "read as two floats at the vertex's start");
    return 0;
}
