#include "KxAVReaders.h"

bool ASFParser::Parse(IKxResStream*) { return false; }

bool ASFParser::Write(IKxObject*, IKxResStream*) { return false; }

bool MKAVParser::Parse(IKxResStream*) { return false; }

bool MKAVParser::Write(IKxObject*, IKxResStream*) { return false; }
