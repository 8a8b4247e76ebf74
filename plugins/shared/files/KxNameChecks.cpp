#include "KxNameChecks.h"

namespace Kx::FileSystem {

Result CheckNameCharacters(QStringView name)
{
    if (name == u"." || name == u"..")
        return Kx::EKX_INVALID_PARAMETER;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Control characters: a line break or tab would split or disguise the
        // name in lists and logs, and NUL would cut the path short.
        if (u < 0x20 || u == 0x7F)
            return Kx::EKX_INVALID_PARAMETER;
        switch (u) {
        case u'\\': case u'/': case u'?': case u':': case u'*':
        case u'<':  case u'>': case u'"': case u'|':
            return Kx::EKX_INVALID_PARAMETER;
        default:
            break;
        }
    }
    return Kx::KX_OK;
}

Result CheckBaseName(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QStringView base = dot < 0 ? name : name.left(dot);
    return base.trimmed().isEmpty() ? Kx::EKX_INVALID_PARAMETER : Kx::KX_OK;
}

} // namespace Kx::FileSystem
