#include "isp.h"

namespace kzbsim {
namespace {

enum class Isp {
    Signature,
    Calibration,
    ReadLowFuse,
    ReadHighFuse,
    ReadExtFuse,
    ReadLock,
    ChipErase,
    WriteLowFuse,
    WriteHighFuse,
    WriteExtFuse,
    WriteLock,
    ReadFlashLow,
    ReadFlashHigh,
    LoadPageLow,
    LoadPageHigh,
    WritePage,
    ReadEeprom,
    WriteEeprom,
    PollReady,
};

// An instruction is known by its first byte and, where the first byte is shared,
// by the bits of the second byte under the mask.
struct IspPattern {
    uint8_t first;
    uint8_t secondMask;
    uint8_t second;
    Isp kind;
};

// clang-format off
constexpr IspPattern kPatterns[] = {
    {0x30, 0x00, 0x00, Isp::Signature},     // 30 xx 00 aa: signature byte aa
    {0x38, 0x00, 0x00, Isp::Calibration},   // 38 xx 00 aa: calibration byte aa
    {0x50, 0xFF, 0x00, Isp::ReadLowFuse},   // 50 00 xx xx
    {0x58, 0xFF, 0x08, Isp::ReadHighFuse},  // 58 08 xx xx
    {0x50, 0xFF, 0x08, Isp::ReadExtFuse},   // 50 08 xx xx
    {0x58, 0xFF, 0x00, Isp::ReadLock},      // 58 00 xx xx
    {0xAC, 0xE0, 0x80, Isp::ChipErase},     // AC 8x xx xx
    {0xAC, 0xFF, 0xA0, Isp::WriteLowFuse},  // AC A0 xx ii
    {0xAC, 0xFF, 0xA8, Isp::WriteHighFuse}, // AC A8 xx ii
    {0xAC, 0xFF, 0xA4, Isp::WriteExtFuse},  // AC A4 xx ii
    {0xAC, 0xE0, 0xE0, Isp::WriteLock},     // AC Ex xx ii
    {0x20, 0x00, 0x00, Isp::ReadFlashLow},  // 20 ah al xx: low byte of word ah:al
    {0x28, 0x00, 0x00, Isp::ReadFlashHigh}, // 28 ah al xx: high byte
    {0x40, 0x00, 0x00, Isp::LoadPageLow},   // 40 xx aw ii: low byte of page word aw
    {0x48, 0x00, 0x00, Isp::LoadPageHigh},  // 48 xx aw ii: high byte
    {0x4C, 0x00, 0x00, Isp::WritePage},     // 4C ah al xx: page buffer to the page of word ah:al
    {0xA0, 0x00, 0x00, Isp::ReadEeprom},    // A0 ah al xx
    {0xC0, 0x00, 0x00, Isp::WriteEeprom},   // C0 ah al ii
    {0xF0, 0x00, 0x00, Isp::PollReady},     // F0 00 xx xx: busy?
};
// clang-format on

constexpr size_t kPageWords = kFlashPageSize / 2;

} // namespace

uint8_t RunIspInstruction(const uint8_t instruction[4], BoardMemory& memory, IspPageBuffer& page) {
    const IspPattern* found = nullptr;
    for (const IspPattern& p : kPatterns)
        if (p.first == instruction[0] && (instruction[1] & p.secondMask) == p.second) {
            found = &p;
            break;
        }
    if (found == nullptr)
        return 0;

    const size_t word = (static_cast<size_t>(instruction[1]) << 8) | instruction[2]; // flash word address
    const size_t eepromAddress = (static_cast<size_t>(instruction[1] & 0x0F) << 8) | instruction[2];
    const size_t pageOffset = (instruction[2] % kPageWords) * 2; // byte offset in the page buffer
    const uint8_t data = instruction[3];
    switch (found->kind) {
    case Isp::Signature:
        return (instruction[2] & 3) < 3 ? kSignature[instruction[2] & 3] : 0xFF;
    case Isp::Calibration:
        return memory.calibration;
    case Isp::ReadLowFuse:
        return memory.lowFuse;
    case Isp::ReadHighFuse:
        return memory.highFuse;
    case Isp::ReadExtFuse:
        return memory.extFuse;
    case Isp::ReadLock:
        return memory.lock;
    case Isp::ChipErase:
        memory.EraseChip();
        return 0;
    case Isp::WriteLowFuse:
        memory.lowFuse = data;
        return 0;
    case Isp::WriteHighFuse:
        memory.highFuse = data;
        return 0;
    case Isp::WriteExtFuse:
        memory.extFuse = data;
        return 0;
    case Isp::WriteLock:
        memory.lock = data;
        return 0;
    case Isp::ReadFlashLow:
        return memory.flash[(word * 2) % kFlashSize];
    case Isp::ReadFlashHigh:
        return memory.flash[(word * 2 + 1) % kFlashSize];
    case Isp::LoadPageLow:
        page[pageOffset] = data;
        return 0;
    case Isp::LoadPageHigh:
        page[pageOffset + 1] = data;
        return 0;
    case Isp::WritePage:
        memory.WriteFlash((word - word % kPageWords) * 2, page.data(), page.size());
        page.fill(kErased);
        return 0;
    case Isp::ReadEeprom:
        return memory.eeprom[eepromAddress];
    case Isp::WriteEeprom:
        memory.WriteEeprom(eepromAddress, &data, 1);
        return 0;
    case Isp::PollReady:
        return 0; // never busy
    }
    return 0;
}

} // namespace kzbsim
