// The encoder transforms this platform offers through MFTEnumEx.
#pragma once

#include <vector>

#include "Platform/Codecs/TransformRegistry.h"

std::vector<TransformRegistration> PlatformTransforms();
