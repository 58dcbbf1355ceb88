#pragma once
// Binds the controls of a form to the fields of the register map: it walks the
// map's fields, finds each field's control by its object name and makes one
// binding per field: check box, list, radio group, or slider with its edit.
// Adding a bound field takes a row of the map and a control of that name on the
// form, nothing else. The fields whose controls behave in ways of their own
// (coded and split lists, tone, status, notch) are the panels' (see MainWindow).
#include "mainwindow/FieldBinding.h"

#include <QObject>
#include <memory>
#include <vector>

class QWidget;

class FieldBinder : public QObject {
    Q_OBJECT
public:
    // A map field of a bound kind whose control the form lacks is a fault of the
    // window (Required) or a form showing only some fields (Optional).
    enum class Controls { Required, Optional };

    FieldBinder(QWidget* form, evm::BoardSession* session, Controls controls = Controls::Required,
                QObject* parent = nullptr);
    ~FieldBinder() override;

    // Sets every bound control from the session's image: the volume and offset
    // sliders, the check boxes, the lists, the radio groups, then the tone
    // sliders. Controls whose shown state changes run their handlers, which
    // write their registers; lists never write here.
    void refresh();

    // The bindings of each kind, in the order refresh() sets them.
    const std::vector<std::unique_ptr<CheckBoxBinding>>& checkBoxes() const { return m_checkBoxes; }
    const std::vector<std::unique_ptr<ListBinding>>& lists() const { return m_lists; }
    const std::vector<std::unique_ptr<RadioGroupBinding>>& radioGroups() const { return m_radioGroups; }
    // Volume and offset sliders first, then the tone sliders.
    const std::vector<std::unique_ptr<SliderBinding>>& sliders() const { return m_sliders; }
    int size() const;

    // False while a slider's handler runs (its error box may be up).
    bool slidersIdle() const { return m_sliderGuard.idle; }

private:
    std::vector<std::unique_ptr<CheckBoxBinding>> m_checkBoxes;
    std::vector<std::unique_ptr<ListBinding>> m_lists;
    std::vector<std::unique_ptr<RadioGroupBinding>> m_radioGroups;
    std::vector<std::unique_ptr<SliderBinding>> m_sliders;
    SliderGuard m_sliderGuard;
};
