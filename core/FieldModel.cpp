/*
 * Keeps one field's value in step with a board session. The value starts from the session's
 * register image and is recomputed through FieldCodec on each registerChanged for one of the
 * field's registers, and valueChanged fires only on a real change. setValue never sets the value
 * itself: it only sends writes. Status fields skip the image and change only through
 * readFromBoard.
 */
#include "core/FieldModel.h"

#include <algorithm>

namespace evm {

// m_value's initializer calls fromImage(), which uses m_session and m_field; this works only
// because those members are declared, and so initialized, before m_value.
FieldModel::FieldModel(BoardSession& session, const FieldInfo& field, QObject* parent)
    : QObject(parent), m_session(&session), m_field(&field), m_value(field.readsBoard ? 0 : fromImage())
{
    connect(&session, &BoardSession::registerChanged, this,
            [this](int address, int, int, ChangeOrigin origin) { registerChanged(address, origin); });
}

int FieldModel::fromImage() const
{
    return FieldCodec::value(*m_field, [this](int address) {
        // Addresses outside the image count as 0.
        return BoardSession::inImage(address) ? m_session->image(address) : 0;
    });
}

QString FieldModel::text() const { return FieldCodec::text(*m_field, m_value); }

void FieldModel::registerChanged(int address, ChangeOrigin origin)
{
    if (m_field->readsBoard)
        return;
    const bool mine = std::find(m_field->registers.begin(), m_field->registers.end(), address) != m_field->registers.end();
    if (!mine)
        return;
    const int now = fromImage();
    if (now == m_value)
        return;
    const int old = m_value;
    m_value = now;
    emit valueChanged(now, old, origin);
}

void FieldModel::setValue(int value)
{
    const auto writes = FieldCodec::writes(*m_field, value, [this](int address) {
        return BoardSession::inImage(address) ? m_session->image(address) : 0;
    });
    for (const RegisterWrite& w : writes)
        m_session->writeRegister(w.address, w.value);
}

BoardResult<int> FieldModel::readFromBoard()
{
    if (!m_field->readsBoard)
        return BoardResult<int>::success(m_value);
    const RegisterRead read = m_session->readRegister(m_field->reg());
    if (!read)
        return BoardResult<int>::failure(read.error());
    const int registerValue = read.value();
    // Only the field's first register is read, and the codec gets that one value for any address
    // it asks for, which suits single-register status bits.
    const int now = FieldCodec::value(*m_field, [registerValue](int) { return registerValue; });
    if (now != m_value) {
        const int old = m_value;
        m_value = now;
        emit valueChanged(now, old, ChangeOrigin::RefreshRead);
    }
    return BoardResult<int>::success(m_value);
}

}  // namespace evm
