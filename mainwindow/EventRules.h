#pragma once
// What runs when a control changes, in one place, so every handler sees exactly
// the events it is written for:
//  - check box: a user toggle, and a program change to the other state;
//  - list: a user's choice only; a program-set index never runs it;
//  - radio group: a user's choice of another button, or a program change to
//    another index in range;
//  - slider: a program change of position (after clamping), every user change,
//    and the end of every user movement, even when the position stays;
//  - edit: the program setting its text runs nothing; Enter is swallowed on key
//    press (no beep) and reported at key release, only when the edit received
//    that press.
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;
class RadioGroup;

namespace EventRules {

// Wraps a handler so that an error it raises ends it there and is shown by the
// application's error display; it never unwinds through the toolkit's code.
std::function<void()> guarded(std::function<void()> handler);

void onCheckBoxClick(QCheckBox* box, std::function<void()> handler);
void onListChange(QComboBox* list, std::function<void()> handler);
void onRadioGroupClick(RadioGroup* group, std::function<void()> handler);
void onTrackChange(QSlider* track, std::function<void()> handler);
// `keyUp` receives the released key as a virtual key code (Enter is 13).
void onEditKeys(QLineEdit* edit, std::function<void(int key)> keyUp);

inline constexpr int EnterKey = 13;

}  // namespace EventRules
