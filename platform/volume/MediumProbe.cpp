/*
 * Reads a file system's UUID and label straight from the device with libblkid, without needing a
 * mount.
 */
#include "platform/MediumProbe.h"

#include <blkid/blkid.h>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool ProbeMedium(const std::string& device, std::string* uuid, std::string* label) {
    if (device.empty() || device.front() != '/') return false;
    // Read-only and without blocking: a card reader without a card answers at once.
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false;
    if (blkid_probe probe = blkid_new_probe()) {
        if (blkid_probe_set_device(probe, fd, 0, 0) == 0) {
            blkid_probe_enable_superblocks(probe, 1);
            blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
            // Zero means one clear result; finding nothing, or several conflicting signatures,
            // leaves both strings untouched.
            if (blkid_do_safeprobe(probe) == 0) {
                const char* value = nullptr;
                std::size_t length = 0;
                // The value belongs to the probe, so it is copied before the probe is freed.
                if (blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value) *uuid = value;
                if (blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value) *label = value;
                // Callers pass both strings empty, since old content would count as found here.
                found = !uuid->empty() || !label->empty();
            }
        }
        blkid_free_probe(probe);
    }
    ::close(fd);
    return found;
}

}  // namespace platform
