// Keeps memory a capture device lends out (a mapped V4L2 buffer, a frame of
// a mapped clip) valid for its holder, and gives it back to the device when
// the holder lets go. Move-only; copying the owner reference allocates
// nothing, so a lease per frame costs no allocation.
#pragma once

#include <cstdint>
#include <memory>

class FrameLease {
public:
    // Called once with the owner and the index when the lease ends.
    using GiveBack = void (*)(void* owner, uint32_t index);

    FrameLease() = default;
    // giveBack may be null: the owner only has to stay alive.
    FrameLease(std::shared_ptr<void> owner, GiveBack giveBack, uint32_t index)
        : owner_(std::move(owner)), giveBack_(giveBack), index_(index) {}
    FrameLease(FrameLease&& other) noexcept { *this = std::move(other); }
    FrameLease& operator=(FrameLease&& other) noexcept;
    FrameLease(const FrameLease&) = delete;
    FrameLease& operator=(const FrameLease&) = delete;
    ~FrameLease() { Reset(); }

    explicit operator bool() const { return owner_ != nullptr; }
    // Whether the device wants the memory back (it has few such buffers).
    bool GivesBack() const { return giveBack_ != nullptr; }
    void Reset();

private:
    std::shared_ptr<void> owner_;
    GiveBack giveBack_ = nullptr;
    uint32_t index_ = 0;
};
