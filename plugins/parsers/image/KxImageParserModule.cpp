// The exports of KxImageParser.
#include "KxImageParsers.h"

KX_PARSER_MODULE_EXPORTS(Kx::Parsers::ImageParserModule)
