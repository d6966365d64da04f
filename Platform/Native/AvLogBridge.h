// Sends libavcodec's and libx264's messages to the system's log instead of
// the host's standard error: warnings and errors only, the rest is chatter
// (encoder statistics at every close).
#pragma once

namespace AvLogBridge {
// Idempotent and thread-safe; called before a codec is opened.
void Install();
}  // namespace AvLogBridge
