/*
 * Both ASF reader methods answer false and touch no argument.
 */
#include "KxAVReaders.h"

bool ASFParser::Parse(IKxResStream*) { return false; }

bool ASFParser::Write(IKxObject*, IKxResStream*) { return false; }
