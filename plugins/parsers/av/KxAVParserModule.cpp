// The exports of KxAVParser.
#include "KxAVParsers.h"

KX_PARSER_MODULE_EXPORTS(Kx::Parsers::AVParserModule)
