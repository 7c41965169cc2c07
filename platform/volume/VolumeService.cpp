/*
 * Chooses the service callers get, and decides path containment and card refusal. Volumes reads
 * the replacement pointer on each call before falling back to the system service. Each scope
 * restores the pointer it displaced, so nested scopes must end in reverse order.
 */
#include "platform/SystemVolumeService.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<VolumeService*> g_replacement{nullptr};
}  // namespace

VolumeService& Volumes() {
    if (VolumeService* r = g_replacement.load()) return *r;
    static SystemVolumeService system;
    return system;
}

ScopedVolumeService::ScopedVolumeService(VolumeService& replacement)
    : m_previous(g_replacement.exchange(&replacement)) {}

ScopedVolumeService::~ScopedVolumeService() { g_replacement.store(m_previous); }

bool IsPathWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        // "/media/card2" is not within "/media/card": the parts "card2" and "card" differ.
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

std::unique_ptr<VolumeWatch> VolumeService::WatchArrivals(VolumeArrivalHandler) {
    return std::make_unique<VolumeWatch>();
}

CardRefusal CardRefusalOf(const VolumeInfo& v) {
    // Tested before the type, since a system volume is never Removable and would come out as
    // FixedVolume.
    if (v.isSystem) return CardRefusal::SystemDisk;
    if (v.type != VolumeType::Removable) return CardRefusal::FixedVolume;
    if (!v.systemKnown) return CardRefusal::SystemUnknown;
    return CardRefusal::None;
}

}  // namespace platform
