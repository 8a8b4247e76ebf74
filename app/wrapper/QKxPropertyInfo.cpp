/*
 * Puts a property description back to its default-constructed values.
 */
#include "QKxPropertyInfo.h"

namespace Kx::App {

void QKxPropertyInfo::reset()
{
    m_description.clear();
    m_flags = 0;
    m_min = 0;
    m_max = 0;
    m_valueType = 0;
}

} // namespace Kx::App
