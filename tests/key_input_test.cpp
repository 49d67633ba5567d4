// ctest-libs: app
// The keyboard between the window library and the GUI: a shortcut's key types no
// letter when it repeats after Ctrl was let go, and a key pressed and let go
// between two frames is still seen held by one frame, with what was typed after it
// kept in order behind it.
#include "app/key_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = KeyInput::Action;
constexpr int kCtrl = 341; // the window library's left Ctrl
constexpr int kA = 65;
constexpr int kL = 76;

// What the GUI receives, frame by frame: "+A" a key down, "-A" up, "a" a character,
// "|" a frame.
class Gui {
public:
    void key(int key, Action action, bool shortcut = false)
    {
        const KeyInput::KeyEvent e{key, 0, action, shortcut ? 2 : 0, shortcut, key == kCtrl};
        if (input.key(e))
            record(KeyInput::Input{false, e, 0});
    }
    void character(char c)
    {
        if (input.character(static_cast<unsigned>(c)))
            record(KeyInput::Input{true, {}, static_cast<unsigned>(c)});
    }
    // The frame reads its keys; then the next one begins, and what was held back goes on.
    void frame()
    {
        seen += "|";
        for (const KeyInput::Input& i : input.frame_begins())
            record(i);
    }

    std::string seen;
    KeyInput input;

private:
    void record(const KeyInput::Input& i)
    {
        if (i.is_char)
            seen += static_cast<char>(i.codepoint);
        else if (i.key.action != Action::Repeat)
            seen += std::string(i.key.action == Action::Press ? "+" : "-") + name(i.key.key);
    }
    static std::string name(int key) { return key == kCtrl ? "C" : std::string(1, static_cast<char>(key)); }
};

// Ctrl+A held past the repeat delay: its repeats carry Ctrl and type nothing until
// Ctrl is let go first; a repeat after that arrives as a plain "a" (Xvfb and real
// keyboards alike) and must not reach the field either.
TEST(KeyInput, AShortcutsKeyTypesNothingWhenItRepeatsAfterCtrl)
{
    Gui gui;
    gui.frame();
    gui.key(kCtrl, Action::Press);
    gui.frame();
    gui.key(kA, Action::Press, true);
    gui.frame();
    gui.key(kA, Action::Repeat, true);
    gui.frame();
    gui.key(kCtrl, Action::Release, true);
    gui.frame();
    gui.key(kA, Action::Repeat, false); // Ctrl let go, A still held
    gui.character('a');
    gui.frame();
    gui.key(kA, Action::Release, false);
    gui.frame();
    // Typed again afterwards, the same key is text.
    gui.key(kL, Action::Press);
    gui.character('l');
    gui.frame();
    gui.key(kA, Action::Press);
    gui.character('a');
    gui.key(kA, Action::Repeat);
    gui.character('a');
    EXPECT_EQ(gui.seen, "|+C|+A||-C||-A|+Ll|+Aaa");
}

// Pressed and let go before a frame read them (a slow frame, or a remote desktop
// sending a whole chord at once): the frame still sees them held, and they are let
// go at the next frame; text typed after Ctrl was let go follows that release, while
// other keys and text go on at once.
TEST(KeyInput, AKeyLetGoBeforeAFrameIsSeenHeldByOne)
{
    const struct {
        const char* what;
        std::vector<std::string> frames; // the input before each frame: "+X" press, "-X" release, "x" a character
        const char* seen;
    } cases[] = {
        {"a chord within one frame", {"+C +A -A -C l", ""}, "+C+A|-A-Cl|"},
        {"let go in the next frame", {"+C +A", "-A -C l"}, "+C+A|-A-Cl|"},
        {"the same key twice within a frame", {"+A -A +A -A", "", "", ""}, "+A|-A|+A|-A|"},
        {"other keys do not wait", {"+L -L +A", ""}, "+L+A|-L|"},
        {"fast typing: its text at once", {"+H h -H +E e -E", ""}, "+Hh+Ee|-H-E|"},
        {"a double letter", {"+L l -L +L l -L", "", "", ""}, "+Lll|-L|+L|-L|"},
        {"nothing held back: as it comes", {"+L l", "-L"}, "+Ll|-L|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Gui gui;
        for (const std::string& frame : c.frames) {
            for (size_t i = 0; i < frame.size(); ++i) {
                if (frame[i] == ' ')
                    continue;
                if (frame[i] == '+' || frame[i] == '-') {
                    const int key = frame[i + 1] == 'C' ? kCtrl : frame[i + 1];
                    gui.key(key, frame[i] == '+' ? Action::Press : Action::Release);
                    ++i;
                } else {
                    gui.character(frame[i]);
                }
            }
            gui.frame();
        }
        EXPECT_EQ(gui.seen, c.seen);
    }
}

// Keys the window library has no code for pass as they come.
TEST(KeyInput, UnknownKeysPass)
{
    KeyInput input;
    EXPECT_TRUE(input.key({-1, 92, Action::Press, 0, false}));
    EXPECT_TRUE(input.key({-1, 92, Action::Release, 0, false}));
    EXPECT_TRUE(input.character(0x00E9));
}

} // namespace
