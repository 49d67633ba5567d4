#!/usr/bin/env python3
"""Reads what the running application draws and what its frames cost, from outside:
ImGui's own counters in its memory (offsets from bench/draw_layout) and the UI
thread's time on the CPU (/proc/PID/task/PID/schedstat). Used by
bench/tab_frame_cost.sh; needs root (or ptrace rights over the process).

  tab_frame_cost.py watch LAYOUT PID SECONDS
      over SECONDS: frames drawn, the UI thread's CPU time per frame (ms), the
      vertices and indices per frame (mean of samples taken every 0.1 s), and the
      whole process's CPU time per frame (the renderer's threads too)
  tab_frame_cost.py lists LAYOUT PID
      the last frame's draw lists: per list its vertices, indices, the pixels its
      triangles cover (inside their clip rectangles, in thousands) and its draw
      commands (one GL draw call each), then the largest triangles; the process is
      stopped at its next buffer swap by gdb, so the frame is complete
"""
import os
import struct
import subprocess
import sys
import time


def load_layout(path):
    with open(path) as f:
        return {k: int(v) for k, v in (line.split() for line in f if line.strip())}


def gimgui_address(pid):
    """Address of the GImGui pointer in the process (a position-independent executable)."""
    exe = os.readlink(f"/proc/{pid}/exe")
    out = subprocess.run(["nm", exe], capture_output=True, text=True, check=True).stdout
    sym = next(int(l.split()[0], 16) for l in out.splitlines() if l.endswith(" GImGui"))
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and parts[5] == exe and int(parts[2], 16) == 0:
                return int(parts[0].split("-")[0], 16) + sym
    raise RuntimeError("executable not mapped")


class Memory:
    def __init__(self, pid, read=None):
        self.pid = pid
        self._read = read
        self._file = None if read else open(f"/proc/{pid}/mem", "rb", buffering=0)

    def read(self, addr, size):
        if self._read:
            return bytes(self._read(addr, size))
        self._file.seek(addr)
        return self._file.read(size)

    def int(self, addr):
        return struct.unpack("<i", self.read(addr, 4))[0]

    def uint(self, addr):
        return struct.unpack("<I", self.read(addr, 4))[0]

    def ptr(self, addr):
        return struct.unpack("<Q", self.read(addr, 8))[0]

    def cstr(self, addr, limit=200):
        if not addr:
            return "?"
        raw = self.read(addr, limit)
        return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def cpu_ns(pid, tid=None):
    with open(f"/proc/{pid}/task/{tid or pid}/schedstat") as f:
        return int(f.read().split()[0])


def process_cpu_ns(pid):
    """Every thread's time on the CPU (the renderer's own threads too); threads that
    ended meanwhile are not counted."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            total += cpu_ns(pid, tid)
        except OSError:
            pass
    return total


def watch(layout, pid, seconds):
    L = load_layout(layout)
    mem = Memory(pid)
    ctx = mem.ptr(gimgui_address(pid))
    io = ctx + L["ctx_io"]
    frame0, cpu0, all0 = mem.int(ctx + L["ctx_frame_count"]), cpu_ns(pid), process_cpu_ns(pid)
    vtx, idx = [], []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        vtx.append(mem.int(io + L["io_vertices"]))
        idx.append(mem.int(io + L["io_indices"]))
        time.sleep(0.1)
    frame1, cpu1, all1 = mem.int(ctx + L["ctx_frame_count"]), cpu_ns(pid), process_cpu_ns(pid)
    frames = frame1 - frame0
    per_frame = (cpu1 - cpu0) / 1e6 / frames if frames > 0 else float("nan")
    all_per_frame = (all1 - all0) / 1e6 / frames if frames > 0 else float("nan")
    print(f"frames {frames} cpu_ms_per_frame {per_frame:.3f} vertices {sum(vtx) / len(vtx):.0f} "
          f"indices {sum(idx) / len(idx):.0f} process_ms_per_frame {all_per_frame:.3f}")


def clipped_area(p, clip):
    """Area of the triangle p (three (x, y)) inside the rectangle clip (x0, y0, x1, y1)."""
    xs = [q[0] for q in p]
    ys = [q[1] for q in p]
    if max(xs) <= clip[0] or min(xs) >= clip[2] or max(ys) <= clip[1] or min(ys) >= clip[3]:
        return 0.0
    poly = list(p)
    if not (min(xs) >= clip[0] and max(xs) <= clip[2] and min(ys) >= clip[1] and max(ys) <= clip[3]):
        for axis, bound, keep_below in ((0, clip[0], False), (0, clip[2], True), (1, clip[1], False),
                                        (1, clip[3], True)):
            inside = (lambda q: q[axis] <= bound) if keep_below else (lambda q: q[axis] >= bound)
            out = []
            for i, cur in enumerate(poly):
                prev = poly[i - 1]
                if inside(cur):
                    if not inside(prev):
                        out.append(cut(prev, cur, axis, bound))
                    out.append(cur)
                elif inside(prev):
                    out.append(cut(prev, cur, axis, bound))
            poly = out
            if not poly:
                return 0.0
    area = 0.0
    for i in range(len(poly)):
        x0, y0 = poly[i - 1]
        x1, y1 = poly[i]
        area += x0 * y1 - x1 * y0
    return abs(area) / 2.0


def cut(a, b, axis, bound):
    t = (bound - a[axis]) / (b[axis] - a[axis])
    return (a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]))


def draw_lists(L, mem, ctx, display, big=None):
    """[(owner, vertices, indices, kilopixels, draw commands)] of the last frame's draw data; with
    `big` a list, the triangles covering more than 5,000 pixels each are appended to
    it as (owner, kilopixels, bounding box, colour)."""
    vps = ctx + L["ctx_viewports"]
    viewport = mem.ptr(mem.ptr(vps + L["vec_data"]))
    dd = viewport + L["vp_draw_data"]
    count = mem.int(dd + L["dd_count"])
    lists_at = mem.ptr(dd + L["dd_lists"])
    rows = []
    for n in range(count):
        dl = mem.ptr(lists_at + 8 * n)
        vtx_n = mem.int(dl + L["dl_vtx"] + L["vec_size"])
        idx_n = mem.int(dl + L["dl_idx"] + L["vec_size"])
        cmd_n = mem.int(dl + L["dl_cmds"] + L["vec_size"])
        owner = mem.cstr(mem.ptr(dl + L["dl_owner"]))
        vtx_raw = mem.read(mem.ptr(dl + L["dl_vtx"] + L["vec_data"]), vtx_n * L["vtx_size"]) if vtx_n else b""
        idx_raw = mem.read(mem.ptr(dl + L["dl_idx"] + L["vec_data"]), idx_n * L["idx_size"]) if idx_n else b""
        cmds_raw = mem.read(mem.ptr(dl + L["dl_cmds"] + L["vec_data"]), cmd_n * L["cmd_size"]) if cmd_n else b""
        pos = [struct.unpack_from("<ff", vtx_raw, i * L["vtx_size"]) for i in range(vtx_n)]
        col = [struct.unpack_from("<I", vtx_raw, i * L["vtx_size"] + L["vtx_size"] - 4)[0] for i in range(vtx_n)]
        idx = struct.unpack(f"<{idx_n}H", idx_raw) if L["idx_size"] == 2 else struct.unpack(f"<{idx_n}I", idx_raw)
        area = 0.0
        for c in range(cmd_n):
            base = c * L["cmd_size"]
            if struct.unpack_from("<Q", cmds_raw, base + L["cmd_callback"])[0]:
                continue
            x0, y0, x1, y1 = struct.unpack_from("<ffff", cmds_raw, base + L["cmd_clip"])
            clip = (max(x0, 0.0), max(y0, 0.0), min(x1, display[0]), min(y1, display[1]))
            if clip[2] <= clip[0] or clip[3] <= clip[1]:
                continue
            voff = struct.unpack_from("<I", cmds_raw, base + L["cmd_vtx_offset"])[0]
            ioff = struct.unpack_from("<I", cmds_raw, base + L["cmd_idx_offset"])[0]
            elems = struct.unpack_from("<I", cmds_raw, base + L["cmd_elems"])[0]
            for t in range(ioff, ioff + elems - 2, 3):
                tri = (pos[voff + idx[t]], pos[voff + idx[t + 1]], pos[voff + idx[t + 2]])
                a = clipped_area(tri, clip)
                area += a
                if big is not None and a > 5000:
                    xs = [q[0] for q in tri]
                    ys = [q[1] for q in tri]
                    big.append((owner, a / 1000.0, (min(xs), min(ys), max(xs), max(ys)), col[voff + idx[t]]))
        rows.append((owner, vtx_n, idx_n, area / 1000.0, cmd_n))
    return rows


def print_lists(rows):
    print(f"{'draw list':50} {'vertices':>9} {'indices':>9} {'kpixels':>9} {'commands':>9}")
    for owner, v, i, a, c in rows:
        print(f"{owner[:50]:50} {v:9d} {i:9d} {a:9.0f} {c:9d}")
    print(f"{'total':50} {sum(r[1] for r in rows):9d} {sum(r[2] for r in rows):9d} {sum(r[3] for r in rows):9.0f} "
          f"{sum(r[4] for r in rows):9d}")


def in_gdb(layout, pid, width, height):
    """Run inside gdb, the process stopped at a buffer swap."""
    import gdb  # noqa: only inside gdb
    inferior = gdb.selected_inferior()
    mem = Memory(pid, read=lambda a, n: inferior.read_memory(a, n))
    L = load_layout(layout)
    ctx = mem.ptr(gimgui_address(pid))
    big = []
    print_lists(draw_lists(L, mem, ctx, (width, height), big))
    print("large triangles: draw list, kpixels, box, colour (ABGR)")
    for owner, a, box, colour in big:
        print(f"  {owner[-40:]:40} {a:7.0f}  ({box[0]:.0f},{box[1]:.0f})-({box[2]:.0f},{box[3]:.0f})  {colour:08x}")


def lists(layout, pid, width, height):
    here = os.path.abspath(__file__)
    script = (f"import sys; sys.argv = ['x']; exec(open({here!r}).read()); "
              f"in_gdb({os.path.abspath(layout)!r}, {pid}, {width}, {height})")
    out = subprocess.run(["timeout", "120", "gdb", "-p", str(pid), "-batch", "-nx",
                          "-ex", "break glfwSwapBuffers", "-ex", "continue", "-ex", "python " + script],
                         capture_output=True, text=True)
    text = out.stdout
    start = text.find("draw list")
    if start < 0:
        sys.exit("no draw lists read: " + out.stderr[-500:])
    print(text[start:].rstrip())


if __name__ == "__main__" and len(sys.argv) > 1:
    cmd = sys.argv[1]
    if cmd == "watch":
        watch(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    elif cmd == "lists":
        lists(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 1600,
              int(sys.argv[5]) if len(sys.argv) > 5 else 900)
    else:
        sys.exit(__doc__)
