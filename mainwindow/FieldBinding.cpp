#include "mainwindow/FieldBinding.h"

#include "codec/Gain.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/RadioGroup.h"
#include "text/NumberText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <algorithm>

namespace {
// A bound field (bit, list, radio, slider) lives in one register: its map row
// reads it, with no reader to build for each control of a refresh.
int boundValue(const evm::BoardSession& session, const evm::FieldInfo& field)
{
    return field.layout->valueIn(session.image(field.reg()));
}

evm::RegisterReader imageReader(const evm::BoardSession& session)
{
    return [&session](int address) { return evm::BoardSession::inImage(address) ? session.image(address) : 0; };
}
}  // namespace

// Gives the field the value `value`: the codec makes the register writes.
void WriteField(evm::BoardSession& session, const evm::FieldInfo& field, int value)
{
    const auto writes = evm::FieldCodec::writes(field, value, imageReader(session));
    for (const evm::RegisterWrite& w : writes)
        session.writeRegister(w.address, w.value);
}

int FieldValueInImage(const evm::BoardSession& session, const evm::FieldInfo& field)
{
    return evm::FieldCodec::value(field, imageReader(session));
}

// ---- check box ----

CheckBoxBinding::CheckBoxBinding(const evm::FieldInfo& field, QCheckBox* box, evm::BoardSession* session)
    : m_field(&field), m_box(box), m_session(session)
{
    EventRules::onCheckBoxClick(box, [this] { WriteField(*m_session, *m_field, m_box->isChecked() ? 1 : 0); });
}

void CheckBoxBinding::show() const { m_box->setChecked(boundValue(*m_session, *m_field) != 0); }

// ---- list ----

ListBinding::ListBinding(const evm::FieldInfo& field, QComboBox* list, evm::BoardSession* session)
    : m_field(&field), m_list(list), m_session(session)
{
    if (list->isEnabled())
        EventRules::onListChange(list, [this] { WriteField(*m_session, *m_field, m_list->currentIndex()); });
}

void ListBinding::show() const { m_list->setCurrentIndex(boundValue(*m_session, *m_field)); }

// ---- radio group ----

RadioGroupBinding::RadioGroupBinding(const evm::FieldInfo& field, RadioGroup* group, evm::BoardSession* session)
    : m_field(&field), m_group(group), m_session(session)
{
    group->collectButtons();
    EventRules::onRadioGroupClick(group, [this] { WriteField(*m_session, *m_field, m_group->itemIndex()); });
}

void RadioGroupBinding::show() const { m_group->setItemIndex(boundValue(*m_session, *m_field)); }

// ---- slider with its edit ----

SliderBinding::SliderBinding(const evm::FieldInfo& field, QSlider* track, QLineEdit* edit,
                             evm::BoardSession* session, SliderGuard* guard)
    : m_field(&field), m_track(track), m_edit(edit), m_session(session), m_guard(guard)
{
    EventRules::onTrackChange(track, [this] { trackChanged(); });
    EventRules::onEditKeys(edit, [this](int key) { editKeyUp(key); });
}

void SliderBinding::show() const
{
    // A tone band that is off (code 0) shows at the middle.
    m_track->setValue(evm::FieldCodec::sliderPosition(*m_field, boundValue(*m_session, *m_field)));
    m_edit->setText(evm::FieldCodec::positionText(*m_field, m_track->value()));
}

void SliderBinding::trackChanged()
{
    if (!m_guard->idle)
        return;
    m_guard->idle = false;
    const int p = m_track->value();
    m_edit->setText(evm::FieldCodec::positionText(*m_field, p));
    // The guard is restored even when the write's error box is closed by an exception.
    struct Restore {
        bool& idle;
        ~Restore() { idle = true; }
    } restore{m_guard->idle};
    WriteField(*m_session, *m_field, evm::FieldCodec::valueAtSliderPosition(*m_field, p));
}

void SliderBinding::editKeyUp(int key)
{
    if (key != EventRules::EnterKey || !m_guard->idle)
        return;
    if (m_field->type == evm::FieldType::GainSlider) {
        // A value beyond the float range is an overflow error before anything moves.
        const float x = evm::DoubleToSingle(evm::StrToFloat(m_edit->text()));
        m_track->setValue(evm::DbToGainCode(x));
        m_edit->setText(evm::FormatDb(evm::GainCodeToDb(m_track->value())));
        return;
    }
    // The edit shows the position, a tone slider's negated.
    int64_t n = evm::StrToInt(m_edit->text());
    if (m_field->type == evm::FieldType::ToneSlider)
        n = -n;
    m_track->setValue(static_cast<int>(std::clamp<int64_t>(n, m_track->minimum(), m_track->maximum())));
}
