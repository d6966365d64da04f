#include "Platform/Codecs/PlatformTransforms.h"

std::vector<TransformRegistration> PlatformTransforms() { return {}; }
