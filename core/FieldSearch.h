#pragma once
// How every front end finds fields by a search text (evmctl fields, the Python
// module's fields(), the register map window's search box): by id, alias (the
// window's control names), name and item text, in any letter case.
#include "core/Fields.h"

#include <QString>
#include <QStringList>

namespace evm {

// Whether `pattern` finds one of `texts`: a pattern holding * or ? is a wildcard
// over a whole text ("PG*"); any other is looked for inside each text ("HPOR").
// An empty pattern finds everything.
bool SearchFinds(const QString& pattern, const QStringList& texts);

// The texts a codec field is found by: its id, aliases, name and item texts.
QStringList FieldSearchTexts(const FieldInfo& field);

// Whether `pattern` finds the codec field.
bool FieldMatchesSearch(const FieldInfo& field, const QString& pattern);

}  // namespace evm
