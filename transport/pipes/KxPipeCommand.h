#pragma once
// Moving one command record over a pipe: the record saves itself onto the
// pipe as one framed record and loads itself back from one (see KxPipe.h).

#include "KxCommand.h"
#include "KxPipe.h"

// Loads the next record from the pipe into `command` (emptied first); the
// first failure of the pipe or of the record's own loading is returned.
Kx::Result ReadCommand(CKxPipe* pipe, IKxCommand* command);
// Saves `command` onto the pipe; the first failure is returned.
Kx::Result WriteCommand(CKxPipe* pipe, IKxCommand* command);
