// The pause between two attempts of one request.
#pragma once

// Sleeps that long. Alone in its own file, so that a test program can link a
// definition of its own that records the pauses instead.
void WaitBeforeRetry(int milliseconds);
