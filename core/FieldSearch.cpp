/*
 * Matches a search text against a list of texts, either as a case-insensitive wildcard over each
 * whole text or as a case-insensitive substring. The texts for a codec field are its id, name,
 * aliases and item texts.
 */
#include "core/FieldSearch.h"

#include <QRegularExpression>

namespace evm {

bool SearchFinds(const QString& pattern, const QStringList& texts)
{
    if (pattern.isEmpty())
        return true;
    if (pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'))) {
        // * and ? stand for any text and any one character, a slash included
        // (names such as "Power Up/Down" have them).
        QString expression = QRegularExpression::escape(pattern);
        // escape() has turned each * and ? into \* and \?, so only those become .* and .; "PG*"
        // becomes PG.*, and anchoring then finds "PG3" but not "xPG3".
        expression.replace(QStringLiteral("\\*"), QStringLiteral(".*")).replace(QStringLiteral("\\?"), QStringLiteral("."));
        const QRegularExpression re(QRegularExpression::anchoredPattern(expression),
                                    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
        for (const QString& text : texts)
            if (re.match(text).hasMatch())
                return true;
        return false;
    }
    for (const QString& text : texts)
        if (text.contains(pattern, Qt::CaseInsensitive))
            return true;
    return false;
}

QStringList FieldSearchTexts(const FieldInfo& field)
{
    QStringList texts{field.id, field.name()};
    texts += field.aliases;
    texts += field.layout->items;
    return texts;
}

bool FieldMatchesSearch(const FieldInfo& field, const QString& pattern)
{
    return SearchFinds(pattern, FieldSearchTexts(field));
}

}  // namespace evm
