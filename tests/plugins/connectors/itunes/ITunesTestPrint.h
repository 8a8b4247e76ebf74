#pragma once
// Lets GoogleTest print texts of the iTunes suites readably.

#include <QString>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
