// The one field search every front end uses: by id, alias, name and item text, in
// any letter case, with * and ? as wildcards over a whole text.
#include "core/FieldSearch.h"

#include <gtest/gtest.h>

namespace {

QStringList FoundIds(const QString& pattern)
{
    QStringList ids;
    for (const evm::FieldInfo& f : evm::AllFields())
        if (evm::FieldMatchesSearch(f, pattern))
            ids << f.id;
    return ids;
}

TEST(FieldSearch, FindsByIdAliasNameAndItemText)
{
    const struct {
        const char* pattern;
        const char* found;      // an id that must be among those found
        const char* notFound;   // one that must not be
    } cases[] = {
        {"HPOR", "CMS", "PG3"},           // item text "Inverted HPOR"
        {"inverted hpor", "CMS", "HMUL"}, // any letter case
        {"cbCMS", "CMS", "PG3"},          // the control's name
        {"pg3", "PG3", "CMS"},            // the id
        {"PG*", "PG3", "CMS"},            // a wildcard over a whole text
        {"*hpor", "CMS", "PG3"},
        {"P?3", "PG3", "PG4"},
        {"Power Up/Down*", "PBIS", "PG3"}, // a wildcard across a slash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const QStringList ids = FoundIds(QString::fromUtf8(c.pattern));
        EXPECT_TRUE(ids.contains(QLatin1String(c.found))) << ids.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(ids.contains(QLatin1String(c.notFound))) << ids.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(FoundIds(QString()).size(), static_cast<qsizetype>(evm::AllFields().size()));
    EXPECT_TRUE(FoundIds(QStringLiteral("zzz")).isEmpty());
    EXPECT_TRUE(FoundIds(QStringLiteral("PG")).size() > 1);  // no wildcard: found inside a text
}

}  // namespace
