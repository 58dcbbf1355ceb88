/*
 * Builds the form's field bindings and drives their refresh. The constructor indexes the form's
 * widgets by object name, keeps the register-map fields of a bound kind, sorts them by refresh
 * rank and then map row, and makes one binding per field whose control is found, so each vector
 * holds its bindings in refresh order. All slider bindings share one guard owned here. refresh()
 * then shows every binding kind by kind, in the same rank order.
 */
#include "mainwindow/FieldBinder.h"

#include "mainwindow/RadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QSlider>
#include <algorithm>

namespace {

bool isSlider(evm::FieldType type)
{
    return type == evm::FieldType::GainSlider || type == evm::FieldType::OffsetSlider ||
           type == evm::FieldType::ToneSlider;
}

// The order the controls are set in: a moved slider writes through its handler,
// so the order is part of what a refresh does to the board.
int refreshRank(const evm::FieldInfo& f)
{
    switch (f.type) {
    case evm::FieldType::GainSlider:
    case evm::FieldType::OffsetSlider: return 0;
    case evm::FieldType::Bit: return 1;
    case evm::FieldType::List: return 2;
    case evm::FieldType::Radio: return 3;
    case evm::FieldType::ToneSlider: return 4;
    // Any other kind ranks -1 and gets no binding here.
    default: return -1;
    }
}

}  // namespace

FieldBinder::FieldBinder(QWidget* form, evm::BoardSession* session, Controls controls, QObject* parent)
    : QObject(parent)
{
    // One pass over the form's widgets, not one search per field.
    QHash<QString, QWidget*> byName;
    for (QWidget* w : form->findChildren<QWidget*>())
        byName.insert(w->objectName(), w);
    // The null pointer argument only selects T. A control of the right name but the wrong class is
    // fatal in both modes; a missing one is fatal only when Required, and otherwise yields null so
    // the field is skipped.
    auto find = [&]<typename T>(const char* name, T*) -> T* {
        QWidget* widget = byName.value(QString::fromLatin1(name));
        T* control = qobject_cast<T*>(widget);
        if (widget && !control)
            qFatal("the control %s is not of its field's kind", name);
        if (!control && controls == Controls::Required)
            qFatal("the register map names a control the form lacks: %s", name);
        return control;
    };

    std::vector<const evm::FieldInfo*> fields;
    for (const evm::FieldInfo& f : evm::AllFields())
        if (refreshRank(f) >= 0)
            fields.push_back(&f);
    // Example: a gain slider on row 5 (rank 0) comes before a bit on row 2 (rank 1); fields with
    // equal rank and row keep the map's order.
    std::stable_sort(fields.begin(), fields.end(), [](const evm::FieldInfo* a, const evm::FieldInfo* b) {
        return std::pair(refreshRank(*a), a->layout->row) < std::pair(refreshRank(*b), b->layout->row);
    });

    for (const evm::FieldInfo* f : fields) {
        const char* name = f->layout->control;
        switch (f->type) {
        case evm::FieldType::Bit:
            if (auto* box = find(name, static_cast<QCheckBox*>(nullptr)))
                m_checkBoxes.push_back(std::make_unique<CheckBoxBinding>(*f, box, session));
            break;
        case evm::FieldType::List:
            if (auto* list = find(name, static_cast<QComboBox*>(nullptr)))
                m_lists.push_back(std::make_unique<ListBinding>(*f, list, session));
            break;
        case evm::FieldType::Radio:
            if (auto* group = find(name, static_cast<RadioGroup*>(nullptr)))
                m_radioGroups.push_back(std::make_unique<RadioGroupBinding>(*f, group, session));
            break;
        default:
            if (isSlider(f->type)) {
                auto* track = find(name, static_cast<QSlider*>(nullptr));
                // A slider needs both its track and its companion edit; if either is missing, no
                // binding is made for it.
                auto* edit = find(f->layout->companion, static_cast<QLineEdit*>(nullptr));
                if (track && edit)
                    m_sliders.push_back(std::make_unique<SliderBinding>(*f, track, edit, session, &m_sliderGuard));
            }
            break;
        }
    }
}

FieldBinder::~FieldBinder() = default;

void FieldBinder::refresh()
{
    // m_sliders holds the rank-0 sliders before the tone sliders, so splitting it into two passes
    // keeps the tone sliders after the radio groups.
    for (const auto& b : m_sliders)
        if (b->field().type != evm::FieldType::ToneSlider)
            b->show();
    for (const auto& b : m_checkBoxes)
        b->show();
    for (const auto& b : m_lists)
        b->show();
    for (const auto& b : m_radioGroups)
        b->show();
    for (const auto& b : m_sliders)
        if (b->field().type == evm::FieldType::ToneSlider)
            b->show();
}

int FieldBinder::size() const
{
    // Counts the bindings made, which under Optional can be fewer than the bound fields in the
    // map.
    return static_cast<int>(m_checkBoxes.size() + m_lists.size() + m_radioGroups.size() + m_sliders.size());
}
