/*
 * Hands out one shared alsa-lib forwarder, created on first use.
 */
#include "Platform/Native/AlsaCaptureCalls.h"

std::shared_ptr<AlsaCaptureCalls> AlsaCaptureCalls::System() {
    static const std::shared_ptr<AlsaCaptureCalls> calls = std::make_shared<AlsaCaptureCalls>();
    return calls;
}
