/*
 * Holds the latest cause per area in an array indexed by the enum's value, under one mutex, so Get
 * copies out a number and subject from the same failure.
 */
#include "Logging/LastFailure.h"

#include <array>
#include <mutex>

namespace {

// Must cover every Area value (0 to 2); an index past it makes at() throw.
constexpr size_t kAreas = 3;

struct Store {
    std::mutex mutex;
    std::array<LastFailure::Cause, kAreas> causes;
};

Store& TheStore() {
    static auto* const store = new Store();
    return *store;
}

size_t Index(LastFailure::Area area) { return static_cast<size_t>(area); }

}  // namespace

void LastFailure::Record(Area area, int systemError, const std::string& subject) {
    // Returning keeps the earlier cause.
    if (systemError == 0) return;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.causes.at(Index(area)) = Cause{systemError, subject};
}

LastFailure::Cause LastFailure::Get(Area area) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.causes.at(Index(area));
}

void LastFailure::Clear() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.causes.fill(Cause{});
}
