/*
 * Transfers and ends leases so that each is given back at most once.
 */
#include "Platform/Native/FrameLease.h"

FrameLease& FrameLease::operator=(FrameLease&& other) noexcept {
    if (this == &other) return *this;
    Reset();
    owner_ = std::move(other.owner_);
    giveBack_ = other.giveBack_;
    index_ = other.index_;
    other.giveBack_ = nullptr;
    return *this;
}

void FrameLease::Reset() {
    // Runs before owner_ is released, which may be the last reference to the owner.
    if (giveBack_ != nullptr && owner_) giveBack_(owner_.get(), index_);
    giveBack_ = nullptr;
    owner_.reset();
}
