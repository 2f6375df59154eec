#include "present_devices.h"

bool PresentDevices::Appeared(const std::string& name) {
    const auto id = IdentityOf(name);
    if (const auto known = names_.find(name); known != names_.end() && id && known->second == *id)
        return false; // the same name again (a link replaced by one to the same device)
    Left(name);
    if (!id)
        return true; // leads nowhere yet: the probe finds out
    std::set<std::string>& names = devices_[*id];
    const bool first = names.empty();
    names.insert(name);
    names_[name] = *id;
    return first;
}

void PresentDevices::Left(const std::string& name) {
    const auto it = names_.find(name);
    if (it == names_.end())
        return;
    const auto device = devices_.find(it->second);
    if (device != devices_.end()) {
        device->second.erase(name);
        if (device->second.empty())
            devices_.erase(device);
    }
    names_.erase(it);
}
