#include "changed_pages.h"

#include <algorithm>

#include "ihex.h"

ChangedPages ChangedPagesOf(const FirmwareImage& image, const std::vector<uint8_t>& board, size_t pageBytes) {
    ChangedPages changed;
    const size_t size = image.bytes.size();
    for (size_t page = 0; page < size; page += pageBytes) {
        const size_t end = std::min(size, page + pageBytes);
        bool differs = false;
        size_t given = 0;
        for (size_t i = page; i < end; ++i) {
            if (!image.given[i])
                continue;
            ++given;
            differs |= i >= board.size() || board[i] != image.bytes[i];
        }
        if (!differs) {
            changed.heldBytes += given;
            continue;
        }
        ++changed.count;
        const size_t pageEnd = page + pageBytes;
        if (changed.pages.bytes.size() < pageEnd) {
            changed.pages.bytes.resize(pageEnd, 0xFF);
            changed.pages.given.resize(pageEnd, false);
        }
        for (size_t i = page; i < pageEnd; ++i) {
            const bool fromImage = i < size && image.given[i];
            changed.pages.bytes[i] = fromImage ? image.bytes[i] : i < board.size() ? board[i] : 0xFF;
            changed.pages.given[i] = true;
        }
        changed.pages.dataBytes += pageBytes;
    }
    return changed;
}

FirmwareImage ComparedAfterWrite(const FirmwareImage& image, const std::vector<uint8_t>& board,
                                 const ChangedPages& changed) {
    FirmwareImage compared;
    compared.bytes = image.bytes;
    compared.given = image.given;
    const size_t end = std::max(image.bytes.size(), changed.pages.given.size());
    compared.bytes.resize(end, 0xFF);
    compared.given.resize(end, false);
    for (size_t i = 0; i < changed.pages.given.size(); ++i)
        if (changed.pages.given[i] && !compared.given[i]) {
            compared.bytes[i] = i < board.size() ? board[i] : 0xFF;
            compared.given[i] = true;
        }
    for (bool g : compared.given)
        compared.dataBytes += g ? 1 : 0;
    return compared;
}

size_t LargestHexBytes(Memory memory) {
    static const size_t flash = intelhex::FormatIntelHex(std::vector<uint8_t>(kFlashBytes, 0)).size();
    static const size_t eeprom = intelhex::FormatIntelHex(std::vector<uint8_t>(kEepromBytes, 0)).size();
    return memory == Memory::Flash ? flash : eeprom;
}
