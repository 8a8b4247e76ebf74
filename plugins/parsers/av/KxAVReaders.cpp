#include "KxAVReaders.h"



bool MKAVParser::Parse(IKxResStream*) { return false; }

bool MKAVParser::Write(IKxObject*, IKxResStream*) { return false; }
