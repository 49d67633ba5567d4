#pragma once
// The keyboard as the GUI sees it, mended in two ways between the window library's
// callbacks and the GUI's:
// - A key pressed as part of a shortcut (Ctrl or Alt held) types nothing until it
//   is let go, also where the modifier is let go first. Held past the keyboard's
//   repeat delay, such a key repeats, and a repeat that comes after Ctrl was let
//   go arrives as the plain letter: Ctrl+A, held a little and let go Ctrl first,
//   typed an "a" over the text it had just selected.
// - The GUI reads each key once a frame, as held or not, so a key pressed and let
//   go between two frames (a slow frame, a remote desktop that sends both at once)
//   was never seen, and a shortcut was lost. A key now changes at most once a
//   frame as the GUI sees it: its further changes wait for the next frames, in
//   their order. Other keys and the characters typed go on at once, but for the
//   characters typed after Ctrl or Alt was let go while that release waits: they
//   wait behind it (the GUI takes no text in a frame that sees Ctrl held).
// `KeyInput` decides, as plain logic; install_key_input wires it to the window.
#include <bitset>
#include <deque>
#include <vector>

struct GLFWwindow;

class KeyInput {
public:
    enum class Action { Press, Repeat, Release };
    static constexpr int kKeyCount = 512; // the window library's key codes are below this

    struct KeyEvent {
        int key = -1; // the window library's key code; others pass untouched
        int scancode = 0;
        Action action = Action::Press;
        int mods = 0;          // handed on as they came
        bool shortcut = false; // Ctrl or Alt was held
        bool modifier = false; // the key is Ctrl or Alt itself
    };
    // One input handed on to the GUI: a key event, or a character.
    struct Input {
        bool is_char = false;
        KeyEvent key;
        unsigned codepoint = 0;
    };

    // A key event, before the characters it produces. True: it goes on to the GUI
    // now; false: it is held back and comes out of frame_begins() later.
    bool key(const KeyEvent& event);
    // A character of the last key event. True: it goes on now; false: it waits
    // behind a release of Ctrl or Alt held back, or it is no text at all (a
    // shortcut key's repeat) and is dropped.
    bool character(unsigned codepoint);
    // At the start of every frame, before the window's events are taken: the input
    // held back that may go on to the GUI now, in the order it came.
    std::vector<Input> frame_begins();

private:
    std::bitset<kKeyCount> shortcut_keys_; // pressed with Ctrl or Alt, not let go yet
    std::bitset<kKeyCount> changed_;       // went down or up as the GUI sees it since the frame began
    std::bitset<kKeyCount> waiting_;       // has events in held_
    std::deque<Input> held_;               // waiting for a later frame, oldest first
    int modifier_releases_held_ = 0;       // releases of Ctrl or Alt in held_
    bool drop_chars_ = false;              // the last key event types no text
};

// Puts a KeyInput between the window's key and character callbacks and the GUI's,
// which must be installed already. UI thread only.
void install_key_input(GLFWwindow* window);
// Each frame, before the window's events are polled: hands on what was held back.
void deliver_held_key_input(GLFWwindow* window);
