// Memory for native capture tests: every loan is a fresh block that stays
// valid for the life of this object, so a test may keep what it read.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "Platform/Native/CaptureMemory.h"

class HeapCaptureMemory final : public CaptureMemory {
public:
    uint8_t* Lend(size_t bytes) override {
        ++loans;
        return blocks_.emplace_back(bytes).data();
    }

    int loans = 0;

private:
    std::deque<std::vector<uint8_t>> blocks_;
};
