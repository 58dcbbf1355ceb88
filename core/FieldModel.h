#pragma once
// One field of a board session as a live value: it follows the session's
// register image and signals every change of its value, whoever made it (a
// control, a script, a direct write, a refresh read, an undo). Views bind to it;
// it writes through the session's write path with the codec's register writes.
//
//   evm::FieldModel hpl(session, *evm::FindFieldById("HPL"));
//   connect(&hpl, &evm::FieldModel::valueChanged, view, [](int value, evm::ChangeOrigin) { ... });
//   hpl.setValue(51);   // writes register 0x40 as the slider does
#include "core/BoardSession.h"
#include "core/Fields.h"

#include <QObject>

namespace evm {

class FieldModel : public QObject {
    Q_OBJECT
public:
    FieldModel(BoardSession& session, const FieldInfo& field, QObject* parent = nullptr);

    const FieldInfo& field() const { return *m_field; }
    // The value from the session's image (FieldCodec::value). A field that reads
    // the board (a status bit) shows its last readFromBoard() instead.
    int value() const { return m_value; }
    // The value's text (FieldCodec::text).
    QString text() const;

    // Writes the registers that give the field `value`, through the session's write
    // path, with the session's current change origin. Nothing for a read-only field.
    void setValue(int value);
    // Reads the field's register from the board (status bits); other fields just
    // take the image. A failed read leaves the value as it was and gives the failure.
    BoardResult<int> readFromBoard();

signals:
    // The value changed from `oldValue` to `newValue`.
    void valueChanged(int newValue, int oldValue, evm::ChangeOrigin origin);

private:
    void registerChanged(int address, evm::ChangeOrigin origin);
    int fromImage() const;

    BoardSession* m_session;
    const FieldInfo* m_field;
    int m_value = 0;
};

}  // namespace evm
