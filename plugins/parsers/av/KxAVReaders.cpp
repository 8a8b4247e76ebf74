#include "KxAVReaders.h"

bool ASFParser::Parse(IKxResStream*) { return false; }

bool ASFParser::Write(IKxObject*, IKxResStream*) { return false; }

bool MPEGParser::Parse(IKxResStream*) { return false; }

bool MPEGParser::Write(IKxObject*, IKxResStream*) { return false; }

bool AVIParser::Parse(IKxResStream*) { return false; }

bool AVIParser::Write(IKxObject*, IKxResStream*) { return false; }





bool WAVParser::Parse(IKxResStream*) { return false; }

bool WAVParser::Write(IKxObject*, IKxResStream*) { return false; }

bool MKAVParser::Parse(IKxResStream*) { return false; }

bool MKAVParser::Write(IKxObject*, IKxResStream*) { return false; }


bool ID3v2Parser::Write(IKxObject*, IKxResStream*) { return false; }
