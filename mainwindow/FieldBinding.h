#pragma once
// One control bound to one field of the register map, one class per kind of
// control. A binding shows its field's value from the session's image and turns
// the user's change into the field codec's register writes. What runs when is
// the toolkit's event rule of the control (EventRules.h): a refresh sets the
// control, and a control whose shown state changes runs its handler, which
// writes, as the user's change would.
#include "core/BoardSession.h"
#include "core/Fields.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;
class RadioGroup;

// Writes the registers that give `field` the value `value`, through the
// session's write path, each register from its image.
void WriteField(evm::BoardSession& session, const evm::FieldInfo& field, int value);

// The field's value as the session's image holds it.
int FieldValueInImage(const evm::BoardSession& session, const evm::FieldInfo& field);

class CheckBoxBinding {
public:
    CheckBoxBinding(const evm::FieldInfo& field, QCheckBox* box, evm::BoardSession* session);
    const evm::FieldInfo& field() const { return *m_field; }
    QCheckBox* box() const { return m_box; }
    void show() const;

private:
    const evm::FieldInfo* m_field;
    QCheckBox* m_box;
    evm::BoardSession* m_session;
};

class ListBinding {
public:
    // A list the form disables only shows its field: the user cannot choose there,
    // and a choice the program reports runs nothing.
    ListBinding(const evm::FieldInfo& field, QComboBox* list, evm::BoardSession* session);
    const evm::FieldInfo& field() const { return *m_field; }
    QComboBox* list() const { return m_list; }
    // An index without an item leaves the list empty; a program-set index never writes.
    void show() const;

private:
    const evm::FieldInfo* m_field;
    QComboBox* m_list;
    evm::BoardSession* m_session;
};

class RadioGroupBinding {
public:
    RadioGroupBinding(const evm::FieldInfo& field, RadioGroup* group, evm::BoardSession* session);
    const evm::FieldInfo& field() const { return *m_field; }
    RadioGroup* group() const { return m_group; }
    void show() const;

private:
    const evm::FieldInfo* m_field;
    RadioGroup* m_group;
    evm::BoardSession* m_session;
};

// All sliders share one guard: while one slider's handler writes (and its error
// box is up), a change of any slider or an Enter in any slider edit is dropped.
struct SliderGuard {
    bool idle = true;
};

class SliderBinding {
public:
    SliderBinding(const evm::FieldInfo& field, QSlider* track, QLineEdit* edit, evm::BoardSession* session,
                  SliderGuard* guard);
    const evm::FieldInfo& field() const { return *m_field; }
    QSlider* track() const { return m_track; }
    QLineEdit* edit() const { return m_edit; }
    // A position that moves writes its register through the slider's handler.
    void show() const;

private:
    void trackChanged();
    void editKeyUp(int key);

    const evm::FieldInfo* m_field;
    QSlider* m_track;
    QLineEdit* m_edit;
    evm::BoardSession* m_session;
    SliderGuard* m_guard;
};
