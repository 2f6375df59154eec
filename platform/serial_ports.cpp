/*
 * Lists ports through libserialport and matches device names by what stat finds behind them.
 * ListSerialPorts copies each port's details into a SerialPortInfo before the library's list is
 * freed. UsbAdapterOf compares identities, so a link matches the node it leads to.
 */
#include "serial_ports.h"

#include <libserialport.h>
#include <sys/stat.h>

#include <algorithm>

namespace {
std::string TextOf(const char* text) {
    return text != nullptr ? text : "";
}

SerialPortInfo InfoOf(const sp_port* port) {
    SerialPortInfo info;
    info.device = TextOf(sp_get_port_name(port));
    if (sp_get_port_transport(port) != SP_TRANSPORT_USB)
        return info;
    info.usb = true;
    // Locals take the result, so the ids in info stay -1 when the query fails.
    int vid = -1, pid = -1;
    if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
        info.vendorId = vid;
        info.productId = pid;
    }
    info.vendor = TextOf(sp_get_port_usb_manufacturer(port));
    info.product = TextOf(sp_get_port_usb_product(port));
    info.serial = TextOf(sp_get_port_usb_serial(port));
    return info;
}
} // namespace

std::vector<SerialPortInfo> ListSerialPorts() {
    std::vector<SerialPortInfo> ports;
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK)
        return ports;
    for (sp_port** p = list; *p != nullptr; ++p)
        ports.push_back(InfoOf(*p));
    sp_free_port_list(list);
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
    return ports;
}

std::optional<DeviceIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    DeviceIdentity id;
    id.node = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    // The node flag keeps a device number from ever equalling a filesystem number, since all three
    // fields are compared.
    id.first = id.node ? static_cast<unsigned long long>(st.st_rdev) : static_cast<unsigned long long>(st.st_dev);
    id.second = id.node ? 0 : static_cast<unsigned long long>(st.st_ino);
    return id;
}

const SerialPortInfo* UsbAdapterOf(const std::string& device, const std::vector<SerialPortInfo>& ports) {
    const auto id = IdentityOf(device);
    // Without this return, a missing device would equal a listed adapter that has vanished, as two
    // empty optionals compare equal.
    if (!id)
        return nullptr;
    for (const SerialPortInfo& info : ports)
        if (info.usb && IdentityOf(info.device) == id)
            return &info;
    return nullptr;
}
