#include "KxAVReaders.h"

bool MPG4Parser::Parse(IKxResStream*) { return false; }

bool MPG4Parser::Write(IKxObject*, IKxResStream*) { return false; }

bool ASFParser::Parse(IKxResStream*) { return false; }

bool ASFParser::Write(IKxObject*, IKxResStream*) { return false; }

bool MOVParser::Parse(IKxResStream*) { return false; }

bool MOVParser::Write(IKxObject*, IKxResStream*) { return false; }





bool AACParser::Parse(IKxResStream*) { return false; }

bool AACParser::Write(IKxObject*, IKxResStream*) { return false; }

bool MKAVParser::Parse(IKxResStream*) { return false; }

bool MKAVParser::Write(IKxObject*, IKxResStream*) { return false; }


