/*
 * Sits between the window library's key and character callbacks and the GUI's, using one file-wide
 * KeyInput. A key that already changed this frame, or that has earlier events waiting, is queued
 * in held_ instead of passed on. frame_begins resets the per-frame bits and replays the queue in
 * order, requeueing a key's second change again. Characters wait only while a Ctrl or Alt release
 * is queued.
 */
#include "app/key_input.h"

#include <GLFW/glfw3.h>

bool KeyInput::key(const KeyEvent& event)
{
    const bool tracked = event.key >= 0 && event.key < kKeyCount;
    // Cleared on every event, so only the characters right after a tracked repeat of a key pressed
    // as a shortcut are dropped.
    drop_chars_ = false;
    // A repeat changes nothing the GUI reads (it ignores them), so it is never held.
    if (!tracked || event.action == Action::Repeat) {
        drop_chars_ = tracked && shortcut_keys_[event.key];
        return true;
    }
    // Set by a press with Ctrl or Alt held, and cleared by the key's release or a plain press,
    // even when that event itself is held.
    shortcut_keys_[event.key] = event.action == Action::Press && event.shortcut;
    if (changed_[event.key] || waiting_[event.key]) {
        held_.push_back(Input{false, event, 0});
        waiting_[event.key] = true;
        modifier_releases_held_ += event.modifier && event.action == Action::Release;
        return false;
    }
    changed_[event.key] = true;
    return true;
}

bool KeyInput::character(unsigned codepoint)
{
    if (drop_chars_)
        return false;
    if (modifier_releases_held_ > 0) {
        held_.push_back(Input{true, KeyEvent{}, codepoint});
        return false;
    }
    return true;
}

std::vector<KeyInput::Input> KeyInput::frame_begins()
{
    // The bits and count are rebuilt from the held inputs alone. For example, held A release then
    // A press: the release goes out now, the press stays held with waiting_ set, so new A events
    // this frame queue behind it.
    changed_.reset();
    waiting_.reset();
    modifier_releases_held_ = 0;
    std::vector<Input> out;
    std::deque<Input> still;
    for (const Input& next : held_) {
        if (next.is_char) {
            // A character stays held while a Ctrl or Alt release earlier in the queue is still
            // held, keeping it behind that release.
            if (modifier_releases_held_ > 0)
                still.push_back(next);
            else
                out.push_back(next);
            continue;
        }
        const int key = next.key.key;
        // Its second change this frame, or behind one of its own that waits: next frame.
        if (changed_[key] || waiting_[key]) {
            still.push_back(next);
            waiting_[key] = true;
            modifier_releases_held_ += next.key.modifier && next.key.action == Action::Release;
            continue;
        }
        changed_[key] = true;
        out.push_back(next);
    }
    held_ = std::move(still);
    return out;
}

namespace {

KeyInput key_input;
GLFWkeyfun gui_key_callback = nullptr;
GLFWcharfun gui_char_callback = nullptr;

KeyInput::Action action_of(int glfw_action)
{
    return glfw_action == GLFW_PRESS ? KeyInput::Action::Press
           : glfw_action == GLFW_REPEAT ? KeyInput::Action::Repeat
                                        : KeyInput::Action::Release;
}

int glfw_action_of(KeyInput::Action action)
{
    switch (action) {
    case KeyInput::Action::Press:
        return GLFW_PRESS;
    case KeyInput::Action::Repeat:
        return GLFW_REPEAT;
    default:
        return GLFW_RELEASE;
    }
}

void hand_on(GLFWwindow* window, const KeyInput::Input& input)
{
    if (input.is_char) {
        if (gui_char_callback)
            gui_char_callback(window, input.codepoint);
    } else if (gui_key_callback) {
        gui_key_callback(window, input.key.key, input.key.scancode, glfw_action_of(input.key.action), input.key.mods);
    }
}

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    const bool modifier = key == GLFW_KEY_LEFT_CONTROL || key == GLFW_KEY_RIGHT_CONTROL || key == GLFW_KEY_LEFT_ALT ||
                          key == GLFW_KEY_RIGHT_ALT;
    const KeyInput::KeyEvent event{key, scancode, action_of(action), mods,
                                   (mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT)) != 0, modifier};
    if (key_input.key(event))
        hand_on(window, KeyInput::Input{false, event, 0});
}

void on_char(GLFWwindow* window, unsigned int codepoint)
{
    if (key_input.character(codepoint))
        hand_on(window, KeyInput::Input{true, KeyInput::KeyEvent{}, codepoint});
}

} // namespace

void install_key_input(GLFWwindow* window)
{
    // The GUI's callbacks installed before are kept here and called by hand_on.
    gui_key_callback = glfwSetKeyCallback(window, on_key);
    gui_char_callback = glfwSetCharCallback(window, on_char);
}

void deliver_held_key_input(GLFWwindow* window)
{
    for (const KeyInput::Input& input : key_input.frame_begins())
        hand_on(window, input);
}
